#pragma once
// Rules the workbook and the JSON document share, so that both report the
// same clients and say the same of a BSSID.
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"
#include "vocabulary/client_states.h"

namespace tarnwick {

// Whether a client is reported: not filtered as a mere prober, and at least
// `frame_count` (-fc) frames sent, events or frames received (a count of 0 or
// less reports every client). A client with a join attempt is reported
// whatever its counts: one refused frame is a verdict an engineer looks for.
// An address that sent beacons or probe responses is an access point's, whatever
// frame made a client record of it before its first beacon.
inline bool client_reported(const Client& client, bool filter_probing, int frame_count) {
  if (filter_probing && client.highest_state == client_state_probing) return false;
  if (const BSSID* ap = client.parent->find_bssid(client.address); ap && ap->valid) return false;
  if (has_join_attempt(client.verdict)) return true;
  const auto least = static_cast<long long>(frame_count);
  if (least <= 0) return true;
  const auto at_least = [least](auto count) { return static_cast<long long>(count) >= least; };
  return at_least(client.get_total_tx_frames()) || at_least(client.events.size()) ||
         at_least(client.get_total_rx_frames());
}

// The clients the report lists and the Error events on their timelines: the
// counts a console or batch line gives.
struct ReportedClients {
  uint64_t clients = 0;
  uint64_t errors = 0;
  uint64_t without_network = 0;  // listed clients whose network access failed
};
inline ReportedClients reported_clients(const RecordContext& records) {
  ReportedClients out;
  for (const auto& [mac, client] : records.clients) {
    if (!client_reported(*client, records.options.filter_probing, records.options.frame_count)) continue;
    ++out.clients;
    if (auto it = client->event_summary.find("Error"); it != client->event_summary.end())
      out.errors += static_cast<uint64_t>(it->second);
    if (access_failed(client->network_access.outcome)) ++out.without_network;
  }
  return out;
}

// The BSSID's protected management frame setting, absent when it has none.
inline std::optional<std::string_view> pmf_setting_text(const BSSID& bssid) {
  if (bssid.pmf_capable) return bssid.pmf_required ? "supported and required" : "supported/optional";
  if (bssid.pmf_required) return "Invalid setting (required, but not supported)";
  return std::nullopt;
}

}  // namespace tarnwick
