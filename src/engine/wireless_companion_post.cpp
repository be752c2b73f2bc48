// After the last frame: the clients' own timeline folding and their event
// counts, the BSSIDs' counts and one-line reports, channel numbers and bands,
// and the AP radios' names, rate checks, serving channels and counts. Each
// pass is guarded on its own: a failure ends that pass only.
#include "engine/post_processing.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "vocabulary/events_db.h"
#include "engine/wireless_companion.h"

namespace tarnwick {
namespace {

constexpr int low_signal_dbm = -78;

template <class Catalogue>
void count_severities(const std::vector<Event>& events, SeverityCounts& summary) {
  for (const auto& event : events) ++summary[std::string(Catalogue::get_severity_name(event.event_id()))];
}

std::string totals_text(const SeverityCounts& summary) {
  auto count = [&](const char* name) {
    auto it = summary.find(name);
    return it == summary.end() ? 0 : it->second;
  };
  return fmt::format("Total messages: Errors: {}, Warnings: {}, Informational:{}", count("Error"),
                     count("Warning"), count("Info"));
}

// In this order: the channel pass reads the BSSIDs' loads, the AP radio pass their names and rates.
constexpr PostPass post_passes[] = {
    {"_post_processing_clients", "Error during client event summarization", &_post_processing_clients},
    {"_post_processing_bssid", "Error during bssid event summarization", &_post_processing_bssid},
    {"_post_processing_channels", "Error during channel processing", &_post_processing_channels},
    {"_post_processing_ap_radios", "Error during ap radio processing", &_post_processing_ap_radios},
};

}  // namespace

void _post_processing_clients(RecordContext& context) {
  for (auto& [mac, client] : context.clients) {
    finish_roams(*client);
    finish_mld_links(*client);
    client->post_processing();  // also tallies event_summary
    // The frame context still holds the capture's last frame.
    client->decide_network_access(context.frame.time);
    client->report = totals_text(client->event_summary);
  }
}

void _post_processing_bssid(RecordContext& context) {
  for (auto& [mac, bssid] : context.bssids) {
    show_event_counts<BSSID_Events>(bssid->events);
    count_severities<BSSID_Events>(bssid->events, bssid->event_summary);
    bssid->report = totals_text(bssid->event_summary) + " \n";
    const auto weakest = bssid->beacon_spreadbin.min;
    if (weakest && *weakest != 0 && *weakest < low_signal_dbm)
      bssid->report += "Signal reached low levels, some detections like beacon loss will not be reliable \n";
  }
}

void _post_processing_channels(RecordContext& context) {
  for (auto it = context.channels.begin(); it != context.channels.end(); ++it) {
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
    // A BSSID listed without a record fails the pass (at() throws).
    for (const auto& mac : entry.bssids) entry.max_qbss = std::max(entry.max_qbss, context.bssids.at(mac)->qbss_max);
  }
}

void _post_processing_ap_radios(RecordContext& context) {
  for (auto& [base_mac, radio] : context.ap_radios) {
    const std::vector<uint8_t>* reference = nullptr;
    for (const auto& mac : radio->bssids) {
      auto found = context.bssids.find(mac);
      if (found == context.bssids.end()) continue;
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
                         FrameNumber::na(), EventTime(std::string("NA")), mac);
      }
    }
    if (!radio->serving_channel) {
      for (const auto& mac : radio->bssids) {
        auto found = context.bssids.find(mac);
        if (found != context.bssids.end() && found->second->channel) {
          radio->serving_channel = found->second->channel;
          break;
        }
      }
    }
    count_severities<AP_Radio_Events>(radio->events, radio->event_summary);
  }
}

std::span<const PostPass> post_processing_passes() { return post_passes; }

void run_post_processing(RecordContext& context, const Logger& logger, std::span<const PostPass> passes) {
  for (const auto& pass : passes) {
    try {
      pass.run(context);
    } catch (...) {
      auto [kind, message] = current_exception_text();
      logger.error(fmt::format("{}\nTraceback (most recent call last):\n  in {}\n{}: {}", pass.failure_message,
                               pass.name, kind, message));
    }
  }
}

void WirelessCompanion::post_process() { run_post_processing(*context_, *logger); }

}  // namespace tarnwick
