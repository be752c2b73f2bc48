// Watching a valid BSS over time: later beacons (losses, interval and rate
// changes, RSN AKM count, channel switch announcements, BSS Load, TIM and
// signal swings), the AP's (re)association responses and its broadcast
// action frames.
//
// update_beacon runs for nearly every frame of a capture: it compares the
// beacon with the stored state through views over the frame and allocates
// only when it raises an event.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"
#include "common/missing_field.h"
#include "dissector/rsn.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

constexpr uint8_t dot11ie_channel_switch_announcement = 37;
constexpr int beacon_power_swing_db = 20;
constexpr uint16_t status_pmkid_no_longer_valid = 53;
constexpr uint16_t aid_mask = 0x3fff;  // the two top bits of the AID field are always set

// Association and Reassociation Response bodies: Capabilities, Status Code,
// Association ID, elements.
constexpr size_t assoc_status_offset = 2;
constexpr size_t assoc_aid_offset = 4;
constexpr size_t assoc_elements_offset = 6;

// Action frame body: Category, Action, then elements for a channel switch.
constexpr size_t action_category_offset = 0;
constexpr size_t action_code_offset = 1;
constexpr size_t action_elements_offset = 2;

bool same_octets(std::span<const uint8_t> a, const std::optional<std::vector<uint8_t>>& b) {
  return b && std::equal(a.begin(), a.end(), b->begin(), b->end());
}

// Adds the rates of a Supported or Extended Supported Rates body, without
// their basic-rate marks.
void add_rates(std::bitset<128>& set, std::span<const uint8_t> body) {
  for (uint8_t rate : body) set.set(rate & 0x7f);
}

// Channel Switch Announcement body: Mode, New Channel Number, Switch Count.
struct ChannelSwitch {
  uint8_t new_channel;
  uint8_t switch_count;
};

std::optional<ChannelSwitch> channel_switch_of(const Elements& chain) {
  const auto csa = chain.find(dot11ie_channel_switch_announcement);
  if (!csa || csa->body.size() < 3) return std::nullopt;
  return ChannelSwitch{csa->body[1], csa->body[2]};
}

}  // namespace

// ---- Later beacons -----------------------------------------------------------------------

void BSSID::update_beacon(const Dot11Frame& frame) {
  RecordContext& context = *parent;
  try {
    ++beacon_count;
    // A BSSID first learned from a probe response is counted on its channel
    // by its first beacon heard with a frequency, as a beaconing BSSID.
    if (!channel_counted_ && frame_has_frequency()) {
      context.channel_add_bssid(bssid, *context.frame.frequency);
      channel_counted_ = true;
    }
    const double previous = last_beacon_time;
    last_beacon_time = context.frame.time;
    const double gap = last_beacon_time - previous;
    if (previous > 0 && gap > beacon_tolerance) {
      add_event(BSSID_Events_ID::beacon_loss, fmt::format("Beacon loss detected, Time delta:{}", gap));
      ++jumps;
      jump_max = std::max(jump_max, gap);
    }

    const ByteReader fixed(frame.body());
    const std::optional<uint16_t> interval = fixed.opt_le16(beacon_interval_offset);
    if (!interval) {
      context.stats_invalid_frame_inc("Missing interval field");
      return;
    }
    // From the stored interval: the tolerance of the next beacon.
    beacon_tolerance = beacon_interval / 1000.0 * tarnwick::beacon_tolerance;

    const std::span<const uint8_t> elements = fixed.from(beacon_elements_offset);
    const Elements chain(elements);
    const std::optional<Element> beacon_rates = chain.find(dot11ie_rates);
    if (!beacon_rates) {
      context.stats_invalid_frame_inc("Missing Rates");
      return;
    }
    bool ssid_seen = false;
    bool usable = true;
    if (!walk_later_beacon(elements, ssid_seen, usable)) return;
    if (mld) check_ap_mld_reconfiguration(*this, elements);

    if (const auto csa = channel_switch_of(chain))
      add_event(BSSID_Events_ID::info, fmt::format("Beacon with Channel Announcement, new channel: {}, switch count: {}",
                                                   csa->new_channel, csa->switch_count));
    if (usable && ssid_seen) check_later_beacon(elements, beacon_rates->body, *interval);
  } catch (...) {
    context.add_exception("BSSID::update_beacon");
  }
}

// SSID, TIM and BSS Load of a later beacon; false when the beacon is dropped
// (an SSID that is not UTF-8).
bool BSSID::walk_later_beacon(std::span<const uint8_t> elements, bool& ssid_seen, bool& usable) {
  for (const Element& e : Elements(elements)) {
    if (e.id == dot11ie_ssid && !ssid_seen) {
      ssid_seen = true;
      if (!is_strict_utf8(e.body)) {
        parent->stats_invalid_frame_inc("SSID has invalid characters, possibly invalid FCS");
        return false;
      }
    } else if (e.id == dot11ie_tim) {
      announce_buffered_traffic(e.body);
    } else if (e.id == dot11ie_qbss) {
      if (!_process_qbss(e.body)) {
        usable = false;
        parent->stats_invalid_frame_inc("Invalid QBSS IE");
      }
      break;
    }
  }
  return true;
}

void BSSID::announce_buffered_traffic(std::span<const uint8_t> tim_body) {
  if (aids.empty()) return;  // nobody associated: nothing to announce
  TimData tim;
  if (!_process_tim(tim_body, tim)) return;
  tim.for_each_aid([this](int aid) {
    auto associated = aids.find(aid);
    if (associated == aids.end()) return;
    if (Client* client = client_of(associated->second)) client->add_event(Client_Events_ID::data_buffered);
  });
}

// Rates, interval, RSN AKM count and signal level of a usable beacon.
void BSSID::check_later_beacon(std::span<const uint8_t> elements, std::span<const uint8_t> beacon_rates,
                               int interval) {
  if (!same_octets(beacon_rates, rates)) {
    rate_change.push_back(parent->frame.number);
    add_event(BSSID_Events_ID::malformed_beacon, "Rate mismatch across beacons, possible defect");
  }
  if (beacon_interval == 999) {
    beacon_interval = interval;
  } else if (interval != beacon_interval) {
    ++interval_change;
    add_event(BSSID_Events_ID::malformed_beacon, "Beacon interval value change");
  }
  if (const auto rsn_element = Elements(elements).find(dot11ie_rsn)) {
    const RsnElement rsn = RsnElement::parse(rsn_element->body);
    if (rsn.akm.count && *rsn.akm.count != 0 && rsn.akm.count_mismatch()) {
      parent->stats_invalid_frame_inc();
      add_event(BSSID_Events_ID::malformed_beacon, "Beacon with invalid RSN AKM count");
    }
  }
  if (frame_has_signal()) {
    const int signal = *parent->frame.rssi;
    spreadbin::update(beacon_spreadbin, signal);
    // In 64 bits: a signal tag may hold any 32-bit value.
    if (std::llabs(static_cast<long long>(rssi) - signal) > beacon_power_swing_db)
      add_event(BSSID_Events_ID::beacon_power_variation);
    rssi = signal;
  }
}

bool BSSID::_process_tim(std::span<const uint8_t> body, TimData& data) {
  try {
    if (body.size() < 4) return false;
    data.dtim_count = body[0];
    data.dtim_period = body[1];
    data.aid_offset = (body[2] >> 1) * 16;
    data.partial_bitmap = body.subspan(3);
    return true;
  } catch (...) {
    parent->add_exception("BSSID::_process_tim");
    return false;
  }
}

// ---- (Re)association responses ------------------------------------------------------------

void BSSID::process_assoc_response(const Dot11Frame& frame, bool reassoc) {
  RecordContext& context = *parent;
  try {
    const ByteReader fixed(frame.body());
    // The response may list the beacon's rates in another order, split
    // otherwise between its two rate elements, or mark other rates basic:
    // only a rate one lists and the other lacks is a defect.
    if (valid && rates) {
      std::bitset<128> offered, advertised;
      bool listed = false;
      for (const Element& e : Elements(fixed.from(assoc_elements_offset))) {
        if (e.id != dot11ie_rates && e.id != dot11ie_ext_rates) continue;
        listed = listed || e.id == dot11ie_rates;
        add_rates(offered, e.body);
      }
      add_rates(advertised, *rates);
      add_rates(advertised, extended_rates);
      if (listed && offered != advertised) {
        rate_change.push_back(context.frame.number);
        add_event(BSSID_Events_ID::assoc_malformed, "Rate does not match detected config, possible defect");
      }
    }
    const std::optional<MacAddress> destination = frame.addr1();
    Client* client = destination ? client_of(*destination) : nullptr;
    if (!client) throw std::out_of_range("no client record for the destination of the response");
    ++(reassoc ? client->reassoc_rx_count : client->assoc_rx_count);

    const std::optional<uint16_t> status = fixed.opt_le16(assoc_status_offset);
    const std::optional<uint16_t> aid_field = fixed.opt_le16(assoc_aid_offset);
    // A successful response is of no use without its AID: the fixed fields count as missing.
    if (!status || (*status == status_success && !aid_field)) {
      context.stats_invalid_frame_inc("Missing status field");
      return;
    }
    record_assoc_outcome(*client, *status, aid_field, reassoc);
    if (frame.addr2() != frame.addr3()) add_event(BSSID_Events_ID::malformed_beacon, "Source mac does not match BSSID");
  } catch (...) {
    context.add_exception("BSSID::process_assoc_response");
  }
}

namespace {
EventMark assoc_response_mark(uint16_t status) {
  return {.kind = EventMark::Kind::assoc_response, .side = EventMark::Side::ap, .has_code = true, .code = status};
}
}  // namespace

void BSSID::record_assoc_outcome(Client& client, uint16_t status, std::optional<uint16_t> aid_field,
                                 bool reassoc) {
  const std::string client_mac = client.address.to_string();
  roam_assoc_response(client, status);
  if (status == status_success) {
    // A reassociation is a roam only from another BSSID the capture saw the
    // client on; to the same one (or from one not seen) it is not.
    const bool roamed = reassoc && client.bssid_current && client.bssid_current != bssid;
    client
        .add_event(reassoc ? Client_Events_ID::reassoc_resp_suc : Client_Events_ID::assoc_resp_suc,
                   roamed ? "Client Roamed" : reassoc ? "Client Reassociated" : "Client Associated")
        .set_mark(assoc_response_mark(status));
    client.send_state_machine(client_state_associated);
    add_event(BSSID_Events_ID::client_associated,
              fmt::format("{}{} ", roamed    ? "Client Roam: "
                                   : reassoc ? "Client Reassociation: "
                                             : "Client Association: ",
                          client_mac));
    add_client(client.address, *aid_field & aid_mask);
    if (frame_has_frequency()) parent->channel_add_client_asssociated(client.address, *parent->frame.frequency);
    return;
  }
  const std::string_view status_text = get_status_code(status);
  client
      .add_event(reassoc ? Client_Events_ID::reassoc_resp_fail : Client_Events_ID::assoc_resp_fail,
                 fmt::format("Error Status code: {} ({})", status, status_text))
      .set_mark(assoc_response_mark(status));
  client.send_state_machine(client_state_assoc_failed);
  add_event(BSSID_Events_ID::assoc_failure,
            fmt::format("{} Client: {} Status code: {} ({})", reassoc ? "Failed Roam." : "Failed Association.",
                        client_mac, status, status_text));
  if (status == status_pmkid_no_longer_valid)
    client.add_event(Client_Events_ID::error,
                     "Client roamed on invalid state, PMKID provuded, but authentication is not longer valid");
}

// ---- Broadcast action frames ----------------------------------------------------------------

void BSSID::process_action_from(const Dot11Frame& frame) {
  try {
    const ByteReader body(frame.body());
    const std::optional<uint8_t> category = body.opt_u8(action_category_offset);
    if (!category) throw MissingField("action category");
    if (*category != dot11_action_spectrum) {
      add_event(BSSID_Events_ID::action_from,
                fmt::format("Action type:{}", dot11_action.get(*category, "Unknwon")));
      return;
    }
    if (body.opt_u8(action_code_offset) != dot11_spectrum_channel_switch_announcement) return;
    const auto csa = channel_switch_of(Elements(body.from(action_elements_offset)));
    add_event(BSSID_Events_ID::channel_switch,
              csa ? fmt::format("Channel Announcement, new channel: {}, switch count: {}", csa->new_channel,
                                csa->switch_count)
                  : std::string("Channel Announcement, new channel"));
  } catch (...) {
    parent->add_exception("BSSID::process_action_from");
  }
}

}  // namespace tarnwick
