// After the last frame: event counts per severity, one-line reports, channel
// numbers and bands, and the AP radios' names, serving channels and rate
// checks. Each pass is guarded on its own: a failure ends that pass only.
#include <fmt/format.h>

#include "wireless_parser/ap_radio.h"
#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/constants.h"
#include "wireless_parser/events_db.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {
namespace {

constexpr int low_signal_dbm = -78;

template <class Catalogue>
void count_severities(const std::vector<Event>& events, tsl::ordered_map<std::string, int>& summary) {
  for (const auto& event : events) ++summary[std::string(Catalogue::get_severity_name(event.event_id()))];
}

std::string totals_text(const tsl::ordered_map<std::string, int>& summary) {
  auto count = [&](const char* name) {
    auto it = summary.find(name);
    return it == summary.end() ? 0 : it->second;
  };
  return fmt::format("Total messages: Errors: {}, Warnings: {}, Informational:{}", count("Error"),
                     count("Warning"), count("Info"));
}

}  // namespace

std::string channel_band(int frequency) {
  if (frequency > 2400 && frequency < 2500) return "2.4GHz";
  if (frequency > 5100 && frequency < 5850) return "5GHz";
  if (frequency > 5950 && frequency < 7120) return "6GHz";
  return "Unknown";
}

void WirelessCompanion::post_process() {
  run_pass("Error during client event summarization", &WirelessCompanion::_post_processing_clients);
  run_pass("Error during bssid event summarization", &WirelessCompanion::_post_processing_bssid);
  run_pass("Error during channel processing", &WirelessCompanion::_post_processing_channels);
  run_pass("Error during ap radio processing", &WirelessCompanion::_post_processing_ap_radios);
}

void WirelessCompanion::run_pass(std::string_view failure_message, void (WirelessCompanion::*pass)()) {
  try {
    (this->*pass)();
  } catch (const std::exception& e) {
    logger->error(fmt::format("{}\n{}", failure_message, e.what()));
  }
}

void WirelessCompanion::_post_processing_clients() {
  for (auto& [mac, client] : clients) {
    count_severities<Client_Events>(client->events, client->event_summary);
    client->report = totals_text(client->event_summary);
  }
}

void WirelessCompanion::_post_processing_bssid() {
  for (auto& [mac, bssid] : bssids) {
    count_severities<BSSID_Events>(bssid->events, bssid->event_summary);
    bssid->report = totals_text(bssid->event_summary) + " \n";
    const auto weakest = bssid->beacon_spreadbin.min;
    if (weakest && *weakest != 0 && *weakest < low_signal_dbm)
      bssid->report += "Signal reached low levels, some detections like beacon loss will not be reliable \n";
  }
}

void WirelessCompanion::_post_processing_channels() {
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    const int key = it->first;
    ChannelEntry& entry = it.value();
    if (key < 2400) {
      entry.channel = key;
      entry.frequency = get_frequency_from_channel(key);
    } else {
      entry.frequency = key;
      entry.channel = get_channel_from_frequency(key);
    }
    entry.band = channel_band(entry.frequency);
    entry.max_qbss = 0;
    for (const auto& mac : entry.bssids) entry.max_qbss = std::max(entry.max_qbss, bssids.at(mac)->qbss_max);
  }
}

void WirelessCompanion::_post_processing_ap_radios() {
  for (auto& [base_mac, radio] : ap_radios) {
    const std::vector<uint8_t>* reference = nullptr;
    for (const auto& mac : radio->bssids) {
      auto found = bssids.find(mac);
      if (found == bssids.end()) continue;
      const BSSID& bssid = *found->second;
      if (bssid.ap_name && !radio->ap_name) radio->ap_name = bssid.ap_name;
      const bool has_rates = bssid.rates && !bssid.rates->empty();
      if (!reference) {
        if (has_rates) reference = &*bssid.rates;
        continue;
      }
      if (!has_rates || *bssid.rates != *reference) {
        radio->add_event(AP_Radio_Events_ID::rate_mismatch,
                         "Data rates are not same across WLANs in same radio. Possible AP defect. BSSID:" +
                             mac.to_string(),
                         FrameNumber::na(), EventTime(std::string("NA")), mac.to_string());
      }
    }
    if (!radio->serving_channel) {
      for (const auto& mac : radio->bssids) {
        auto found = bssids.find(mac);
        if (found != bssids.end() && found->second->channel) {
          radio->serving_channel = found->second->channel;
          break;
        }
      }
    }
    count_severities<AP_Radio_Events>(radio->events, radio->event_summary);
  }
}

}  // namespace tarnwick
