// AP radios: BSSIDs grouped by base MAC, and neighbor discovery.
#include "records/ap_radio.h"

#include <algorithm>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "dissector/orvane_ndp.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

bool is_given(const EventTime& time) {
  const auto& value = time.value();
  if (const auto* seconds = std::get_if<double>(&value)) return *seconds != 0;
  return !std::get<std::string>(value).empty();
}

}  // namespace

AP_Radio::AP_Radio(RecordContext& context, const MacAddress& mac, std::string_view how_found)
    : base_mac(base_mac_of(mac)), bssids{mac}, parent(&context), found(how_found) {}

void AP_Radio::add_bssid(const MacAddress& bssid) {
  if (std::find(bssids.begin(), bssids.end(), bssid) == bssids.end()) bssids.push_back(bssid);
}

void AP_Radio::add_event(AP_Radio_Events_ID event_id, std::string info, FrameNumber frame_number,
                         std::optional<EventTime> frame_time, std::optional<MacAddress> bssid) {
  const FrameContext& frame = parent->frame;
  if (frame_number.is_absent() || frame_number.number() == 0)
    frame_number = FrameNumber(static_cast<int64_t>(frame.number));
  if (!frame_time || !is_given(*frame_time)) frame_time = EventTime(frame.time);
  if (!bssid) bssid = frame.bssid;
  SignalLevel rssi = frame.rssi ? SignalLevel(*frame.rssi) : SignalLevel::absent();
  events.emplace_back(frame_number, std::move(*frame_time), bssid, static_cast<int>(event_id), rssi,
                      parent->event_texts.intern(std::move(info)));
}

void AP_Radio::process_ndp(const OrvaneRRMNDP& ndp) {
  try {
    const auto payload_type = ndp.payload_type();
    if (!payload_type) {
      parent->stats_invalid_frame_inc("NDP Frame is missing field payload_type");
      return;
    }
    if (*payload_type != ndp_payload_type) {
      parent->stats_invalid_frame_inc("NDP with invalid payload type, ignoring");
      return;
    }
    // All three are read before any is kept, so a cut payload changes nothing;
    // it is counted with the first field it lacks.
    const auto ndp_channel = ndp.channel();
    const auto ndp_power = ndp.power_level();
    const auto ndp_serving = ndp.serving_channel();
    if (!ndp_channel || !ndp_power || !ndp_serving) {
      parent->stats_invalid_frame_inc(!ndp_channel ? "NDP Frame is missing field channel"
                                      : !ndp_power ? "NDP Frame is missing field power_level"
                                                   : "NDP Frame is missing field serving_channel");
      return;
    }
    channel = *ndp_channel;
    power_level = *ndp_power;
    serving_channel = *ndp_serving;
    add_event(AP_Radio_Events_ID::ndp, fmt::format("AP NDP seen on channel: {}. TX power: {}. Serving Channel {}",
                                                   *ndp_channel, *ndp_power, *ndp_serving));
  } catch (...) {
    parent->add_exception("AP_Radio::process_ndp");
  }
}

AP_Radio& ap_radio_for_ndp(RecordContext& context, const MacAddress& transmitter) {
  const MacAddress base = base_mac_of(transmitter);
  auto it = context.ap_radios.find(base);
  if (it == context.ap_radios.end())
    it = context.ap_radios.emplace(base, std::make_unique<AP_Radio>(context, base, ap_radio_found_ndp)).first;
  return *it->second;
}

}  // namespace tarnwick
