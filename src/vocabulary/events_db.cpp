#include "vocabulary/events_db.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tarnwick {
namespace {

using S = Event_Severity;
using D = Event_Direction;

constexpr bool summarised = true;

// One catalogue line as written below; index_by_id turns the lines into a
// table indexed by identifier.
template <class Id>
struct Row {
  Id id;
  std::string_view text;
  Event_Severity::Code severity;
  Event_Direction::Code direction;
  std::string_view color_bg;
  std::string_view color_fg;
  std::string_view action;
  bool summary = false;
};

template <class Id, std::size_t N>
consteval std::size_t table_size(const Row<Id> (&rows)[N]) {
  std::size_t size = 0;
  for (const auto& row : rows) {
    if (static_cast<int>(row.id) < 0) throw "negative event identifier";
    size = std::max(size, static_cast<std::size_t>(row.id) + 1);
  }
  return size;
}

// Fails the build on a repeated identifier or a half-coloured entry.
template <std::size_t Size, class Id, std::size_t N>
consteval std::array<EventCatalogueEntry, Size> index_by_id(const Row<Id> (&rows)[N]) {
  std::array<EventCatalogueEntry, Size> table{};
  for (const auto& row : rows) {
    auto& entry = table[static_cast<std::size_t>(row.id)];
    if (entry.defined) throw "event identifier listed twice";
    if (row.color_bg.empty() != row.color_fg.empty()) throw "event entry with one colour only";
    entry = {true,         row.text,     row.severity, row.direction,
             row.color_bg, row.color_fg, row.action,   row.summary};
  }
  return table;
}

template <std::size_t Size>
const EventCatalogueEntry* lookup(const std::array<EventCatalogueEntry, Size>& table, int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= Size) return nullptr;
  const auto& entry = table[static_cast<std::size_t>(id)];
  return entry.defined ? &entry : nullptr;
}

namespace client {
using I = Client_Events_ID;
// clang-format off
constexpr Row<I> rows[] = {
  {I::no_frames, "No frames from client", S::info, D::na, "", "", ""},  // 0
  {I::probing, "Probe request", S::info, D::from_device, "#af7ac5", "#000000", ""},  // 1
  {I::probe_response, "Probe response", S::info, D::to_device, "#af7ac5", "#000000", ""},  // 2
  {I::auth_req, "Auth request", S::info, D::from_device, "#d2b4de", "#ffffff", ""},  // 3
  {I::auth_resp_suc, "Auth resp success", S::info, D::to_device, "#d2b4de", "#ffffff", ""},  // 4
  {I::auth_resp_fail, "Auth resp-fail", S::error, D::to_device, "#d2b4de", "#FF0000", ""},  // 5
  {I::assoc_req, "Assoc request", S::info, D::from_device, "#a9cce3", "#ffffff", ""},  // 7
  {I::assoc_resp_suc, "Assoc resp-success", S::info, D::to_device, "#a9cce3", "#ffffff", ""},  // 8
  {I::assoc_resp_fail, "Assoc resp-fail", S::error, D::to_device, "#a9cce3", "#ff0000", ""},  // 9
  {I::reassoc_req, "Reassoc request", S::info, D::from_device, "#aed6f1", "#ffffff", ""},  // 10
  {I::reassoc_resp_suc, "Reassoc resp-success", S::info, D::to_device, "#aed6f1", "#ffffff", ""},  // 11
  {I::reassoc_resp_fail, "Reassoc resp-fail", S::error, D::to_device, "#aed6f1", "#ff0000", ""},  // 12
  {I::deauth_tx, "Deauth sent", S::info, D::from_device, "#d2b4de", "#FF0000", ""},  // 13
  {I::deauth_rx, "Deauth received", S::info, D::to_device, "#d2b4de", "#FF0000", ""},  // 14
  {I::eap_id_req, "EAP ID request", S::info, D::to_device, "#52be80", "#ffffff", ""},  // 15
  {I::eap_id_resp, "EAP ID response", S::info, D::from_device, "#52be80", "#ffffff", ""},  // 16
  {I::eap_sucess, "EAP Success", S::info, D::to_device, "#7dcea0", "#ffffff", ""},  // 17
  {I::eap_failure, "EAP Failure", S::error, D::to_device, "#7dcea0", "#ff0000", ""},  // 18
  {I::eap_req, "EAP request", S::info, D::to_device, "#45b39d", "#ffffff", ""},  // 19
  {I::eap_resp, "EAP response", S::info, D::from_device, "#45b39d", "#ffffff", ""},  // 20
  {I::eap_key_to, "EAP KEY RX", S::info, D::to_device, "#58d68d", "#ffffff", ""},  // 21
  {I::eap_key_from, "EAP KEY TX", S::info, D::from_device, "#58d68d", "#ffffff", ""},  // 22
  {I::frame_seq_jump, "SEQ jump", S::info, D::from_device, "", "", ""},  // 23
  {I::dot11, "802.11 Protocol", S::info, D::na, "", "", ""},  // 25
  {I::dissasociate_tx, "Disassociate sent", S::warning, D::from_device, "#a9cce3", "#FF0000", ""},  // 26
  {I::dissasociate_rx, "Disassociate received", S::warning, D::to_device, "#a9cce3", "#FF0000", ""},  // 27
  {I::eapol_4_way_complete, "EAPoL 4-way Complete", S::info, D::na, "#58d68d", "#186a3b", ""},  // 28
  {I::clear_text_frame, "Unexpected clear text frame", S::error, D::from_device, "#FF0000", "#000000", "Client sent unencrypted traffic, possible defect"},  // 29
  {I::wrong_ccmp, "Wrong CCMP Index", S::error, D::from_device, "#FF0000", "#000000", "Client used non zero CCMP index, possible defect"},  // 30
  {I::high_retries, "High consecutive packet retry", S::warning, D::from_device, "#f4d03f", "#000000", "Either RF issue or AP was off-channel"},  // 31
  {I::eap_nak_to, "EAP NAK RX", S::warning, D::to_device, "#45b39d", "#ff0000", ""},  // 33
  {I::eap_nak_from, "EAP NAK TX", S::warning, D::from_device, "#45b39d", "#ff0000", ""},  // 34
  {I::eap_start, "EAP Start", S::info, D::from_device, "#7dcea0", "#ffffff", ""},  // 36
  {I::eap_logoff, "EAP Logoff", S::warning, D::from_device, "#7dcea0", "#ff0000", ""},  // 37
  {I::psk_no_m1, "No EAPoL M1 detected", S::error, D::to_device, "#FF0000", "#000000", "Trigger is normally AP side defect"},  // 38
  {I::dot1x_no_m1, "No EAP process started", S::error, D::to_device, "#FF0000", "#000000", "Trigger is normally AP side defect"},  // 39
  {I::psk_auth_error, "PSK validation error", S::error, D::from_device, "#FF0000", "#000000", "Failed PSK authentication, possibly incorrect key"},  // 40
  {I::eapol_error, "Failed EAPoL Key negotiation", S::error, D::from_device, "#FF0000", "#000000", "Failed key negotiation, possibly client defect"},  // 41
  {I::going_to_sleep, "Client going to sleep", S::info, D::from_device, "#f1c40f", "#000000", "Signaling AP that is going to sleep"},  // 42
  {I::going_awake, "Client awake", S::info, D::from_device, "#FFFFFF", "#f1c40f", "Client waking up"},  // 43
  {I::encrypted_before_M4, "Data encrypted before M4 was sent", S::warning, D::from_device, "#FF0000", "#000000", "Encrypted traffic from Client. detected before EAPoL M4, possible defect or missed EAP frame"},  // 44
  {I::data_buffered, "AP has buffered data", S::info, D::to_device, "#186a3b", "#ffffff", "There is data pending for client and it is sleeping"},  // 45
  {I::traffic_bidirectional, "Bidirectional Traffic", S::info, D::na, "#186a3b", "#ffffff", "Traffic TX/RX seen from client"},  // 46
  {I::ap_leaked_traffic, "Unencrypted AP TX Traffic", S::error, D::to_device, "#FF0000", "#000000", "AP defect, traffic sent without encryption"},  // 47
  {I::sleep_cycles, "Sleep Cycles", S::info, D::na, "#000000", "#d4ac0d", ""},  // 48
  {I::sleep_time, "Sleep Time", S::warning, D::na, "#f39c12", "#000000", ""},  // 49
  {I::large_cts, "CTS with long NAV", S::error, D::to_device, "#e74c3c", "#ffffff", "A device sent CTS with very large duration. This will impact channel throughput. Possible causes: AP went off-channel scan, device defect, or DoS attack"},  // 50
  {I::auth_resp_delay, "Auth response delay", S::error, D::to_device, "#e74c3c", "#ffffff", "Auth response sent with large delay. This may impact client roaming"},  // 51
  {I::bss_transition_request, "BSS Transition Request", S::warning, D::to_device, "#d35400", "#ffffff", "AP requested Client to roam"},  // 52
  {I::bss_transition_response, "BSS Transition Response", S::warning, D::from_device, "#d35400", "#000000", ""},  // 53
  {I::rm_neig_report_request, "RM Neighbor Report Request", S::info, D::from_device, "#5dade2", "#ffffff", "Client requested Radio Measurament report"},  // 54
  {I::rm_neig_report_response, "RM Neighbor Report Response", S::info, D::to_device, "#5dade2", "#000000", ""},  // 55
  {I::no_auth_response, "No Auth response", S::error, D::to_device, "#FF0000", "#000000", "Possible triggers:  AP Radio hang ,  AP can't hear client, Client excluded"},  // 56
  {I::calibration, "Calibration", S::info, D::from_device, "#d5f5e3", "#000000", "Client is performing self-calibration", summarised},  // 57
  {I::wmm_addts_request, "WMM ADDTS req", S::info, D::from_device, "#cd6155", "#000000", "Client did a ADDTS request"},  // 58
  {I::wmm_addts_response, "WMM ADDTS response", S::info, D::to_device, "#cd6155", "#ffffff", "Client received a ADDTS response"},  // 59
  {I::wmm_deldts, "WMM DELTS", S::info, D::to_device, "#cd6155", "#58d68d", "Client DEL TS requested"},  // 60
  {I::buffered_time, "Buffered Time", S::warning, D::to_device, "#f4d03f", "#000000", "Client had traffic buffered for more than {} second"},  // 61
  {I::unprotected_action_from, "PMF and unprotected action", S::error, D::from_device, "#f5b7b1", "#FF0000", "Client using PMF, but it sent unprotected action frame. Posible client defect"},  // 62
  {I::unprotected_action_to, "PMF and unprotected action", S::error, D::to_device, "#f5b7b1", "#FF0000", "AP sent unprotected action frame to client using PMF. Posible AP defect"},  // 63
  {I::protected_action_from, "Protected action from", S::info, D::from_device, "#f5b7b1", "#000000", "Client sent protected action frame."},  // 64
  {I::protected_action_to, "Protected action to", S::info, D::to_device, "#f5b7b1", "#000000", "Client received protected action frame."},  // 65
  {I::action_from, "Action frame from client", S::info, D::from_device, "#f5b7b1", "#000000", "Client sent protected action frame.", summarised},  // 66
  {I::action_to, "Action frame to client", S::info, D::to_device, "#f5b7b1", "#000000", "Client received action frame.", summarised},  // 67
  {I::ndp_to, "VHT/HE NDP Announcement", S::info, D::to_device, "#ebdef0", "#000000", "Client  received beamforming request.", summarised},  // 68
  {I::action_noack_from, "Action no ack from client", S::info, D::from_device, "#fadbd8", "#000000", "Client sent action no ack frame."},  // 69
  {I::rts_flow_to, "RTS flood to client", S::warning, D::to_device, "#9b59b6", "#000000", "AP has problems to send traffic to client."},  // 70
  {I::rts_flow_from, "RTS flood from client", S::warning, D::from_device, "#9b59b6", "#000000", "Client has problems sending traffic to AP."},  // 71
  {I::invalid_key_data, "Invalid EAPoL Key Data/padding", S::error, D::from_device, "#FF0000", "#000000", "Key Data parsing failed, possible unexpected padding/or client side defect"},  // 72
  {I::mlo_request, "MLO setup request", S::info, D::from_device, "#d6eaf8", "#000000", "Client asked for a multi-link association"},  // 73
  {I::mlo_setup, "MLO links set up", S::info, D::to_device, "#d6eaf8", "#000000", "AP MLD accepted the client's links"},  // 74
  {I::mlo_link_refused, "MLO link refused", S::warning, D::to_device, "#f5b7b1", "#000000", "AP MLD refused one of the links the client asked for"},  // 75
  {I::mlo_link_unused, "MLO link unused", S::warning, D::na, "#f4d03f", "#000000", "A link set up at association carried no frame in the capture"},  // 76
  {I::mlo_link_removed, "MLO link removed", S::warning, D::to_device, "#f5b7b1", "#000000", "AP MLD removed a link of the client"},  // 77
  {I::info, "General Info", S::info, D::na, "", "", ""},  // 200
  {I::error, "General Error", S::error, D::na, "#FF0000", "#000000", ""},  // 201
  {I::warning, "General Warning", S::warning, D::na, "#f4d03f", "#000000", ""},  // 202
};
// clang-format on
constexpr auto table = index_by_id<table_size(rows)>(rows);
}  // namespace client

namespace bssid {
using I = BSSID_Events_ID;
// clang-format off
constexpr Row<I> rows[] = {
  {I::first_beacon, "First Beacon", S::info, D::from_device, "#abebc6", "#000000", ""},  // 0
  {I::beacon_loss, "Beacon loss", S::warning, D::from_device, "#e74c3c", "#000000", ""},  // 1
  {I::client_authenticated, "Dot11 auth", S::info, D::from_device, "#d2b4de", "#ffffff", ""},  // 2
  {I::client_associated, "Dot11 association", S::info, D::from_device, "#a9cce3", "#ffffff", ""},  // 3
  {I::malformed_probe, "Malformed Probe", S::warning, D::from_device, "#e74c3c", "#000000", ""},  // 4
  {I::malformed_beacon, "Malformed Beacon", S::warning, D::from_device, "#e74c3c", "#000000", ""},  // 5
  {I::auth_failure, "Dot11 auth failure", S::warning, D::from_device, "#d2b4de", "#FF0000", ""},  // 6
  {I::assoc_failure, "Assoc failure", S::warning, D::from_device, "#a9cce3", "#FF0000", ""},  // 7
  {I::assoc_malformed, "Malformed assoc", S::warning, D::from_device, "#a9cce3", "#FF0000", ""},  // 8
  {I::auth_req, "Dot11 auth request", S::info, D::to_device, "#d2b4de", "#ffffff", ""},  // 9
  {I::dissasociate, "Dissasociate", S::info, D::from_device, "#a9cce3", "#FF0000", ""},  // 10
  {I::deauth, "Deauthenticate", S::info, D::from_device, "#d2b4de", "#FF0000", ""},  // 11
  {I::high_cu, "High Channel Utilization", S::warning, D::na, "#f4d03f", "#000000", ""},  // 14
  {I::leaked_traffic, "Unencrypted TX Traffic", S::error, D::from_device, "#f4d03f", "#000000", "AP defect, traffic sent without encryption"},  // 15
  {I::first_probe_response, "First Probe Response", S::info, D::from_device, "#82e0aa", "#000000", "BSSID configuration collected from Probe, not beacons"},  // 16
  {I::beacon_power_variation, "Large Beacon Power variation", S::warning, D::from_device, "#d35400", "#000000", "Beacon power changed more than 20 dBm. This could be AP issue, but also could be triggeded by sniffer physical movement"},  // 17
  {I::channel_switch, "Channel Switch Announcement", S::warning, D::from_device, "#f5b7b1", "#000000", "AP is informing of a channel switch. This could be triggered by radar, RRM or config request"},  // 18
  {I::large_cts, "CTS with long NAV", S::error, D::to_device, "#e74c3c", "#ffffff", "CTS sent to AP with very large duration. This will impact throughput. Possible device defect or DoS attack"},  // 19
  {I::action_from, "Action frame from BSSID", S::info, D::from_device, "#f5b7b1", "#000000", "AP sent protected action frame."},  // 20
  {I::deauth_rx, "Deauth received", S::warning, D::to_device, "#d2b4de", "#FF0000", ""},  // 21
  {I::dissasociate_rx, "Disassociate received", S::info, D::to_device, "#a9cce3", "#FF0000", ""},  // 22
  {I::info, "General Info", S::info, D::na, "", "", ""},  // 200
  {I::error, "General Error", S::error, D::na, "#FF0000", "#000000", ""},  // 201
  {I::warning, "General Warning", S::warning, D::na, "#f4d03f", "#000000", ""},  // 202
};
// clang-format on
constexpr auto table = index_by_id<table_size(rows)>(rows);
}  // namespace bssid

namespace ap_radio {
using I = AP_Radio_Events_ID;
// clang-format off
constexpr Row<I> rows[] = {
  {I::ndp, "RRM NDP Frame", S::info, D::from_device, "#abebc6", "#000000", ""},  // 0
  {I::channel_change, "Channel Change Announcement", S::info, D::from_device, "#d2b4de", "#ffffff", ""},  // 1
  {I::rate_mismatch, "Rate Mismatch across BSSIDs", S::error, D::from_device, "#f5b7b1", "#FF0000", "Data rates are not same across WLANs in same radio. Possible AP defect"},  // 2
};
// clang-format on
constexpr auto table = index_by_id<table_size(rows)>(rows);
}  // namespace ap_radio

}  // namespace

const EventCatalogueEntry* find_event_entry(Client_Events_ID id) {
  return lookup(client::table, static_cast<int>(id));
}

const EventCatalogueEntry* find_event_entry(BSSID_Events_ID id) {
  return lookup(bssid::table, static_cast<int>(id));
}

const EventCatalogueEntry* find_event_entry(AP_Radio_Events_ID id) {
  return lookup(ap_radio::table, static_cast<int>(id));
}

bool inferred_event(Client_Events_ID id) {
  using I = Client_Events_ID;
  switch (id) {
    case I::psk_auth_error:
    case I::eapol_error:
    case I::eapol_4_way_complete:
    case I::traffic_bidirectional:
    case I::psk_no_m1:
    case I::dot1x_no_m1:
    case I::no_auth_response:
    case I::auth_resp_delay:
    case I::high_retries:
    case I::rts_flow_to:
    case I::rts_flow_from:
    case I::error:
      return true;
    default:
      return false;
  }
}

bool inferred_event(BSSID_Events_ID id) { return id == BSSID_Events_ID::error; }

}  // namespace tarnwick
