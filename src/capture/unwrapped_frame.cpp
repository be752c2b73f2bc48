#include "capture/unwrapped_frame.h"

#include <array>
#include <utility>

#include "capture/capture_type.h"
#include "capture/encapsulation.h"
#include "capture/peekremote.h"
#include "capture/peektagged.h"
#include "dissector/fcs.h"
#include "dissector/ppi_avs.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"
#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

using Outcome = UnwrappedFrame::Outcome;

void invalid(UnwrappedFrame& out, std::string_view reason) {
  out = UnwrappedFrame{};
  out.outcome = Outcome::invalid;
  out.invalid_reason = reason;
}

void counted_only(UnwrappedFrame& out, Outcome outcome) {
  out = UnwrappedFrame{};
  out.outcome = outcome;
}

void analyse(UnwrappedFrame& out, std::span<const uint8_t> dot11, bool has_fcs) {
  out = UnwrappedFrame{};
  out.outcome = Outcome::analyse;
  out.dot11 = dot11;
  out.has_fcs = has_fcs;
}

// The radio facts of the header just unwrapped, taken by `extract`.
template <class Header>
void take_radio(UnwrappedFrame& out, void (GetPhysical::*extract)(const Header&), const Header& header) {
  GetPhysical physical(out.radio);
  (physical.*extract)(header);
  out.radio_known = true;
}

// An Ethernet frame that ends inside a VLAN tag is counted invalid; it may
// have been a tunnel frame, so it is not merely a frame of other traffic.
bool vlan_tag_cut(const SnifferLayers& layers, UnwrappedFrame& out) {
  if (!layers.vlan_tag_cut) return false;
  invalid(out, "Frame is missing field: VLAN tag");
  return true;
}

// The 802.11 frame behind a PeekRemote header carries an FCS; a zero FCS
// field means the access point forwarded the frame without one and is not
// checked. A mismatch counts an FCS error and the frame goes no further.
void analyse_peekremote(const PeekRemote& peek, UnwrappedFrame& out) {
  const auto fcs = peek.frame.last(4);  // the callers have checked that the frame holds one
  if ((fcs[0] | fcs[1] | fcs[2] | fcs[3]) != 0 && !fcs_matches(peek.frame)) {
    counted_only(out, Outcome::bad_fcs);
    return;
  }
  analyse(out, peek.frame, true);
  take_radio(out, &GetPhysical::get_rf_frame_data_peekremote, peek);
}

// The tunnelled frame itself, its Frame Control octets to be swapped back.
void analyse_tunneled(std::span<const uint8_t> tunneled, UnwrappedFrame& out) {
  analyse(out, tunneled, false);
  out.tunneled = true;
}

}  // namespace

void unwrap_radiotap(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out) {
  const auto header = RadiotapHeader::decode(bytes);
  if (!header) return invalid(out, "Frame is missing field: RadioTap header");
  const auto frame_bytes = bytes.subspan(header->length);
  // A frame cut by the snap length lost its FCS: it is analysed unchecked.
  const bool has_fcs = header->fcs_at_end() && !cut_short;
  if (has_fcs && !fcs_matches(frame_bytes)) return counted_only(out, Outcome::bad_fcs);
  analyse(out, frame_bytes, has_fcs);
  take_radio(out, &GetPhysical::get_rf_frame_data_rt, *header);
}

void unwrap_native_dot11(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) { analyse(out, bytes, false); }

void unwrap_prism(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) {
  const auto header = PrismHeader::decode(bytes);
  if (!header) return invalid(out, "Missing radiotap header");
  analyse(out, header->frame, false);
  take_radio(out, &GetPhysical::get_rf_frame_data_prism, *header);
}

void unwrap_peektagged(const Peektagged& record, UnwrappedFrame& out) {
  if (record.fcs_error) return counted_only(out, Outcome::bad_fcs);
  analyse(out, record.payload, true);
  take_radio(out, &GetPhysical::get_rf_frame_data_omnipeek, record);
}

void unwrap_ppi(std::span<const uint8_t> bytes, bool cut_short, UnwrappedFrame& out) {
  const auto header = PpiHeader::decode(bytes);
  if (!header) return invalid(out, "Frame is missing field: PPI header");
  if (header->dlt != ppi_dlt_ieee802_11) return counted_only(out, Outcome::not_parsed);
  const bool has_fcs = header->fcs_at_end && !cut_short;
  if (has_fcs && (header->bad_fcs || !fcs_matches(header->frame))) return counted_only(out, Outcome::bad_fcs);
  analyse(out, header->frame, has_fcs);
  take_radio(out, &GetPhysical::get_rf_frame_data_ppi, *header);
}

void unwrap_avs(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) {
  const auto header = AvsHeader::decode(bytes);
  if (!header) return invalid(out, "Frame is missing field: AVS header");
  analyse(out, header->frame, false);
  take_radio(out, &GetPhysical::get_rf_frame_data_avs, *header);
}

// CAPWAP data of the 802.11 binding carrying the frames themselves: no radio
// metadata, the Frame Control octets swapped as in the PeekRemote tunnel.
void unwrap_capwap_dot11(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) {
  const SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers, out)) return;
  if (!layers.capwap) return counted_only(out, Outcome::not_parsed);
  if (layers.tunneled_frame.size() < 2) return invalid(out, "Frame is missing field: 802.11 frame");
  analyse_tunneled(layers.tunneled_frame, out);
}

void unwrap_snifferap(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) {
  const SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers, out)) return;
  if (!layers.udp || layers.udp->destination_port != PEEKREMOTE_PORT) return counted_only(out, Outcome::not_parsed);
  if (!layers.has_peek_header() || layers.peek.frame.size() < 4) return invalid(out, "Airopeek missing payload");
  analyse_peekremote(layers.peek, out);
}

void unwrap_capwap_peekremote(std::span<const uint8_t> bytes, bool, UnwrappedFrame& out) {
  const SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers, out)) return;
  // A PeekRemote header promises a frame: with none after it the datagram is
  // invalid, not a tunnel frame of its own.
  if (layers.has_peek_header()) {
    if (layers.peek.frame.size() < 4) {
      return invalid(out, layers.peek.frame.size() < 2 ? "Frame is missing field: 802.11 frame"
                                                      : "Frame is missing field: 802.11 FCS");
    }
    return analyse_peekremote(layers.peek, out);
  }
  // Without a PeekRemote header the tunnelled frame itself is analysed,
  // with the radio metadata of the frame before.
  if (!layers.capwap || layers.tunneled_frame.size() < 2) return invalid(out, "Frame is missing field: 802.11 frame");
  analyse_tunneled(layers.tunneled_frame, out);
  out.invalid_reason = "Empty radio header";
}

Unwrap unwrap_for_capture_type(int capture_type) {
  static constexpr std::array<std::pair<int, Unwrap>, 8> unwraps{{
      {file_type_radiotap, &unwrap_radiotap},
      {file_type_nativedot11, &unwrap_native_dot11},
      {file_type_snifferap, &unwrap_snifferap},
      {file_type_pellarin, &unwrap_prism},
      {file_type_capwap_peekremote, &unwrap_capwap_peekremote},
      {file_type_ppi, &unwrap_ppi},
      {file_type_avs, &unwrap_avs},
      {file_type_capwap_dot11, &unwrap_capwap_dot11},
  }};
  for (const auto& [type, unwrap] : unwraps) {
    if (type == capture_type) return unwrap;
  }
  return nullptr;
}

void unwrap_captured(const CapturedFrame& frame, int analysed_link_type, Unwrap unwrap, UnwrappedFrame& out) {
  if (frame.link_type != analysed_link_type) return counted_only(out, Outcome::not_parsed);
  unwrap(frame.bytes, frame.original_length > frame.bytes.size(), out);
}

}  // namespace tarnwick
