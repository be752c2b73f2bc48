#pragma once
// What makes two captured frames the same transmission heard by two
// adapters: the same MPDU octets (transmitter, sequence and fragment number,
// Retry bit and body all included, so a retransmission never matches its
// original), plus the radio facts the merge keeps the best copy by.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

struct HeardFrame {
  bool identified = false;  // the MPDU was found behind the encapsulation header
  uint64_t hash = 0;        // of the MPDU octets without FCS
  bool sequenced = false;   // management or data: carries a Sequence Control field
  bool beacon_like = false;  // beacon or probe response: unique per transmission (TSF), plentiful
  std::optional<int> signal_dbm;
  std::optional<int> frequency;  // MHz
};

// The identity of one frame of a capture of `link_type` (radiotap, bare
// 802.11, Prism, PPI, AVS); `identified` stays false for other link types and
// for frames too short for an 802.11 header. `cut_short`: the captured bytes
// end before the frame did, so no FCS is there to strip.
HeardFrame identify_heard_frame(int link_type, std::span<const uint8_t> bytes, bool cut_short);

// Whether the frame may be a beacon or probe response, read from its Frame
// Control octet without decoding the radio header's fields: the clock
// alignment's first look skips every other frame at this cost. False only
// when it certainly is not; link types other than radiotap and bare 802.11
// always give true.
bool maybe_beacon_like(int link_type, std::span<const uint8_t> bytes);

}  // namespace tarnwick
