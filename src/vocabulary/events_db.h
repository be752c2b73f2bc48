#pragma once
// The three fixed event catalogues: for every kind of event a client, a BSSID
// or an AP radio can raise, its name, severity, direction, explanatory text
// and report colours. Constant tables indexed by identifier; identifiers a
// catalogue lacks get fixed fallbacks, never a failure.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vocabulary/event.h"

namespace tarnwick {

// Identifiers 6, 24, 32 and 35 are unused.
enum class Client_Events_ID : int {
  no_frames = 0,
  probing = 1,
  probe_response = 2,
  auth_req = 3,
  auth_resp_suc = 4,
  auth_resp_fail = 5,
  assoc_req = 7,
  assoc_resp_suc = 8,
  assoc_resp_fail = 9,
  reassoc_req = 10,
  reassoc_resp_suc = 11,
  reassoc_resp_fail = 12,
  deauth_tx = 13,
  deauth_rx = 14,
  eap_id_req = 15,
  eap_id_resp = 16,
  eap_sucess = 17,
  eap_failure = 18,
  eap_req = 19,
  eap_resp = 20,
  eap_key_to = 21,
  eap_key_from = 22,
  frame_seq_jump = 23,
  dot11 = 25,
  dissasociate_tx = 26,
  dissasociate_rx = 27,
  eapol_4_way_complete = 28,
  clear_text_frame = 29,
  wrong_ccmp = 30,
  high_retries = 31,
  eap_nak_to = 33,
  eap_nak_from = 34,
  eap_start = 36,
  eap_logoff = 37,
  psk_no_m1 = 38,
  dot1x_no_m1 = 39,
  psk_auth_error = 40,
  eapol_error = 41,
  going_to_sleep = 42,
  going_awake = 43,
  encrypted_before_M4 = 44,
  data_buffered = 45,
  traffic_bidirectional = 46,
  ap_leaked_traffic = 47,
  sleep_cycles = 48,
  sleep_time = 49,
  large_cts = 50,
  auth_resp_delay = 51,
  bss_transition_request = 52,
  bss_transition_response = 53,
  rm_neig_report_request = 54,
  rm_neig_report_response = 55,
  no_auth_response = 56,
  calibration = 57,
  wmm_addts_request = 58,
  wmm_addts_response = 59,
  wmm_deldts = 60,
  buffered_time = 61,
  unprotected_action_from = 62,
  unprotected_action_to = 63,
  protected_action_from = 64,
  protected_action_to = 65,
  action_from = 66,
  action_to = 67,
  ndp_to = 68,
  action_noack_from = 69,
  rts_flow_to = 70,
  rts_flow_from = 71,
  invalid_key_data = 72,
  mlo_request = 73,
  mlo_setup = 74,
  mlo_link_refused = 75,
  mlo_link_unused = 76,
  mlo_link_removed = 77,
  info = 200,
  error = 201,
  warning = 202,
};

// Identifiers 12 and 13 are unused.
enum class BSSID_Events_ID : int {
  first_beacon = 0,
  beacon_loss = 1,
  client_authenticated = 2,
  client_associated = 3,
  malformed_probe = 4,
  malformed_beacon = 5,
  auth_failure = 6,
  assoc_failure = 7,
  assoc_malformed = 8,
  auth_req = 9,
  dissasociate = 10,
  deauth = 11,
  high_cu = 14,
  leaked_traffic = 15,
  first_probe_response = 16,
  beacon_power_variation = 17,
  channel_switch = 18,
  large_cts = 19,
  action_from = 20,
  deauth_rx = 21,
  dissasociate_rx = 22,
  info = 200,
  error = 201,
  warning = 202,
};

enum class AP_Radio_Events_ID : int {
  ndp = 0,
  channel_change = 1,
  rate_mismatch = 2,
};

struct EventCatalogueEntry {
  bool defined = false;  // false for the unused identifiers between entries
  std::string_view text;
  Event_Severity::Code severity = Event_Severity::debug;
  Event_Direction::Code direction = Event_Direction::na;
  // "#" and six hex digits; both empty for an entry shown in a plain cell.
  std::string_view color_bg;
  std::string_view color_fg;
  std::string_view action;  // shown when an event has no info of its own
  bool summary = false;     // client events folded into runs after the frame loop
};

// The look of a report's "Type" cell. The default (no colours, no fill) is the
// plain cell.
struct EventCellFormat {
  static constexpr int solid_fill = 1;

  std::string_view bg_color;
  std::string_view font_color;
  int pattern = 0;

  constexpr bool empty() const { return pattern == 0 && bg_color.empty() && font_color.empty(); }
  friend constexpr bool operator==(const EventCellFormat&, const EventCellFormat&) = default;
};

// "#rrggbb" (either case) as 0xRRGGBB, the form workbook writers take; nullopt otherwise.
constexpr std::optional<std::uint32_t> hex_color_value(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : color.substr(1)) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// The entry of an identifier, or nullptr when the catalogue lacks it. O(1).
const EventCatalogueEntry* find_event_entry(Client_Events_ID id);
const EventCatalogueEntry* find_event_entry(BSSID_Events_ID id);
const EventCatalogueEntry* find_event_entry(AP_Radio_Events_ID id);

// Events the analysis infers from a frame (a handshake error, a flood, a
// state reached) rather than events that are the frame itself.
bool inferred_event(Client_Events_ID id);
bool inferred_event(BSSID_Events_ID id);

template <class IdType>
class EventCatalogue {
 public:
  using Id = IdType;
  // Accessors take the catalogue's own identifiers or the plain codes that
  // events store; identifiers of another catalogue do not convert.
  struct Key {
    constexpr Key(Id value) : id(value) {}                  // NOLINT: implicit by design
    constexpr Key(int code) : id(static_cast<Id>(code)) {}  // NOLINT
    Id id;
  };

  static constexpr std::string_view unknown = "Unknown";

  static const EventCatalogueEntry* find(Key key) { return find_event_entry(key.id); }

  static std::string_view get_text(Key key) {
    const auto* entry = find(key);
    return entry ? entry->text : unknown;
  }
  static std::string_view get_action(Key key) {
    const auto* entry = find(key);
    return entry ? entry->action : std::string_view{};
  }
  // The arrow of the report's direction column.
  static std::string_view get_direction(Key key) {
    const auto* entry = find(key);
    return entry ? Event_Direction::print_direction(entry->direction) : unknown;
  }
  static std::string_view get_direction_string(Key key) {
    const auto* entry = find(key);
    return entry ? Event_Direction::direction_string(entry->direction) : unknown;
  }
  // nullopt stands for "Unknown": it compares unequal to every severity.
  static std::optional<Event_Severity::Code> get_severity(Key key) {
    const auto* entry = find(key);
    return entry ? std::optional(entry->severity) : std::nullopt;
  }
  static std::string_view get_severity_name(Key key) {
    const auto* entry = find(key);
    return entry ? Event_Severity::get_name(entry->severity) : unknown;
  }
  static EventCellFormat get_format(Key key) {
    const auto* entry = find(key);
    if (entry == nullptr || entry->color_bg.empty()) return {};
    return {entry->color_bg, entry->color_fg, EventCellFormat::solid_fill};
  }
  static bool do_summary(Key key) requires std::same_as<Id, Client_Events_ID> {
    const auto* entry = find(key);
    return entry != nullptr && entry->summary;
  }
};

using Client_Events = EventCatalogue<Client_Events_ID>;
using BSSID_Events = EventCatalogue<BSSID_Events_ID>;
using AP_Radio_Events = EventCatalogue<AP_Radio_Events_ID>;

// After the frame loop: each event that stands for several frames says so in
// its info (retransmissions, folded repeats), so every view shows the same.
template <class Catalogue>
void show_event_counts(std::vector<Event>& events) {
  for (Event& event : events) {
    if (event.transmissions() == 1 && event.repeats() == 1) continue;
    const std::string_view shown = event.info().empty() ? Catalogue::get_action(event.event_id()) : event.info();
    event.set_info(event.info_with_counts(shown));
  }
}

}  // namespace tarnwick
