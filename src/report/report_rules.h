#pragma once
// Rules the workbook and the JSON document share, so that both report the
// same clients and say the same of a BSSID.
#include <optional>
#include <string_view>

#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/client_states.h"

namespace tarnwick {

// Whether a client is reported: not filtered as a mere prober, and at least
// `frame_count` (-fc) frames sent, events or frames received (a count of 0 or
// less reports every client).
inline bool client_reported(const Client& client, bool filter_probing, int frame_count) {
  if (filter_probing && client.highest_state == client_state_probing) return false;
  const auto least = static_cast<long long>(frame_count);
  if (least <= 0) return true;
  const auto at_least = [least](auto count) { return static_cast<long long>(count) >= least; };
  return at_least(client.get_total_tx_frames()) || at_least(client.events.size()) ||
         at_least(client.get_total_rx_frames());
}

// The BSSID's protected management frame setting, absent when it has none.
inline std::optional<std::string_view> pmf_setting_text(const BSSID& bssid) {
  if (bssid.pmf_capable) return bssid.pmf_required ? "supported and required" : "supported/optional";
  if (bssid.pmf_required) return "Invalid setting (required, but not supported)";
  return std::nullopt;
}

}  // namespace tarnwick
