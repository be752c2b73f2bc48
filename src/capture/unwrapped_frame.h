#pragma once
// What a frame's encapsulation gives the analysis: the 802.11 frame inside
// it and its radio facts, or why there is none. Unwrapping reads the frame's
// bytes only (the radio header, the tunnel layers, the FCS) and touches no
// record, so it can run on the reading thread while the analysis of earlier
// frames goes on beside it. Nothing on this path allocates or throws.
#include <cstdint>
#include <span>
#include <string_view>

#include "capture/captured_frame.h"
#include "capture/radio_metadata.h"

namespace tarnwick {

struct Peektagged;

struct UnwrappedFrame {
  enum class Outcome : uint8_t {
    analyse,     // `dot11` goes to the dispatch
    invalid,     // counted invalid for `invalid_reason`
    bad_fcs,     // counted as an FCS error
    not_parsed,  // other traffic, counted and left alone
  };
  Outcome outcome = Outcome::not_parsed;
  // For `invalid`; for `analyse`, a fault counted before the frame is
  // analysed all the same (a tunnel frame without its radio header).
  std::string_view invalid_reason;
  std::span<const uint8_t> dot11;  // a view into the captured bytes
  bool has_fcs = false;
  // The tunnel carries the frame with its Frame Control octets swapped: the
  // analysis puts them back on a copy of its own.
  bool tunneled = false;
  // The encapsulation had a radio header: its facts replace those of the
  // frame before, which a frame without one keeps.
  bool radio_known = false;
  RadioFacts radio;
};

// Unwraps the bytes of one frame of a capture type's link type. `cut_short`:
// the capture kept fewer bytes than were on the air, so no FCS is checked.
using Unwrap = void (*)(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);

// The unwrapping of a capture type's frames; nullptr for a type that is not
// read frame by frame from a pcap or pcapng capture.
Unwrap unwrap_for_capture_type(int capture_type);

void unwrap_radiotap(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_native_dot11(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_prism(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_ppi(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_avs(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_snifferap(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_capwap_peekremote(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
void unwrap_capwap_dot11(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out);
// An OmniPeek record: its frame, FCS verdict and radio facts come with it.
void unwrap_peektagged(const Peektagged& record, UnwrappedFrame& out);

// Unwraps a frame as the capture reader handed it out: frames of another
// link type than the analysed one (a pcapng file may hold Bluetooth or USB
// interfaces beside radiotap) are counted, not analysed.
void unwrap_captured(const CapturedFrame& frame, int analysed_link_type, Unwrap unwrap, UnwrappedFrame& out);

}  // namespace tarnwick
