// Per-encapsulation processing steps and the dispatch of 802.11 frames by
// type and subtype.
#include <fmt/format.h>

#include "dissector/fcs.h"
#include "dissector/missing_field.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"
#include "wireless_parser/constants.h"
#include "wireless_parser/encapsulation.h"
#include "wireless_parser/peektagged.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

void WirelessCompanion::_process_radiotap(std::span<const uint8_t> bytes) {
  try {
    auto header = RadiotapHeader::decode(bytes);
    if (!header) throw MissingField("RadioTap header");
    const auto frame_bytes = bytes.subspan(header->length);
    if (header->fcs_at_end() && !fcs_matches(frame_bytes)) {
      _stats_invalid_fcs_inc();
      return;
    }
    get_rf_frame_data_rt(*header);
    dispatch(Dot11Frame(frame_bytes, header->fcs_at_end()));
  } catch (const MissingField& e) {
    stats_invalid_frame_inc(fmt::format("Frame is missing field: {}", e.what()));
  }
}

void WirelessCompanion::_process_nativedot11(std::span<const uint8_t> bytes) {
  dispatch(Dot11Frame(bytes, false));
}

void WirelessCompanion::_process_pellarin_prism(std::span<const uint8_t> bytes) {
  try {
    auto header = PrismHeader::decode(bytes);
    if (!header) throw MissingField("Prism header");
    get_rf_frame_data_prism(*header);
    dispatch(Dot11Frame(header->frame, false));
  } catch (const MissingField&) {
    stats_invalid_frame_inc("Missing radiotap header");
  }
}

void WirelessCompanion::_process_peektagged(const Peektagged& record) {
  try {
    if (record.fcs_error) {
      _stats_invalid_fcs_inc();
      return;
    }
    get_rf_frame_data_omnipeek(record);
    dispatch(Dot11Frame(record.payload, true));
  } catch (const MissingField&) {
    stats_invalid_frame_inc("Missing peekremote header");
  }
}

// The 802.11 frame behind a PeekRemote header carries an FCS; a zero FCS
// field means the access point forwarded the frame without one and is not
// checked. A mismatch counts an FCS error and the frame goes no further.
bool WirelessCompanion::peekremote_fcs_ok(const Dot11Frame& frame) {
  const auto raw = frame.raw();
  if (raw.size() < 4) throw MissingField("802.11 FCS");
  const auto fcs = raw.last(4);
  if ((fcs[0] | fcs[1] | fcs[2] | fcs[3]) == 0 || fcs_matches(raw)) return true;
  _stats_invalid_fcs_inc();
  return false;
}

void WirelessCompanion::_process_snifferap(std::span<const uint8_t> bytes) {
  SnifferLayers layers = decode_sniffer_frame(bytes);
  if (!layers.udp || layers.udp->destination_port != PEEKREMOTE_PORT) {
    _stats_not_parsed_inc();
    return;
  }
  try {
    if (!layers.has_peek_header() || layers.peek.frame.empty()) throw MissingField("PeekRemote header");
    Dot11Frame frame(layers.peek.frame, true);
    if (!frame.valid()) throw MissingField("802.11 frame");
    if (!peekremote_fcs_ok(frame)) return;
    get_rf_frame_data_peekremote(layers.peek);
    dispatch(frame);
  } catch (const MissingField&) {
    stats_invalid_frame_inc("Airopeek missing payload");
  } catch (...) {
    add_exception("_process_snifferap");
  }
}

void WirelessCompanion::_process_capwap_peekremote(std::span<const uint8_t> bytes) {
  try {
    SnifferLayers layers = decode_sniffer_frame(bytes);
    if (layers.has_peek_header() && !layers.peek.frame.empty()) {
      Dot11Frame frame(layers.peek.frame, true);
      if (!frame.valid()) throw MissingField("802.11 frame");
      if (!peekremote_fcs_ok(frame)) return;
      get_rf_frame_data_peekremote(layers.peek);
      dispatch(frame);
      return;
    }
    // Without a PeekRemote header the tunnelled frame itself is analysed,
    // with the radio metadata of the frame before.
    if (!layers.capwap || layers.tunneled_frame.size() < 2) throw MissingField("802.11 frame");
    stats_invalid_frame_inc("Empty radio header");
    dispatch(Dot11Frame(untwist_tunneled_frame(layers.tunneled_frame), false));
  } catch (const MissingField& e) {
    stats_invalid_frame_inc(fmt::format("Frame is missing field: {}", e.what()));
  } catch (...) {
    add_exception("_process_capwap_peekremote");
  }
}

// Access points send the tunnelled frame with its two Frame Control octets
// swapped; the copy puts them back in order.
std::span<const uint8_t> WirelessCompanion::untwist_tunneled_frame(std::span<const uint8_t> tunneled) {
  scratch_.assign(tunneled.begin(), tunneled.end());
  std::swap(scratch_[0], scratch_[1]);
  return scratch_;
}

MacAddress WirelessCompanion::get_bssid(const Dot11Frame& frame) {
  auto bssid = frame.bssid();
  if (!bssid) throw MissingField("BSSID address");
  return *bssid;
}

void WirelessCompanion::set_frame_context(const Dot11Frame& frame) {
  current_packet_bssid = get_bssid(frame);
  current_packet_retry = frame.retry();
  auto sc = frame.sequence_control();
  if (!sc) throw MissingField("Sequence Control");
  current_packet_seq = extractSN(*sc);
}

void WirelessCompanion::dispatch(const Dot11Frame& frame) {
  try {
    if (!frame.valid()) throw MissingField("Frame Control");
    const uint8_t frame_type = frame.type();
    if (frame_type == type_management || frame_type == type_data) set_frame_context(frame);
    FrameHandler handler = nullptr;
    switch (frame_type) {
      case type_management:
        switch (frame.subtype()) {
          case subtype_beacon: handler = beacon_handler_; break;
          case subtype_probe_request: handler = &WirelessCompanion::_parse_probe_request; break;
          case subtype_probe_response: handler = &WirelessCompanion::_parse_probe_response; break;
          case subtype_assoc_req: handler = &WirelessCompanion::_parse_assoc_request; break;
          case subtype_assoc_resp: handler = &WirelessCompanion::_parse_assoc_response; break;
          case subtype_reassoc_req: handler = &WirelessCompanion::_parse_reassoc_request; break;
          case subtype_reassoc_resp: handler = &WirelessCompanion::_parse_reassoc_response; break;
          case subtype_auth: handler = &WirelessCompanion::_parse_auth; break;
          case subtype_dissasociate: handler = &WirelessCompanion::_parse_dissasociate; break;
          case subtype_deauth: handler = &WirelessCompanion::_parse_deauth; break;
          case subtype_action: handler = &WirelessCompanion::_parse_action; break;
          case subtype_action_noack: handler = &WirelessCompanion::_parse_action_noack; break;
          default: break;
        }
        break;
      case type_data:
        switch (frame.subtype()) {
          case subtype_data:
          case subtype_qos_data: handler = &WirelessCompanion::_parse_data; break;
          case subtype_qos_data_null: handler = &WirelessCompanion::_parse_qos__null_data; break;
          case subtype_data_null: handler = &WirelessCompanion::_parse_null_data; break;
          default: break;
        }
        break;
      case type_control:
        switch (frame.subtype()) {
          case subtype_power_poll: handler = &WirelessCompanion::_parse_power_poll; break;
          case subtype_cts: handler = &WirelessCompanion::_parse_cts; break;
          case subtype_rts: handler = &WirelessCompanion::_parse_rts; break;
          case subtype_NDP_announcement: handler = &WirelessCompanion::_parse_ndp; break;
          default: break;
        }
        break;
      default:
        _stats_not_parsed_inc();
        return;
    }
    if (handler) (this->*handler)(frame);
  } catch (const MissingField& e) {
    stats_invalid_frame_inc(fmt::format("Missing field {}", e.what()));
  }
}

}  // namespace tarnwick
