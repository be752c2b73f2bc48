// Frame handlers. Each takes one dispatched 802.11 frame, checks its
// addresses, creates the client and BSSID records it needs on first sight and
// hands the frame to the record that analyses it.
#include <algorithm>
#include <array>
#include <string_view>

#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/constants.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

namespace {

// The first 16 characters of a MAC text (all but the last hex digit): the
// part that one AP radio's BSSIDs share.
std::array<char, 16> radio_prefix_text(const MacAddress& mac) {
  static constexpr char digits[] = "0123456789abcdef";
  std::array<char, 16> text{};
  for (size_t i = 0; i < 6; ++i) {
    text[i * 3] = digits[mac.octets[i] >> 4];
    if (i < 5) {
      text[i * 3 + 1] = digits[mac.octets[i] & 0xf];
      text[i * 3 + 2] = ':';
    }
  }
  return text;
}

// Steps shared by both beacon handlers: the address checks, then the BSSID.
std::optional<MacAddress> checked_beacon_bssid(WirelessCompanion& engine, const Dot11Frame& frame) {
  if (frame.flags() != 0) {
    engine.stats_invalid_frame_inc("Beacon frame with control field  different from zero, probably bad FCS");
    return std::nullopt;
  }
  const std::optional<MacAddress> bssid = frame.addr3();
  if (!bssid) engine.stats_invalid_frame_inc("Beacon with BSSID null");
  return bssid;
}

void beacon_to_record(WirelessCompanion& engine, const Dot11Frame& frame, const MacAddress& address) {
  BSSID& bssid = engine.get_or_create_bssid(address);
  if (bssid.valid)
    bssid.update_beacon(frame);
  else
    bssid.process_first_beacon(frame);
}

void assoc_request_to_records(WirelessCompanion& engine, const Dot11Frame& frame, const MacAddress& bssid,
                              const MacAddress& station) {
  engine.get_or_create_bssid(bssid);
  Client& client = engine.get_or_create_client(station);
  // The client's own analysis of the request comes first, once client
  // association tracking is in place; the flood tracker counts every request.
  client.flood_tracking.evaluate_frame_single(frame.subtype());
}

void assoc_response_to_records(WirelessCompanion& engine, const Dot11Frame& frame, bool reassoc) {
  const auto destination = frame.addr1(), source = frame.addr2();
  if (!destination || !source || !frame.addr3()) {
    engine.stats_invalid_frame_inc("Frame has null BSSID/destination mac. Either invalid or FCS error on reception");
    return;
  }
  engine.get_or_create_client(*destination);
  engine.get_or_create_bssid(*source).process_assoc_response(frame, reassoc);
}

}  // namespace

void WirelessCompanion::_parse_beacon_unfiltered(const Dot11Frame& frame) {
  try {
    if (const auto bssid = checked_beacon_bssid(*this, frame)) beacon_to_record(*this, frame, *bssid);
  } catch (...) {
    add_exception("_parse_beacon_unfiltered");
  }
}

// Only beacons of the AP radio named in the options are analysed.
void WirelessCompanion::_parse_beacon_filtered(const Dot11Frame& frame) {
  try {
    const auto bssid = checked_beacon_bssid(*this, frame);
    if (!bssid) return;
    const auto prefix = radio_prefix_text(*bssid);
    const std::string_view selected = options.ap_radio_mac ? std::string_view(*options.ap_radio_mac) : "";
    if (selected.find(std::string_view(prefix.data(), prefix.size())) == std::string_view::npos) {
      _stats_filtered_inc();
      return;
    }
    beacon_to_record(*this, frame, *bssid);
  } catch (...) {
    add_exception("_parse_beacon_filtered");
  }
}

void WirelessCompanion::_parse_probe_request(const Dot11Frame& frame) {
  try {
    const auto source = frame.addr2();
    if (!frame.addr3() || !source) {
      stats_invalid_frame_inc(
          "Frame has either null source or BSSID mac. Either invalid or FCS error on reception");
      return;
    }
    // The client's probe analysis takes the frame from here once client
    // discovery is in place; until then the probing station is recorded.
    get_or_create_client(*source);
  } catch (...) {
    add_exception("_parse_probe_request");
  }
}

void WirelessCompanion::_parse_probe_response(const Dot11Frame& frame) {
  try {
    const auto destination = frame.addr1(), bssid = frame.addr3();
    if (!bssid || !destination || frame.addr2() != bssid) {
      stats_invalid_frame_inc(
          "Frame has either null source or destination mac. Either invalid or FCS error on reception");
      return;
    }
    get_or_create_client(*destination);
    bool first = false;
    BSSID& record = get_or_create_bssid(*bssid, &first);
    record.process_probe_response(frame, first);
  } catch (...) {
    add_exception("_parse_probe_response");
  }
}

void WirelessCompanion::_parse_assoc_request(const Dot11Frame& frame) {
  try {
    const auto destination = frame.addr1(), source = frame.addr2();
    if (!frame.addr3() || !destination || !source) {
      stats_invalid_frame_inc(
          "Frame has either null BSSID/destination mac. Either invalid or FCS error on reception");
      return;
    }
    if (*destination == *source) {
      stats_invalid_frame_inc("Frame has same source and destination mac. Either invalid or FCS error on reception");
      return;
    }
    assoc_request_to_records(*this, frame, *destination, *source);
  } catch (...) {
    add_exception("_parse_assoc_request");
  }
}

// Unlike an association request, equal source and destination are accepted.
void WirelessCompanion::_parse_reassoc_request(const Dot11Frame& frame) {
  try {
    const auto destination = frame.addr1(), source = frame.addr2();
    if (!frame.addr3() || !destination || !source) {
      stats_invalid_frame_inc("Frame has null BSSID/destination mac. Either invalid or FCS error on reception");
      return;
    }
    assoc_request_to_records(*this, frame, *destination, *source);
  } catch (...) {
    add_exception("_parse_reassoc_request");
  }
}

void WirelessCompanion::_parse_assoc_response(const Dot11Frame& frame) {
  try {
    assoc_response_to_records(*this, frame, false);
  } catch (...) {
    add_exception("_parse_assoc_response");
  }
}

void WirelessCompanion::_parse_reassoc_response(const Dot11Frame& frame) {
  try {
    assoc_response_to_records(*this, frame, true);
  } catch (...) {
    add_exception("_parse_reassoc_response");
  }
}
void WirelessCompanion::_parse_auth(const Dot11Frame&) {}
void WirelessCompanion::_parse_dissasociate(const Dot11Frame&) {}
void WirelessCompanion::_parse_deauth(const Dot11Frame&) {}
void WirelessCompanion::_parse_action(const Dot11Frame&) {}
void WirelessCompanion::_parse_action_noack(const Dot11Frame&) {}
void WirelessCompanion::_parse_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_qos__null_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_null_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_power_poll(const Dot11Frame&) {}
void WirelessCompanion::_parse_cts(const Dot11Frame&) {}
void WirelessCompanion::_parse_rts(const Dot11Frame&) {}
void WirelessCompanion::_parse_ndp(const Dot11Frame&) {}

}  // namespace tarnwick
