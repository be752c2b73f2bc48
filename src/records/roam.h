#pragma once
// One move of a client from one BSSID to another, as measured in the capture:
// when it started, where from and where to, how the client re-established its
// keys, how long data could not flow, and how it ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/mac_address.h"

namespace tarnwick {

enum class RoamMethod : uint8_t { ft_over_the_air, ft_over_the_ds, pmk_caching, sae, full_8021x, psk, open, unknown };
enum class RoamOutcome : uint8_t { completed, failed, unknown };

// "FT over the air", "FT over the DS", "PMK caching", "SAE", "Full 802.1X", "PSK", "Open", "Unknown".
std::string_view roam_method_name(RoamMethod method);
// "Completed", "Failed", "Unknown".
std::string_view roam_outcome_name(RoamOutcome outcome);

struct Roam {
  // The start: the last frame exchanged with the old BSSID, or the
  // (re)association request when no earlier frame with the old BSSID was seen.
  double start_time = 0;
  int64_t start_frame = 0;
  // The first moment data can flow (FT reassociation success, message 4 of the
  // 4-way handshake otherwise); absent when the roam did not complete.
  std::optional<double> end_time;
  std::optional<int64_t> end_frame;

  std::optional<MacAddress> from_bssid;  // absent when the client was not seen on a BSSID before
  MacAddress to_bssid;
  std::string from_ssid;
  std::string to_ssid;
  int from_channel = 0;  // 0: unknown
  int to_channel = 0;
  // The AP MLDs of the two BSSIDs, when they are links of one.
  std::optional<MacAddress> from_mld;
  std::optional<MacAddress> to_mld;

  RoamMethod method = RoamMethod::unknown;
  RoamOutcome outcome = RoamOutcome::unknown;
  // Why it failed ("Status 53: ..." or the deauthentication reason), or why the
  // outcome is unknown (frames the capture lost); empty when completed.
  std::string detail;

  // Seconds from the start to the first DHCP ACK after the roam, when the
  // client asked for its address again.
  std::optional<double> time_to_network;

  // Time taken in seconds, when the roam completed.
  std::optional<double> duration() const {
    if (!end_time) return std::nullopt;
    return *end_time - start_time;
  }
};

}  // namespace tarnwick
