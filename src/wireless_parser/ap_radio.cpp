// AP radios: BSSIDs grouped by base MAC, and neighbor discovery.
#include "wireless_parser/ap_radio.h"

#include <algorithm>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "parser_extensions/orvane_ndp.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

namespace {

bool is_given(const EventTime& time) {
  const auto& value = time.value();
  if (const auto* seconds = std::get_if<double>(&value)) return *seconds != 0;
  return !std::get<std::string>(value).empty();
}

// A truncated payload: counted as invalid with the name of the first missing field.
struct MissingNdpField {
  std::string_view field;
};

template <class T>
T required(std::optional<T> value, std::string_view field) {
  if (!value) throw MissingNdpField{field};
  return *value;
}

}  // namespace

AP_Radio::AP_Radio(WirelessCompanion& engine, const MacAddress& mac, std::string_view how_found)
    : base_mac(base_mac_of(mac)), bssids{mac}, parent(&engine), found(how_found) {}

void AP_Radio::add_bssid(const MacAddress& bssid) {
  if (std::find(bssids.begin(), bssids.end(), bssid) == bssids.end()) bssids.push_back(bssid);
}

void AP_Radio::add_event(AP_Radio_Events_ID event_id, std::string info, FrameNumber current_packet,
                         std::optional<EventTime> current_packet_time, std::string_view current_packet_bssid) {
  const WirelessCompanion& engine = *parent;
  if (current_packet.is_absent() || current_packet.number() == 0)
    current_packet = FrameNumber(static_cast<int64_t>(engine.current_packet));
  if (!current_packet_time || !is_given(*current_packet_time))
    current_packet_time = EventTime(engine.current_packet_time);
  std::string bssid_text;
  if (current_packet_bssid.empty() && engine.current_packet_bssid) {
    bssid_text = engine.current_packet_bssid->to_string();
    current_packet_bssid = bssid_text;
  }
  SignalLevel rssi = engine.current_packet_rssi ? SignalLevel(*engine.current_packet_rssi) : SignalLevel::absent();
  events.emplace_back(current_packet, std::move(*current_packet_time), current_packet_bssid,
                      static_cast<int>(event_id), rssi, std::move(info));
}

void AP_Radio::process_ndp(const OrvaneRRMNDP& ndp) {
  try {
    if (required(ndp.payload_type(), "payload_type") != ndp_payload_type) {
      parent->stats_invalid_frame_inc("NDP with invalid payload type, ignoring");
      return;
    }
    // All three are read before any is kept, so a cut payload changes nothing.
    int ndp_channel = required(ndp.channel(), "channel");
    int ndp_power = required(ndp.power_level(), "power_level");
    int ndp_serving = required(ndp.serving_channel(), "serving_channel");
    channel = ndp_channel;
    power_level = ndp_power;
    serving_channel = ndp_serving;
    add_event(AP_Radio_Events_ID::ndp, fmt::format("AP NDP seen on channel: {}. TX power: {}. Serving Channel {}",
                                                   ndp_channel, ndp_power, ndp_serving));
  } catch (const MissingNdpField& missing) {
    parent->stats_invalid_frame_inc(fmt::format("NDP Frame is missing field {}", missing.field));
  } catch (...) {
    parent->add_exception("AP_Radio.process_ndp");
  }
}

AP_Radio& ap_radio_for_ndp(WirelessCompanion& engine, const MacAddress& transmitter) {
  const MacAddress base = base_mac_of(transmitter);
  auto it = engine.ap_radios.find(base);
  if (it == engine.ap_radios.end())
    it = engine.ap_radios.emplace(base, std::make_unique<AP_Radio>(engine, base, ap_radio_found_ndp)).first;
  return *it->second;
}

}  // namespace tarnwick
