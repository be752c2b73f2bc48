#pragma once
// Roams made in memory, frame by frame: a client joins AP A, exchanges data
// with it, then moves to AP B in one of the ways a client roams. The frames
// are the ones a capture of the exchange holds (authentication, FT Action,
// (re)association, EAP, EAPOL-Key, teardown), with exact times, so a roam's
// start, end and time taken are known to the microsecond.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_test_support.h"
#include "fixtures/capture_builder.h"
#include "records/roam.h"

namespace tarnwick::testing_support::roams {

using fixtures::append_le16;
using fixtures::append_mac;
using fixtures::auth_body;
using fixtures::element;
using fixtures::management_frame;

inline const MacAddress ap_a = ap;
inline const MacAddress ap_b = fixtures::mac("00:11:22:33:44:77");
inline const MacAddress ap_c = fixtures::mac("00:11:22:33:44:99");
inline constexpr int channel_a = 6, channel_b = 11, channel_c = 1;

inline constexpr uint8_t akm_8021x = 1, akm_psk = 2, akm_ft_psk = 4, akm_sae = 8;
inline constexpr uint8_t akm_open = 0;  // no RSN element: an open network
inline constexpr uint16_t auth_open = 0, auth_ft = 2, auth_sae = 3;

// An RSN element: CCMP, one AKM, then the PMKIDs (with their count) when given.
inline Bytes rsn(uint8_t akm, const std::vector<Bytes>& pmkids = {}) {
  fixtures::RsnParams params{.akm = {akm}, .capabilities = 0};
  if (!pmkids.empty()) params.pmkids = pmkids;
  return fixtures::rsn_element(params);
}
inline Bytes pmkid(uint8_t fill) { return Bytes(16, fill); }
// The security elements of a network of that AKM: none when it is open.
inline Bytes security(uint8_t akm) { return akm == akm_open ? Bytes{} : rsn(akm); }

// Mobility Domain and Fast BSS Transition elements (MIC control, MIC,
// ANonce, SNonce, then R1KH-ID and R0KH-ID).
inline Bytes mobility_domain() { return element(54, {0x34, 0x12, 0x01}); }
inline Bytes fast_transition(const MacAddress& r1kh) {
  Bytes body(82, 0x00);
  body.insert(body.end(), {1, 6});
  append_mac(body, r1kh);
  body.insert(body.end(), {3, 4, 'r', '0', 'k', 'h'});
  return element(55, body);
}
inline Bytes ft_elements(const MacAddress& target) {
  return fixtures::concat({rsn(akm_ft_psk, {pmkid(0x42)}), mobility_domain(), fast_transition(target)});
}

inline Bytes beacon(const MacAddress& bssid, int channel, uint8_t akm) {
  const Bytes elements = fixtures::concat({fixtures::ssid_element("lab"), element(1, basic_rates),
                                           element(3, {static_cast<uint8_t>(channel)}), security(akm)});
  return management_frame(8, fixtures::broadcast, bssid, bssid, fixtures::beacon_body(100, elements));
}

inline Bytes auth_to(const MacAddress& bssid, uint16_t algorithm, uint16_t transaction = 1, const Bytes& rest = {}) {
  return management_frame(11, bssid, sta, bssid, auth_body(algorithm, transaction, 0, rest));
}
inline Bytes auth_from(const MacAddress& bssid, uint16_t algorithm, uint16_t transaction = 2, uint16_t status = 0,
                       const Bytes& rest = {}) {
  return management_frame(11, sta, bssid, bssid, auth_body(algorithm, transaction, status, rest));
}
inline Bytes sae_commit() { return fixtures::sae_commit(19, 96); }

// A (re)association request naming "lab" with `security` elements.
inline Bytes assoc_request(const MacAddress& bssid, bool reassoc, const Bytes& security) {
  Bytes body{0x31, 0x04, 0x0a, 0x00};
  if (reassoc) append_mac(body, ap_a);
  body = fixtures::concat({body, fixtures::ssid_element("lab"), element(1, basic_rates), security});
  return management_frame(reassoc ? 2 : 0, bssid, sta, bssid, body);
}
inline Bytes assoc_response(const MacAddress& bssid, bool reassoc, uint16_t status) {
  return management_frame(reassoc ? 3 : 1, sta, bssid, bssid, fixtures::assoc_response_body(status, 1));
}

// Messages 1 to 4 of the 4-way handshake (RSN descriptor, HMAC-SHA1).
inline Bytes key_message(const MacAddress& bssid, int message) {
  static constexpr uint16_t key_info[] = {0, 0x008a, 0x010a, 0x13ca, 0x030a};
  const Bytes key = eapol_key(key_info[message], message == 2 || message == 3 ? Bytes(22, 0x30) : Bytes{});
  return message % 2 == 1 ? downlink_data(0, key, 0, 0, sta, bssid) : uplink_data(0, key, 0, 0, sta, bssid);
}

// EAP from the AP (requests, success) or from the client (responses).
inline Bytes eap_to(const MacAddress& bssid, uint8_t code, std::optional<uint8_t> type = std::nullopt) {
  return downlink_data(0, eap(code, type), 0, 0, sta, bssid);
}
inline Bytes eap_from(const MacAddress& bssid, uint8_t type, const std::string& data = {}) {
  return uplink_data(0, eap(2, type, data), 0, 0, sta, bssid);
}

inline Bytes data_with(const MacAddress& bssid, bool uplink = true) {
  return uplink ? uplink_data(0, ip_payload(), 0, 0, sta, bssid) : downlink_data(0, ip_payload(), 0, 0, sta, bssid);
}

// FT Request through the current AP naming the target, and its Response.
inline Bytes ft_request(const MacAddress& current, const MacAddress& target) {
  Bytes body{6, 1};
  append_mac(body, sta);
  append_mac(body, target);
  return management_frame(13, current, sta, current, fixtures::concat({body, ft_elements(target)}));
}
inline Bytes ft_response(const MacAddress& current, const MacAddress& target, uint16_t status) {
  Bytes body{6, 2};
  append_mac(body, sta);
  append_mac(body, target);
  append_le16(body, status);
  return management_frame(13, sta, current, current, fixtures::concat({body, ft_elements(target)}));
}

inline Bytes deauth_from(const MacAddress& bssid, uint16_t reason) {
  Bytes body;
  append_le16(body, reason);
  return management_frame(12, sta, bssid, bssid, body);
}

// Which frame a roam should start or end at.
enum class Mark { none, start, end };

struct Step {
  double time;
  Bytes frame;
  Mark mark = Mark::none;
};

// The client joins A (open authentication, association, the 4-way
// handshake) at 101 s and exchanges data with it until 110 s: that last
// frame is where a roam starts unless a later step is marked.
inline std::vector<Step> joined_to_a(uint8_t akm) {
  std::vector<Step> steps{{100.0, beacon(ap_a, channel_a, akm)},
                          {100.001, beacon(ap_b, channel_b, akm)},
                          {100.002, beacon(ap_c, channel_c, akm)},
                          {101.000, auth_to(ap_a, auth_open)},
                          {101.001, auth_from(ap_a, auth_open)},
                          {101.002, assoc_request(ap_a, false, security(akm))},
                          {101.003, assoc_response(ap_a, false, 0)}};
  if (akm != akm_open)
    for (int message = 1; message <= 4; ++message) steps.push_back({101.009 + 0.001 * message, key_message(ap_a, message)});
  steps.push_back({105.000, data_with(ap_a, false)});
  steps.push_back({110.000, data_with(ap_a), Mark::start});
  return steps;
}

// Messages of the 4-way handshake 5 ms apart from `first` (message 1's
// time); message 4 is where a roam ends.
inline std::vector<Step> handshake(const MacAddress& bssid, double first, std::vector<int> messages = {1, 2, 3, 4}) {
  std::vector<Step> steps;
  for (int m : messages)
    steps.push_back({first + 0.005 * (m - 1), key_message(bssid, m), m == 4 ? Mark::end : Mark::none});
  return steps;
}

inline std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

struct RoamCase {
  const char* name;
  uint8_t akm;              // announced by the APs, used to join A
  std::vector<Step> roam;   // after the data with A
  RoamMethod method;
  RoamOutcome outcome;
  std::optional<double> taken_ms;
  std::string detail;
};

// One case for each way of roaming, and the ways a roam fails or is lost.
inline std::vector<RoamCase> roam_cases() {
  using enum RoamMethod;
  const Bytes psk_request = rsn(akm_psk);
  std::vector<RoamCase> cases;
  cases.push_back({"FT over the air",
                   akm_ft_psk,
                   {{110.050, auth_to(ap_b, auth_ft, 1, ft_elements(ap_b))},
                    {110.060, auth_from(ap_b, auth_ft, 2, 0, ft_elements(ap_b))},
                    {110.070, assoc_request(ap_b, true, ft_elements(ap_b))},
                    {110.080, assoc_response(ap_b, true, 0), Mark::end},
                    {110.090, data_with(ap_b)}},
                   ft_over_the_air,
                   RoamOutcome::completed,
                   80.0,
                   ""});
  cases.push_back({"FT over the DS: data with A after the FT exchange moves the start",
                   akm_ft_psk,
                   {{110.020, ft_request(ap_a, ap_b)},
                    {110.030, ft_response(ap_a, ap_b, 0)},
                    {110.040, data_with(ap_a, false), Mark::start},
                    {110.100, assoc_request(ap_b, true, ft_elements(ap_b))},
                    {110.112, assoc_response(ap_b, true, 0), Mark::end}},
                   ft_over_the_ds,
                   RoamOutcome::completed,
                   72.0,
                   ""});
  cases.push_back({"PMK caching",
                   akm_8021x,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, rsn(akm_8021x, {pmkid(0x17)}))},
                         {110.070, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.080)),
                   pmk_caching,
                   RoamOutcome::completed,
                   95.0,
                   ""});
  cases.push_back({"Full 802.1X",
                   akm_8021x,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, rsn(akm_8021x))},
                         {110.070, assoc_response(ap_b, true, 0)},
                         {110.080, eap_to(ap_b, 1, 1)},
                         {110.090, eap_from(ap_b, 1, "user")},
                         {110.150, eap_to(ap_b, 1, 25)},
                         {110.200, eap_from(ap_b, 25)},
                         {110.300, eap_to(ap_b, 3)}},
                        handshake(ap_b, 110.310)),
                   full_8021x,
                   RoamOutcome::completed,
                   325.0,
                   ""});
  cases.push_back({"PSK",
                   akm_psk,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, psk_request)},
                         {110.070, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.135)),
                   psk,
                   RoamOutcome::completed,
                   150.0,
                   ""});
  cases.push_back({"SAE",
                   akm_sae,
                   then({{110.050, auth_to(ap_b, auth_sae, 1, sae_commit())},
                         {110.060, auth_from(ap_b, auth_sae, 1, 0, sae_commit())},
                         {110.070, auth_to(ap_b, auth_sae, 2, Bytes(34, 1))},
                         {110.080, auth_from(ap_b, auth_sae, 2, 0, Bytes(34, 1))},
                         {110.090, assoc_request(ap_b, true, rsn(akm_sae))},
                         {110.100, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.125)),
                   sae,
                   RoamOutcome::completed,
                   140.0,
                   ""});
  cases.push_back({"SAE asked for an anti-clogging token first",
                   akm_sae,
                   then({{110.050, auth_to(ap_b, auth_sae, 1, sae_commit())},
                         {110.055, auth_from(ap_b, auth_sae, 1, 76, Bytes(34, 7))},
                         {110.060, auth_to(ap_b, auth_sae, 1, sae_commit())},
                         {110.065, auth_from(ap_b, auth_sae, 1, 0, sae_commit())},
                         {110.070, auth_to(ap_b, auth_sae, 2, Bytes(34, 1))},
                         {110.080, auth_from(ap_b, auth_sae, 2, 0, Bytes(34, 1))},
                         {110.090, assoc_request(ap_b, true, rsn(akm_sae))},
                         {110.100, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.125)),
                   sae,
                   RoamOutcome::completed,
                   140.0,
                   ""});
  cases.push_back({"failed FT: reassociation refused with status 53",
                   akm_ft_psk,
                   {{110.050, auth_to(ap_b, auth_ft, 1, ft_elements(ap_b))},
                    {110.060, auth_from(ap_b, auth_ft, 2, 0, ft_elements(ap_b))},
                    {110.070, assoc_request(ap_b, true, ft_elements(ap_b))},
                    {110.080, assoc_response(ap_b, true, 53)}},
                   ft_over_the_air,
                   RoamOutcome::failed,
                   std::nullopt,
                   "Status 53: " + std::string(get_status_code(53))});
  cases.push_back({"failed FT over the DS: FT Response with status 53",
                   akm_ft_psk,
                   {{110.020, ft_request(ap_a, ap_b), Mark::start}, {110.030, ft_response(ap_a, ap_b, 53)}},
                   ft_over_the_ds,
                   RoamOutcome::failed,
                   std::nullopt,
                   "Status 53: " + std::string(get_status_code(53))});
  cases.push_back({"Open network: data flows from the reassociation response",
                   akm_open,
                   {{110.050, auth_to(ap_b, auth_open)},
                    {110.051, auth_from(ap_b, auth_open)},
                    {110.060, assoc_request(ap_b, true, {})},
                    {110.070, assoc_response(ap_b, true, 0), Mark::end}},
                   open,
                   RoamOutcome::completed,
                   70.0,
                   ""});
  cases.push_back({"Open network: reassociation refused",
                   akm_open,
                   {{110.060, assoc_request(ap_b, true, {})}, {110.070, assoc_response(ap_b, true, 17)}},
                   open,
                   RoamOutcome::failed,
                   std::nullopt,
                   "Status 17: " + std::string(get_status_code(17))});
  cases.push_back({"authentication refused",
                   akm_psk,
                   {{110.050, auth_to(ap_b, auth_open)}, {110.051, auth_from(ap_b, auth_open, 2, 17)}},
                   unknown,
                   RoamOutcome::failed,
                   std::nullopt,
                   "Status 17: " + std::string(get_status_code(17))});
  cases.push_back({"deauthenticated during the handshake",
                   akm_psk,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, psk_request)},
                         {110.070, assoc_response(ap_b, true, 0)}},
                        then(handshake(ap_b, 110.080, {1, 2}), {{111.080, deauth_from(ap_b, 15)}})),
                   psk,
                   RoamOutcome::failed,
                   std::nullopt,
                   "Deauthentication reason 15: " + std::string(get_reason_code(15))});
  cases.push_back({"EAP failure",
                   akm_8021x,
                   {{110.050, auth_to(ap_b, auth_open)},
                    {110.051, auth_from(ap_b, auth_open)},
                    {110.060, assoc_request(ap_b, true, rsn(akm_8021x))},
                    {110.070, assoc_response(ap_b, true, 0)},
                    {110.080, eap_to(ap_b, 1, 1)},
                    {110.090, eap_from(ap_b, 1, "user")},
                    {110.300, eap_to(ap_b, 4)}},
                   full_8021x,
                   RoamOutcome::failed,
                   std::nullopt,
                   "EAP failure"});
  cases.push_back({"handshake lost: M3 and M4 without M1 and M2",
                   akm_psk,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, psk_request)},
                         {110.070, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.080, {3, 4})),
                   psk,
                   RoamOutcome::unknown,
                   std::nullopt,
                   "4-way handshake messages not captured: M1, M2"});
  cases.push_back({"capture ends before message 4",
                   akm_psk,
                   then({{110.050, auth_to(ap_b, auth_open)},
                         {110.051, auth_from(ap_b, auth_open)},
                         {110.060, assoc_request(ap_b, true, psk_request)},
                         {110.070, assoc_response(ap_b, true, 0)}},
                        handshake(ap_b, 110.080, {1, 2, 3})),
                   psk,
                   RoamOutcome::unknown,
                   std::nullopt,
                   "Reassociated, message 4 of the 4-way handshake not captured"});
  return cases;
}

}  // namespace tarnwick::testing_support::roams
