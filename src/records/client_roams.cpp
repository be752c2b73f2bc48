// Client record: its roams. The joining, 802.1X, action and teardown paths
// report their steps here; a roam opens with the first frame towards a new
// BSSID and closes when data can flow again (the FT reassociation success,
// message 4 of the 4-way handshake otherwise), when the new BSSID turns it
// down, or as unknown when the next roam begins or the capture ends first.
//
// How it was done, from the steps seen:
//   FT over the air   authentication with the FT algorithm to the new BSSID;
//   FT over the DS    an FT Request naming the new BSSID through the old one,
//                     or a reassociation carrying a Fast BSS Transition
//                     element without an FT authentication;
//   SAE               authentication with the SAE algorithm;
//   Full 802.1X       an EAP exchange with the new BSSID;
//   PSK               a PSK AKM selected in the request, without EAP;
//   PMK caching       a PMKID in the request, without EAP.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"
#include "records/roam_tracker.h"
#include "vocabulary/constants.h"

namespace tarnwick {

std::string_view roam_method_name(RoamMethod method) {
  switch (method) {
    case RoamMethod::ft_over_the_air: return "FT over the air";
    case RoamMethod::ft_over_the_ds: return "FT over the DS";
    case RoamMethod::pmk_caching: return "PMK caching";
    case RoamMethod::sae: return "SAE";
    case RoamMethod::full_8021x: return "Full 802.1X";
    case RoamMethod::psk: return "PSK";
    case RoamMethod::open: return "Open";
    case RoamMethod::unknown: break;
  }
  return "Unknown";
}

std::string_view roam_outcome_name(RoamOutcome outcome) {
  switch (outcome) {
    case RoamOutcome::completed: return "Completed";
    case RoamOutcome::failed: return "Failed";
    case RoamOutcome::unknown: break;
  }
  return "Unknown";
}

namespace {

// FT Action frames (category Fast BSS Transition): Category, Action, STA
// Address, Target AP Address, then a Status Code in a Response.
constexpr uint8_t action_category_ft = 6;
constexpr uint8_t ft_action_request = 1;
constexpr uint8_t ft_action_response = 2;
constexpr size_t ft_action_target_offset = 8;
constexpr size_t ft_action_status_offset = 14;

constexpr uint16_t status_anti_clogging_token_required = 76;

bool is_fils(std::optional<uint16_t> algorithm) {
  return algorithm == dot11_auth_fils || algorithm == dot11_auth_fils_pfs || algorithm == dot11_auth_fils_public;
}

RoamMethod method_of(const RoamSteps& steps) {
  if (steps.auth_algorithm == dot11_auth_ft) return RoamMethod::ft_over_the_air;
  if (steps.ft_action || steps.fast_transition) return RoamMethod::ft_over_the_ds;
  if (steps.auth_algorithm == dot11_auth_sae) return RoamMethod::sae;
  if (is_fils(steps.auth_algorithm)) return RoamMethod::unknown;
  if (steps.eap) return RoamMethod::full_8021x;
  if (steps.psk) return RoamMethod::psk;
  if (steps.pmkid) return RoamMethod::pmk_caching;
  // A request without an RSN or WPA element after Open System (or no
  // authentication seen): the network is open.
  if (steps.request_sent && !steps.rsn && steps.auth_algorithm.value_or(dot11_auth_open) == dot11_auth_open)
    return RoamMethod::open;
  return RoamMethod::unknown;
}

// Data flows from the (re)association response on: no 4-way handshake
// follows a fast transition, a FILS authentication or an open network.
bool ends_at_association(const RoamSteps& steps) {
  return method_of(steps) == RoamMethod::ft_over_the_air || method_of(steps) == RoamMethod::ft_over_the_ds ||
         is_fils(steps.auth_algorithm) || (steps.request_sent && !steps.rsn);
}

void describe_bssid(const RecordContext& context, const MacAddress& mac, std::string& ssid, int& channel) {
  const BSSID* record = context.find_bssid(mac);
  if (!record) return;
  ssid = record->ssid;
  if (record->channel && *record->channel != 0) channel = *record->channel;
}

// The roam under way when it goes to the context frame's BSSID.
Roam* open_roam_here(Client& client) {
  const RoamTracker& tracker = client.roam_tracker;
  if (!tracker.open) return nullptr;
  Roam& roam = client.roams[*tracker.open];
  return client.parent->frame.bssid == roam.to_bssid ? &roam : nullptr;
}

// Closes the roam under way; a completed one ends at the context's frame.
void close_roam(Client& client, RoamOutcome outcome, std::string detail = {}) {
  RoamTracker& tracker = client.roam_tracker;
  Roam& roam = client.roams[*tracker.open];
  roam.method = method_of(tracker.steps);
  roam.outcome = outcome;
  roam.detail = std::move(detail);
  if (outcome == RoamOutcome::completed) {
    roam.end_time = client.parent->frame.time;
    roam.end_frame = static_cast<int64_t>(client.parent->frame.number);
  }
  tracker.open.reset();
  tracker.steps = {};
}

// Closes a roam whose end the capture does not show.
void close_lost_roam(Client& client) {
  const RoamSteps& steps = client.roam_tracker.steps;
  std::string detail = steps.associated     ? "Reassociated, message 4 of the 4-way handshake not captured"
                       : steps.request_sent ? "No reassociation response captured"
                                            : "No reassociation captured";
  close_roam(client, RoamOutcome::unknown, std::move(detail));
}

std::string status_detail(uint16_t status) { return fmt::format("Status {}: {}", status, get_status_code(status)); }

// The roam a frame towards `target` belongs to: the one under way to it, or
// a new one when the client moves there from another BSSID. Null when the
// frame is no roam (the client's first association, or its own BSSID).
Roam* roam_towards(Client& client, const MacAddress& target) {
  RoamTracker& tracker = client.roam_tracker;
  if (tracker.open) {
    Roam& roam = client.roams[*tracker.open];
    if (roam.to_bssid == target) return &roam;
    close_lost_roam(client);
  }
  if (!tracker.serving || *tracker.serving == target) return nullptr;
  // Moving between the links of one AP MLD is no roam.
  if (same_ap_mld(*client.parent, *tracker.serving, target)) return nullptr;

  const RecordContext& context = *client.parent;
  Roam roam;
  roam.start_time = tracker.exchanged ? tracker.last_time : context.frame.time;
  roam.start_frame = static_cast<int64_t>(tracker.exchanged ? tracker.last_frame : context.frame.number);
  roam.from_bssid = tracker.serving;
  roam.to_bssid = target;
  describe_bssid(context, *tracker.serving, roam.from_ssid, roam.from_channel);
  describe_bssid(context, target, roam.to_ssid, roam.to_channel);
  client.roams.push_back(std::move(roam));
  tracker.open = client.roams.size() - 1;
  tracker.steps = {};
  return &client.roams.back();
}

// Becoming associated with the context frame's BSSID.
void associated_here(RoamTracker& tracker, const FrameContext& frame) {
  tracker.serving = frame.bssid;
  tracker.exchanged = true;
  tracker.last_time = frame.time;
  tracker.last_frame = frame.number;
}

}  // namespace

void roam_auth_request(Client& client, uint16_t algorithm) {
  const std::optional<MacAddress>& bssid = client.parent->frame.bssid;
  if (!bssid || !roam_towards(client, *bssid)) return;
  client.roam_tracker.steps.auth_algorithm = algorithm;
}

void roam_auth_failed(Client& client, uint16_t status) {
  // An SAE commit answered with a request for an anti-clogging token goes on.
  if (status == status_anti_clogging_token_required || !open_roam_here(client)) return;
  close_roam(client, RoamOutcome::failed, status_detail(status));
}

void roam_assoc_request(Client& client, const RoamRequest& request) {
  const std::optional<MacAddress>& bssid = client.parent->frame.bssid;
  if (!bssid) return;
  Roam* roam = roam_towards(client, *bssid);
  if (!roam) return;
  RoamTracker& tracker = client.roam_tracker;
  RoamSteps& steps = tracker.steps;
  // Frames still exchanged with the old BSSID after the authentication (or
  // the FT Request) move the start: data stopped at the last of them.
  if (!steps.request_sent && tracker.exchanged && roam->from_bssid == tracker.serving &&
      static_cast<int64_t>(tracker.last_frame) > roam->start_frame) {
    roam->start_time = tracker.last_time;
    roam->start_frame = static_cast<int64_t>(tracker.last_frame);
  }
  steps.request_sent = true;
  steps.rsn = request.rsn;
  steps.pmkid = request.pmkid;
  steps.fast_transition = request.fast_transition;
  steps.psk = request.psk;
}

void roam_assoc_response(Client& client, uint16_t status) {
  RoamTracker& tracker = client.roam_tracker;
  const FrameContext& frame = client.parent->frame;
  if (!frame.bssid) return;
  const bool roaming_here = open_roam_here(client) != nullptr;
  if (status != status_success) {
    if (roaming_here) close_roam(client, RoamOutcome::failed, status_detail(status));
    return;
  }
  associated_here(tracker, frame);
  if (!roaming_here) return;
  tracker.steps.associated = true;
  if (ends_at_association(tracker.steps)) close_roam(client, RoamOutcome::completed);
}

void roam_action(Client& client, const Dot11Frame& frame, bool to_client) {
  RoamTracker& tracker = client.roam_tracker;
  tracker.note_exchange(client.parent->frame);
  if (frame.is_protected()) return;
  const ByteReader body(frame.body());
  if (body.opt_u8(0) != action_category_ft) return;
  const std::optional<uint8_t> action = body.opt_u8(1);
  const auto target_octets = body.slice(ft_action_target_offset, 6);
  if (!action || !target_octets) return;
  MacAddress target;
  std::copy(target_octets->begin(), target_octets->end(), target.octets.begin());

  if (!to_client && *action == ft_action_request) {
    if (roam_towards(client, target)) client.roam_tracker.steps.ft_action = true;
  } else if (to_client && *action == ft_action_response) {
    const std::optional<uint16_t> status = body.opt_le16(ft_action_status_offset);
    if (!status || *status == status_success || !tracker.open) return;
    if (client.roams[*tracker.open].to_bssid != target) return;
    close_roam(client, RoamOutcome::failed, status_detail(*status));
  }
}

void roam_eap(Client& client, bool failure) {
  if (!open_roam_here(client)) return;
  client.roam_tracker.steps.eap = true;
  if (failure) close_roam(client, RoamOutcome::failed, "EAP failure");
}

void roam_key_message(Client& client, int message) {
  if (message < 1 || message > 4 || !open_roam_here(client)) return;
  RoamSteps& steps = client.roam_tracker.steps;
  steps.key_messages |= static_cast<uint8_t>(1u << message);
  if (message != 4) return;
  std::string lost;
  for (int m = 1; m <= 3; ++m)
    if (!(steps.key_messages & (1u << m))) lost += fmt::format("{}M{}", lost.empty() ? "" : ", ", m);
  if (lost.empty())
    close_roam(client, RoamOutcome::completed);
  else
    close_roam(client, RoamOutcome::unknown, fmt::format("4-way handshake messages not captured: {}", lost));
}

void roam_teardown(Client& client, bool deauthentication, std::optional<uint16_t> reason) {
  if (!open_roam_here(client)) return;
  const std::string_view kind = deauthentication ? "Deauthentication" : "Disassociation";
  std::string detail = reason ? fmt::format("{} reason {}: {}", kind, *reason, get_reason_code(*reason))
                              : fmt::format("{} (protected, reason not readable)", kind);
  close_roam(client, RoamOutcome::failed, std::move(detail));
}

void finish_roams(Client& client) {
  if (client.roam_tracker.open) close_lost_roam(client);
  const RecordContext& context = *client.parent;
  for (Roam& roam : client.roams) {
    if (roam.from_bssid) describe_bssid(context, *roam.from_bssid, roam.from_ssid, roam.from_channel);
    describe_bssid(context, roam.to_bssid, roam.to_ssid, roam.to_channel);
    if (roam.from_bssid) roam.from_mld = ap_mld_of(context, *roam.from_bssid);
    roam.to_mld = ap_mld_of(context, roam.to_bssid);
  }
}

}  // namespace tarnwick
