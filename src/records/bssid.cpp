// BSSID record: construction, events, the first beacon, probe responses,
// the security summary, the BSS Load check and the AID bookkeeping. Later
// beacons and (re)association responses are in bssid_beacon_monitor.cpp.
#include "records/bssid.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"
#include "common/missing_field.h"
#include "dissector/rsn.h"
#include "dissector/wpa_eapol_ext.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

// Octets of the AP-name element body that hold the name: from offset 10 up
// to five octets before the end.
constexpr size_t ap_name_offset = 10;
constexpr size_t ap_name_tail = 5;

constexpr int qbss_station_count_high = 400;
constexpr int qbss_admission_capacity_low = 10000;
constexpr size_t qbss_body_standard = 5;
constexpr size_t qbss_body_legacy = 4;

bool same_octets(std::span<const uint8_t> a, const std::optional<std::vector<uint8_t>>& b) {
  return b && std::equal(a.begin(), a.end(), b->begin(), b->end());
}

std::string text_of(std::span<const uint8_t> octets) { return std::string(octets.begin(), octets.end()); }

bool is_ascii(std::span<const uint8_t> octets) {
  return std::all_of(octets.begin(), octets.end(), [](uint8_t c) { return c < 0x80; });
}

}  // namespace

bool BSSID::frame_has_signal() const { return parent->frame.rssi && *parent->frame.rssi != 0; }

bool BSSID::frame_has_frequency() const {
  return parent->frame.frequency && *parent->frame.frequency != 0;
}

Client* BSSID::client_of(const MacAddress& mac) const {
  auto it = parent->clients.find(mac);
  return it == parent->clients.end() ? nullptr : it->second.get();
}

// ---- Construction and bookkeeping ------------------------------------------------------

BSSID::BSSID(RecordContext& context, const MacAddress& mac)
    : parent(&context),
      bssid(mac),
      flood_tracking(context, [this](std::string info) { add_folded_event(BSSID_Events_ID::error, info); }),
      base_mac(base_mac_of(mac)) {
  try {
    context.add_ap_radio(bssid, base_mac);
  } catch (...) {
    valid = false;
    ssid.clear();
    rates.emplace();
    context.add_exception("BSSID::BSSID");
  }
}

void BSSID::add_folded_event(BSSID_Events_ID event_id, std::string_view info) {
  if (Event* recent = foldable_event(events, static_cast<int>(event_id), info)) {
    recent->add_repeat();
    return;
  }
  add_event(event_id, std::string(info));
}

void BSSID::add_event(BSSID_Events_ID event_id, std::string info) {
  const RecordContext& context = *parent;
  const SignalLevel signal = context.frame.rssi ? SignalLevel(*context.frame.rssi) : SignalLevel::absent();
  make_room_for_event(events);
  events.emplace_back(FrameNumber(static_cast<int64_t>(context.frame.number)), context.frame.time,
                      EventBssid(context.frame.bssid), static_cast<int>(event_id), signal,
                      parent->event_texts.intern(std::move(info)))
      .set_source(context.frame.source);
}

std::string BSSID::get_auth() const {
  if (security_rsn_authentication && !security_rsn_authentication->empty()) return *security_rsn_authentication;
  if (security_wpa_authentication && !security_wpa_authentication->empty()) return *security_wpa_authentication;
  return {};
}

SuiteSet BSSID::auth_akms() const {
  if (security_rsn_authentication && !security_rsn_authentication->empty()) return security_rsn_akms;
  if (security_wpa_authentication && !security_wpa_authentication->empty()) return security_wpa_akms;
  return {};
}

void BSSID::add_client(const MacAddress& client, int aid) {
  aids[aid] = client;
  clients[client] = aid;
}

void BSSID::remove_client(const MacAddress& client) {
  auto it = clients.find(client);
  if (it == clients.end()) return;
  aids.erase(it->second);
  clients.erase(it);
}

// ---- Security ------------------------------------------------------------------------------

void BSSID::parse_security(const RsnElement& rsn) {
  security_rsn_encryption = get_pairwise(rsn.pairwise.types());
  security_rsn_authentication = get_akm(rsn.akm.types());
  security_rsn_akms = akm_suite_set(rsn.akm.types());
  security_rsn_ciphers = cipher_suite_set(rsn.pairwise.types());
  security_rsn_group_cipher =
      std::string(get_groupkey(rsn.group_cipher ? rsn.group_cipher->type : std::nullopt));

  auto is = [](const std::optional<SuiteSelector>& selector, uint8_t type) {
    return selector && selector->type && *selector->type == type;
  };
  if (is(rsn.group_management_cipher, dott11_ciphers_bip))
    security += "WPA3 ";
  else if (is(rsn.group_management_cipher, dott11_ciphers_bip_256))
    security += "WPA3 Enterprise ";
  else if (is(rsn.group_cipher, dot11_ciphers_aes_ccmp))
    security += "WPA2 ";
  else if (is(rsn.group_cipher, dot11_ciphers_tkip))
    security += "WPA2 transition ";
  else
    security += "Unknown WPA2 ";

  security_rsn.emplace(rsn.body.begin(), rsn.body.end());
  if (rsn.mfpc()) pmf_capable = true;
  if (rsn.mfpr()) pmf_required = true;
}

void BSSID::parse_wpa(const WpaElement& wpa) {
  security += "WPA ";
  security_wpa.emplace(wpa.body.begin(), wpa.body.end());
  security_wpa_encryption = get_pairwise(wpa.pairwise.types());
  security_wpa_authentication = get_akm(wpa.akm.types());
  security_wpa_akms = akm_suite_set(wpa.akm.types());
  security_wpa_ciphers = cipher_suite_set(wpa.pairwise.types());
  security_wpa_group_cipher = std::string(get_groupkey(wpa.group_cipher ? wpa.group_cipher->type : std::nullopt));
}

// ---- BSS Load ------------------------------------------------------------------------------

void BSSID::track_station_count(int count) {
  station_count_max = std::max(station_count_max, count);
  station_count_min = station_count_seen_ ? std::min(station_count_min, count) : count;
  station_count_seen_ = true;
}

bool BSSID::_process_qbss(std::span<const uint8_t> body) {
  try {
    const int station_count = body.size() >= 2 ? body[0] | (body[1] << 8) : (body.empty() ? 0 : body[0]);
    if (station_count > qbss_station_count_high)
      add_event(BSSID_Events_ID::malformed_beacon,
                "Possible incorrect QBSS Station count (number is high), evaluate if it is a defect");
    track_station_count(station_count);

    int utilization = 0;
    if (body.size() == qbss_body_standard) {
      utilization = body[2] * 100 / 255;
      const int admission_capacity = body[3] | (body[4] << 8);
      if (utilization >= high_cu)
        add_event(BSSID_Events_ID::high_cu, fmt::format("Current Channel utilization: {}", utilization));
      if (admission_capacity != 0 && station_count == 0 && admission_capacity < qbss_admission_capacity_low)
        add_event(BSSID_Events_ID::malformed_beacon,
                  "Possible incorrect QBSS value (no stations and AAC is very low), evaluate if it is a defect");
    } else if (body.size() == qbss_body_legacy) {
      utilization = body[2];
    } else {
      return false;
    }
    if (utilization > 100) return false;
    qbss_max = std::max(qbss_max, utilization);
    qbss_min = std::min(qbss_min, utilization);
    return true;
  } catch (...) {
    parent->add_exception("BSSID::_process_qbss");
    return false;
  }
}

// ---- First beacon -----------------------------------------------------------------------------

// The first SSID element. A name that is not UTF-8 (a legacy code page such
// as GBK) is kept with its undecodable octets replaced by U+FFFD, and the
// walk goes on: the network is real, only its name's encoding is foreign.
bool BSSID::read_first_ssid(std::span<const uint8_t> body) {
  if (body.empty()) {
    ssid.clear();
    ssid_hidden = true;
    return true;
  }
  if (!is_strict_utf8(body)) {
    ssid = std::string(strip_ssid_text(utf8_with_replacement(body)));
    return true;
  }
  const std::string_view decoded(reinterpret_cast<const char*>(body.data()), body.size());
  ssid = std::string(strip_ssid_text(decoded));
  return true;
}

// An AP-name element: false ends the walk (not ASCII).
bool BSSID::read_ap_name(std::span<const uint8_t> body) {
  const size_t end = body.size() > ap_name_tail ? body.size() - ap_name_tail : 0;
  const std::span<const uint8_t> name =
      end > ap_name_offset ? body.subspan(ap_name_offset, end - ap_name_offset) : std::span<const uint8_t>{};
  if (!is_ascii(name)) {
    parent->stats_invalid_frame_inc("Frame with non Ascii AP name, possibly bad FCS");
    return false;
  }
  const auto nul = std::find(name.begin(), name.end(), uint8_t{0});
  ap_name = std::string(name.begin(), nul);
  return true;
}

void BSSID::walk_first_beacon(std::span<const uint8_t> elements, bool& ssid_seen) {
  const Elements chain(elements);
  for (const Element& e : chain) {
    switch (e.id) {
      case dot11ie_ssid:
        if (ssid_seen) break;
        ssid_seen = true;
        if (!read_first_ssid(e.body)) return;
        break;
      case dot11ie_orvane_ap:
        if (!read_ap_name(e.body)) return;
        break;
      case dot11ie_qbss:
        if (!_process_qbss(e.body)) {
          parent->stats_invalid_frame_inc();
          return;
        }
        break;
      case dot11ie_rates:
        if (!rates || rates->empty()) rates.emplace(e.body.begin(), e.body.end());
        break;
      case dot11ie_ext_rates:
        if (extended_rates.empty()) extended_rates.assign(e.body.begin(), e.body.end());
        break;
      case dot11ie_dss:
        if ((!channel || *channel == 0) && !e.body.empty()) channel = e.body[0];
        break;
      case dot11ie_rsn: {
        const RsnElement rsn = RsnElement::parse(e.body);
        if (rsn.akm.count_mismatch()) {
          add_event(BSSID_Events_ID::malformed_beacon, "Mismatch on AKM suite count");
          parent->stats_invalid_frame_inc("Mismatch on AKM suite count");
        }
        parse_security(rsn);
        break;
      }
      case dot11ie_vendor_specific:
        if (is_wpa_element(e)) {
          const WpaElement wpa = WpaElement::parse(e.body);
          if (wpa.akm.count_mismatch()) {
            add_event(BSSID_Events_ID::malformed_beacon, "Missmatch on AKM suite count");
            parent->stats_invalid_frame_inc("Missmatch on AKM suite count");
          }
          parse_wpa(wpa);
        }
        break;
      default:
        break;
    }
  }
  // An SSID element whose body the capture cut off is an SSID without a body.
  const auto tail = chain.truncated_tail();
  if (!ssid_seen && tail && tail->id == dot11ie_ssid) {
    ssid_seen = true;
    ssid = "Null";
    ssid_hidden = true;
  }
}

void BSSID::process_first_beacon(const Dot11Frame& frame) {
  RecordContext& context = *parent;
  try {
    last_beacon_time = context.frame.time;
    const ByteReader fixed(frame.body());
    const std::optional<uint16_t> interval = fixed.opt_le16(beacon_interval_offset);
    if (!interval) {
      context.stats_invalid_frame_inc("Frame is missing field Beacon Interval");
      return;
    }
    beacon_interval = *interval;
    beacon_tolerance = beacon_interval / 1000.0 * tarnwick::beacon_tolerance;

    bool ssid_seen = false;
    walk_first_beacon(fixed.from(beacon_elements_offset), ssid_seen);
    learn_ap_mld(*this, fixed.from(beacon_elements_offset));
    if (!ssid_seen) {
      context.stats_invalid_frame_inc();
      add_event(BSSID_Events_ID::malformed_beacon, "No SSID IE in beacon");
      return;
    }
    if (!rates || rates->empty()) {
      rates.emplace();
      context.stats_invalid_frame_inc();
      add_event(BSSID_Events_ID::malformed_beacon, "No Rates IE in beacon");
      return;
    }
    valid = true;
    add_event(BSSID_Events_ID::first_beacon);
    if (frame_has_signal()) {
      spreadbin::update(beacon_spreadbin, *context.frame.rssi);
      rssi = *context.frame.rssi;
    }
    if (frame_has_frequency()) {
      context.channel_add_bssid(bssid, *context.frame.frequency);
      channel_counted_ = true;
    }
  } catch (...) {
    valid = false;
    ssid.clear();
    rates.emplace();
    context.add_exception("BSSID::process_first_beacon");
  }
}

// ---- Probe responses -------------------------------------------------------------------------

void BSSID::probe_response_of_valid_record(std::span<const uint8_t> elements,
                                           std::optional<std::string>& ssid_found, const MacAddress& destination,
                                           bool& abandoned) {
  for (const Element& e : Elements(elements)) {
    switch (e.id) {
      case dot11ie_ssid:
        if (e.body.empty()) {
          ssid_found = "Null";
          break;
        }
        if (!is_strict_utf8(e.body)) {
          parent->stats_invalid_frame_inc("Probe with invalid SSID name, possible FCS error");
          return;
        }
        ssid_found = text_of(e.body);
        if (Client* client = client_of(destination))
          client->add_event(Client_Events_ID::probe_response, "Response from:" + *ssid_found);
        if (ssid_hidden) ssid = *ssid_found;
        break;
      case dot11ie_rates:
        if (!same_octets(e.body, rates)) rate_change.push_back(parent->frame.number);
        break;
      case dot11ie_rsn: {
        const std::optional<uint16_t> version = ByteReader(e.body).opt_le16(0);
        if (version && *version > 1) {
          parent->stats_invalid_frame_inc("Invalid RSN version");
          abandoned = true;
          return;
        }
        if (!same_octets(e.body, security_rsn))
          add_event(BSSID_Events_ID::malformed_beacon, "Security IE missmatch on probe response");
        break;
      }
      default:
        break;
    }
  }
}

void BSSID::probe_response_of_new_record(std::span<const uint8_t> elements,
                                         std::optional<std::string>& ssid_found, const MacAddress& destination) {
  for (const Element& e : Elements(elements)) {
    if (e.id == dot11ie_ssid) {
      if (e.body.empty()) {
        ssid_found = "Null";
      } else if (!is_strict_utf8(e.body)) {
        parent->stats_invalid_frame_inc("Invalid Probe SSID name, possible bad FCS");
      } else {
        ssid_found = text_of(e.body);
        if (Client* client = client_of(destination))
          client->add_event(Client_Events_ID::probe_response, "Response from:" + *ssid_found);
      }
    } else if (e.id == dot11ie_rates) {
      if (!rates || rates->empty()) {
        rates.emplace(e.body.begin(), e.body.end());
        valid = true;
      }
    } else if (e.id == dot11ie_ext_rates) {
      if (extended_rates.empty()) extended_rates.assign(e.body.begin(), e.body.end());
    } else if (e.id == dot11ie_rsn) {
      const RsnElement rsn = RsnElement::parse(e.body);
      if (rsn.akm.count_mismatch()) {
        add_event(BSSID_Events_ID::malformed_beacon, "Mismatch on AKM suite count");
        parent->stats_invalid_frame_inc();
      }
      parse_security(rsn);
    } else if (is_wpa_element(e)) {
      const WpaElement wpa = WpaElement::parse(e.body);
      if (wpa.akm.count_mismatch()) {
        add_event(BSSID_Events_ID::malformed_beacon, "Missmatch on AKM suite count");
        parent->stats_invalid_frame_inc();
      }
      parse_wpa(wpa);
    }
  }
  add_event(BSSID_Events_ID::first_probe_response, "BSSID configuration collected from Probe, not beacons");
}

void BSSID::process_probe_response(const Dot11Frame& frame, bool first) {
  RecordContext& context = *parent;
  try {
    const std::optional<MacAddress> destination = frame.addr1();
    if (!destination) throw MissingField("destination address");
    const std::span<const uint8_t> elements = ByteReader(frame.body()).from(beacon_elements_offset);
    std::optional<std::string> ssid_found;
    const bool was_valid = valid;
    if (valid) {
      bool abandoned = false;
      probe_response_of_valid_record(elements, ssid_found, *destination, abandoned);
      if (abandoned) return;
      if (frame_has_signal()) spreadbin::update(probe_spreadbin, *context.frame.rssi);
    } else {
      probe_response_of_new_record(elements, ssid_found, *destination);
    }
    // A BSSID's first beacon or probe response tells whether it is a link of
    // an AP MLD; the responses of one go on to fill in its other links.
    if (mld ? mld->other_links.empty() : !was_valid) learn_ap_mld(*this, elements);
    if (ssid_found) {
      if (Client* client = client_of(*destination)) client->process_probe_response(*ssid_found);
      if (first) ssid = *ssid_found;
    }
  } catch (...) {
    context.add_exception("BSSID::process_probe_response");
  }
}

}  // namespace tarnwick
