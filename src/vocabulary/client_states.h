#pragma once
// Connection states of a client station and the data directions seen since
// its last association. The state codes are ordered: a client's "highest"
// state is the numerically greatest code it ever entered.
#include <array>
#include <optional>
#include <string_view>

namespace tarnwick {

inline constexpr int client_state_none = 0;
inline constexpr int client_state_probing = 1;
inline constexpr int client_state_auth_req = 2;
inline constexpr int client_state_authenticated = 3;
inline constexpr int client_state_authe_failed = 4;
inline constexpr int client_state_assoc_req = 5;
inline constexpr int client_state_associated = 6;
inline constexpr int client_state_assoc_failed = 7;
inline constexpr int client_state_dot1x = 8;
inline constexpr int client_state_dot1x_done = 9;
inline constexpr int client_state_dot1x_failed = 10;
inline constexpr int client_state_eapol_m1 = 11;
inline constexpr int client_state_eapol_m2 = 12;
inline constexpr int client_state_eapol_m3 = 13;
inline constexpr int client_state_eapol_4way_completed = 14;
inline constexpr int client_state_onboarded = 15;
inline constexpr int client_state_deauthenticated = 16;
inline constexpr int client_state_dissasociated = 17;
inline constexpr int client_state_eap_id_pending = 18;
inline constexpr int client_state_traffic_bidirectional = 19;

// Indexed by state code.
inline constexpr std::array<std::string_view, 20> client_state_names = {
    "No control/management frames seen",
    "Probing",
    "Dot11 Auth pending",
    "Dot11 Auth completed",
    "Dot11 Auth failed",
    "Associating",
    "Associated",
    "Association failed",
    "Dot1x Auth pending",
    "Dot1x Auth completed",
    "Dot1x Auth failed",
    "EAP M1 received",
    "EAP M2 sent",
    "EAP M3 received",
    "EAPoL 4-WAY completed",
    "On boarded",
    "Deauthenticated",
    "Dissasociated",
    "EAP ID pending",
    "Bidirectional Traffic",
};

// The name of a state code; nullopt for a code outside the table.
constexpr std::optional<std::string_view> client_state_name(int state) {
  if (state < 0 || static_cast<size_t>(state) >= client_state_names.size()) return std::nullopt;
  return client_state_names[static_cast<size_t>(state)];
}

// Directions add up: 3 means data was seen both ways.
inline constexpr int client_traffic_none = 0;
inline constexpr int client_traffic_tx = 1;
inline constexpr int client_traffic_rx = 2;
inline constexpr int client_traffic_bidirectional = 3;

}  // namespace tarnwick
