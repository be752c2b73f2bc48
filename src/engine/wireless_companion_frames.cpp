// Per-encapsulation processing steps: unwrap the frame, check its FCS, read
// its radio metadata and hand the 802.11 frame to the dispatch. A frame that
// lacks a layer is counted invalid with a fixed reason; nothing on this path
// throws or builds a string.
#include "capture/encapsulation.h"
#include "capture/peektagged.h"
#include "dissector/fcs.h"
#include "dissector/ppi_avs.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"
#include "engine/handlers.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

void WirelessCompanion::_process_radiotap(std::span<const uint8_t> bytes) {
  auto header = RadiotapHeader::decode(bytes);
  if (!header) {
    context_->stats_invalid_frame_inc("Frame is missing field: RadioTap header");
    return;
  }
  const auto frame_bytes = bytes.subspan(header->length);
  // A frame cut by the snap length lost its FCS: it is analysed unchecked.
  const bool has_fcs = header->fcs_at_end() && !frame_cut_short_;
  if (has_fcs && !fcs_matches(frame_bytes)) {
    context_->_stats_invalid_fcs_inc();
    return;
  }
  physical_.get_rf_frame_data_rt(*header);
  dispatch(Dot11Frame(frame_bytes, has_fcs));
}

void WirelessCompanion::_process_nativedot11(std::span<const uint8_t> bytes) { dispatch(Dot11Frame(bytes, false)); }

void WirelessCompanion::_process_pellarin_prism(std::span<const uint8_t> bytes) {
  auto header = PrismHeader::decode(bytes);
  if (!header) {
    context_->stats_invalid_frame_inc("Missing radiotap header");
    return;
  }
  physical_.get_rf_frame_data_prism(*header);
  dispatch(Dot11Frame(header->frame, false));
}

void WirelessCompanion::_process_peektagged(const Peektagged& record) {
  if (record.fcs_error) {
    context_->_stats_invalid_fcs_inc();
    return;
  }
  physical_.get_rf_frame_data_omnipeek(record);
  dispatch(Dot11Frame(record.payload, true));
}

void WirelessCompanion::_process_ppi(std::span<const uint8_t> bytes) {
  auto header = PpiHeader::decode(bytes);
  if (!header) {
    context_->stats_invalid_frame_inc("Frame is missing field: PPI header");
    return;
  }
  if (header->dlt != ppi_dlt_ieee802_11) {
    context_->_stats_not_parsed_inc();
    return;
  }
  const bool has_fcs = header->fcs_at_end && !frame_cut_short_;
  if (has_fcs && (header->bad_fcs || !fcs_matches(header->frame))) {
    context_->_stats_invalid_fcs_inc();
    return;
  }
  physical_.get_rf_frame_data_ppi(*header);
  dispatch(Dot11Frame(header->frame, has_fcs));
}

void WirelessCompanion::_process_avs(std::span<const uint8_t> bytes) {
  auto header = AvsHeader::decode(bytes);
  if (!header) {
    context_->stats_invalid_frame_inc("Frame is missing field: AVS header");
    return;
  }
  physical_.get_rf_frame_data_avs(*header);
  dispatch(Dot11Frame(header->frame, false));
}

// An Ethernet frame that ends inside a VLAN tag is counted invalid; it may
// have been a tunnel frame, so it is not merely a frame of other traffic.
bool WirelessCompanion::vlan_tag_cut(const SnifferLayers& layers) {
  if (!layers.vlan_tag_cut) return false;
  context_->stats_invalid_frame_inc("Frame is missing field: VLAN tag");
  return true;
}

// CAPWAP data of the 802.11 binding carrying the frames themselves: no radio
// metadata, the Frame Control octets swapped as in the PeekRemote tunnel.
void WirelessCompanion::_process_capwap_dot11(std::span<const uint8_t> bytes) {
  SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers)) return;
  if (!layers.capwap) {
    context_->_stats_not_parsed_inc();
    return;
  }
  if (layers.tunneled_frame.size() < 2) {
    context_->stats_invalid_frame_inc("Frame is missing field: 802.11 frame");
    return;
  }
  dispatch(Dot11Frame(untwist_tunneled_frame(layers.tunneled_frame), false));
}

// The 802.11 frame behind a PeekRemote header carries an FCS; a zero FCS
// field means the access point forwarded the frame without one and is not
// checked. A mismatch counts an FCS error and the frame goes no further.
bool WirelessCompanion::peekremote_fcs_ok(const Dot11Frame& frame) {
  const auto fcs = frame.raw().last(4);  // the caller has checked that the frame holds one
  if ((fcs[0] | fcs[1] | fcs[2] | fcs[3]) == 0 || fcs_matches(frame.raw())) return true;
  context_->_stats_invalid_fcs_inc();
  return false;
}

void WirelessCompanion::_process_snifferap(std::span<const uint8_t> bytes) {
  SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers)) return;
  if (!layers.udp || layers.udp->destination_port != PEEKREMOTE_PORT) {
    context_->_stats_not_parsed_inc();
    return;
  }
  if (!layers.has_peek_header() || layers.peek.frame.size() < 4) {
    context_->stats_invalid_frame_inc("Airopeek missing payload");
    return;
  }
  Dot11Frame frame(layers.peek.frame, true);
  if (!peekremote_fcs_ok(frame)) return;
  physical_.get_rf_frame_data_peekremote(layers.peek);
  dispatch(frame);
}

void WirelessCompanion::_process_capwap_peekremote(std::span<const uint8_t> bytes) {
  SnifferLayers layers = decode_sniffer_frame(bytes);
  if (vlan_tag_cut(layers)) return;
  // A PeekRemote header promises a frame: with none after it the datagram is
  // invalid, not a tunnel frame of its own.
  if (layers.has_peek_header()) {
    if (layers.peek.frame.size() < 4) {
      context_->stats_invalid_frame_inc(layers.peek.frame.size() < 2 ? "Frame is missing field: 802.11 frame"
                                                                     : "Frame is missing field: 802.11 FCS");
      return;
    }
    Dot11Frame frame(layers.peek.frame, true);
    if (!peekremote_fcs_ok(frame)) return;
    physical_.get_rf_frame_data_peekremote(layers.peek);
    dispatch(frame);
    return;
  }
  // Without a PeekRemote header the tunnelled frame itself is analysed,
  // with the radio metadata of the frame before.
  if (!layers.capwap || layers.tunneled_frame.size() < 2) {
    context_->stats_invalid_frame_inc("Frame is missing field: 802.11 frame");
    return;
  }
  context_->stats_invalid_frame_inc("Empty radio header");
  dispatch(Dot11Frame(untwist_tunneled_frame(layers.tunneled_frame), false));
}

// Access points send the tunnelled frame with its two Frame Control octets
// swapped, and a data frame's Sequence Control octets too (a client's
// consecutive frames read 256 sequence numbers apart otherwise); the copy puts
// them back in order. Management frames keep their Sequence Control as sent.
std::span<const uint8_t> WirelessCompanion::untwist_tunneled_frame(std::span<const uint8_t> tunneled) {
  constexpr size_t sequence_control_offset = 22;
  scratch_.assign(tunneled.begin(), tunneled.end());
  std::swap(scratch_[0], scratch_[1]);
  const bool data = ((scratch_[0] >> 2) & 0x03) == type_data;
  if (data && scratch_.size() >= sequence_control_offset + 2)
    std::swap(scratch_[sequence_control_offset], scratch_[sequence_control_offset + 1]);
  return scratch_;
}

void WirelessCompanion::dispatch(const Dot11Frame& frame) { dispatch_frame(*context_, frame); }

}  // namespace tarnwick
