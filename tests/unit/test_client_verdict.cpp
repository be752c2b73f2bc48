// Join verdicts: how much of a client's traffic the capture missed (sequence
// gaps), and the outcome and cause of each join attempt read from a timeline,
// both from crafted timelines (one attempt per cause) and from handshakes
// played through the client's frame path, with frames dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data_test_support.h"
#include "records/client_verdict.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using ID = Client_Events_ID;

namespace {

TEST(SequenceTracker, CountsGapsButNotRetriesWrapsOrRestarts) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, uint16_t>> frames;  // stream, sequence number
    uint32_t seen, missed;
  };
  const Case cases[] = {
      {"consecutive", {{0, 10}, {0, 11}, {0, 12}}, 3, 0},
      {"a retransmission repeats its number", {{0, 10}, {0, 10}, {0, 11}}, 2, 0},
      {"two frames missed", {{0, 10}, {0, 13}}, 2, 2},
      {"across the wrap at 4096", {{0, 4094}, {0, 4095}, {0, 1}}, 3, 1},
      {"an older frame late", {{0, 10}, {0, 12}, {0, 11}}, 2, 1},
      {"a jump past the window is a restart", {{0, 10}, {0, 900}, {0, 901}}, 3, 0},
      {"so is a jump back to a low number", {{0, 735}, {0, 736}, {0, 1}, {0, 3}}, 4, 1},
      {"streams count apart", {{0, 10}, {1, 500}, {0, 11}, {1, 501}}, 4, 0},
      {"the AP's streams to the client too",
       {{SequenceTracker::to_client_first, 7}, {SequenceTracker::to_client_first, 9}}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceTracker tracker;
    for (const auto& [stream, seq] : c.frames) tracker.note(stream, seq);
    EXPECT_EQ(tracker.total().seen, c.seen);
    EXPECT_EQ(tracker.total().missed, c.missed);
  }
}

// A timeline step: kind, text, frame number (the time is frame / 100 s) and
// the mark its handler sets.
struct Step {
  ID id;
  std::string info;
  int64_t frame;
  int transmissions = 1;
  EventMark mark = {};
};

double time_of(int64_t frame) { return 1000.0 + static_cast<double>(frame) / 100; }

std::vector<Event> timeline(const std::vector<Step>& steps) {
  std::vector<Event> events;
  for (const Step& s : steps) {
    events.emplace_back(FrameNumber(s.frame), EventTime(time_of(s.frame)), EventBssid(), static_cast<int>(s.id),
                        SignalLevel(), s.info);
    events.back().set_mark(s.mark);
    for (int i = 1; i < s.transmissions; ++i) events.back().add_transmission();
  }
  return events;
}

using MK = EventMark::Kind;
using Side = EventMark::Side;
constexpr uint8_t open_system = 0, shared_key = 1, sae_algorithm = 3;

Step auth_request(int64_t frame, uint8_t algorithm = open_system, uint8_t transaction = 1) {
  return {ID::auth_req, "Open System", frame, 1,
          {.kind = MK::auth_request, .side = Side::client, .message = transaction, .algorithm = algorithm}};
}
Step auth_response(int64_t frame, uint16_t status = 0, uint8_t algorithm = open_system, uint8_t transaction = 2) {
  return {status == 0 ? ID::auth_resp_suc : ID::auth_resp_fail, "Open System", frame, 1,
          {.kind = MK::auth_response, .side = Side::ap, .message = transaction, .algorithm = algorithm,
           .has_code = true, .code = status}};
}
Step assoc_request(int64_t frame, EventMark::Network network = EventMark::Network::rsn) {
  return {ID::assoc_req, "Type: PSK . To SSID:lab", frame, 1,
          {.kind = MK::assoc_request, .side = Side::client, .network = network}};
}
Step assoc_response(int64_t frame, uint16_t status = 0) {
  return {status == 0 ? ID::assoc_resp_suc : ID::assoc_resp_fail, "Client Associated", frame, 1,
          {.kind = MK::assoc_response, .side = Side::ap, .has_code = true, .code = status}};
}
const Step auth = auth_request(1);
const Step auth_ok = auth_response(2);
const Step assoc = assoc_request(3);
const Step assoc_ok = assoc_response(4);
Step m(int n, int64_t frame, int transmissions = 1) {
  return {n % 2 ? ID::eap_key_to : ID::eap_key_from, "EAPoL M" + std::to_string(n), frame, transmissions,
          {.kind = MK::key_message, .side = n % 2 ? Side::ap : Side::client, .message = static_cast<uint8_t>(n)}};
}
Step teardown(int64_t frame, Side side, std::optional<uint16_t> reason, bool deauthentication = true) {
  return {side == Side::client ? ID::dissasociate_tx : ID::warning, "", frame, 1,
          {.kind = deauthentication ? MK::deauthentication : MK::disassociation, .side = side,
           .has_code = reason.has_value(), .code = reason.value_or(0)}};
}
Step deauth_by_ap(int reason, int64_t frame) { return teardown(frame, Side::ap, static_cast<uint16_t>(reason)); }
Step data_both_ways(int64_t frame) {
  return {ID::traffic_bidirectional, "", frame, 1, {.kind = MK::data_both_ways}};
}
Step key_in_use(int64_t frame) {
  return {ID::info, "M4 not captured: client sends encrypted data after M3", frame, 1, {.kind = MK::key_in_use}};
}
Step plain(ID id, int64_t frame, std::string info = {}) { return {id, std::move(info), frame}; }

// A case: the frames, when the capture ends after the last of them, and what
// the last attempt must read.
struct VerdictCase {
  const char* name;
  std::vector<Step> steps;
  VerdictCause cause;
  VerdictConfidence confidence;
  int64_t first, last;          // frames of the display filter
  double runs_on_seconds = 10;  // the capture's end after the last step
};

ClientVerdict decide(const std::vector<Step>& steps, double runs_on_seconds, const std::vector<SequenceMark>& marks = {},
                     const SequenceCount& total = {}) {
  return decide_client_verdict(timeline(steps), marks, total, time_of(steps.back().frame) + runs_on_seconds);
}

void expect_last(const VerdictCase& c) {
  SCOPED_TRACE(c.name);
  const ClientVerdict v = decide(c.steps, c.runs_on_seconds);
  ASSERT_FALSE(v.attempts.empty());
  EXPECT_EQ(verdict_cause_name(v.last.cause), verdict_cause_name(c.cause)) << v.last.text;
  EXPECT_EQ(verdict_confidence_name(v.last.confidence), verdict_confidence_name(c.confidence)) << v.last.text;
  EXPECT_EQ(v.last.first_frame, c.first) << v.last.text;
  EXPECT_EQ(v.last.last_frame, c.last) << v.last.text;
}

using C = VerdictCause;
using K = VerdictConfidence;

TEST(ClientVerdict, EachCauseFromItsFrames) {
  const Step complete{ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)", 8};
  const Step data = data_both_ways(9);
  const Step sae_commit = auth_request(1, sae_algorithm, 1);
  const VerdictCase cases[] = {
      {"joined", {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7), m(4, 8), complete, data},
       C::joined, K::high, 1, 9},
      {"M1 repeated, never an M2",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(1, 6), m(1, 7), deauth_by_ap(15, 8)},
       C::m1_unanswered, K::high, 1, 8},
      {"new M1s answer each M2, then the AP gives up: wrong passphrase",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(1, 7), m(2, 8), m(1, 9), m(2, 10), deauth_by_ap(15, 11)},
       C::wrong_passphrase_likely, K::high, 1, 11},
      {"one new M1 after M2, no telling deauthentication",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(1, 7)},
       C::wrong_passphrase_likely, K::medium, 1, 7},
      {"M2 and the capture ends", {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6)},
       C::join_not_finished, K::low, 1, 6},
      {"M3 retried without M4", {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7, 3)},
       C::m3_unanswered, K::high, 1, 7},
      {"M3 once, then the client leaves",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7), teardown(8, Side::client, 3)},
       C::handshake_broken_by_teardown, K::medium, 1, 8},
      {"M4 alone", {m(4, 20), {ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)", 20}},
       C::joined_handshake_not_captured, K::medium, 20, 20},
      {"M4 not captured, the client uses its key",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7), key_in_use(8)},
       C::joined, K::medium, 1, 8},
      {"SAE group refused", {sae_commit, auth_response(2, 77, sae_algorithm, 1)}, C::sae_commit_refused, K::high, 1, 2},
      {"SAE anti-clogging token, then success",
       {sae_commit, auth_response(2, 76, sae_algorithm, 1), auth_request(3, sae_algorithm, 1),
        auth_response(4, 0, sae_algorithm, 1), auth_request(5, sae_algorithm, 2), auth_response(6, 0, sae_algorithm, 2),
        assoc_request(7), assoc_response(8), data},
       C::joined, K::high, 1, 9},
      {"SAE confirm never sent",
       {sae_commit, auth_response(2, 0, sae_algorithm, 1), auth_request(3, sae_algorithm, 1),
        auth_response(4, 0, sae_algorithm, 1)},
       C::sae_password_mismatch_likely, K::medium, 1, 4},
      {"EAP Failure after TLS",
       {auth, auth_ok, assoc, assoc_ok, plain(ID::eap_id_req, 5), plain(ID::eap_id_resp, 6), plain(ID::eap_req, 7, "TLS"),
        plain(ID::eap_resp, 8, "TLS"), plain(ID::eap_failure, 9)},
       C::eap_failure, K::high, 1, 9},
      {"EAP method refused",
       {auth, auth_ok, assoc, assoc_ok, plain(ID::eap_req, 5, "PEAP"), plain(ID::eap_nak_from, 6)},
       C::eap_method_refused, K::high, 1, 6},
      {"EAP request unanswered",
       {auth, auth_ok, assoc, assoc_ok, plain(ID::eap_id_req, 5), plain(ID::eap_id_req, 6), deauth_by_ap(23, 7)},
       C::eap_no_answer, K::medium, 1, 7},
      {"EAP exchange stops", {auth, auth_ok, assoc, assoc_ok, plain(ID::eap_req, 5, "TLS"), plain(ID::eap_resp, 6, "TLS")},
       C::eap_timeout, K::medium, 1, 6},
      {"authentication refused", {auth, auth_response(2, 1)}, C::auth_refused, K::high, 1, 2},
      {"association refused", {auth, auth_ok, assoc, assoc_response(4, 17)}, C::assoc_refused, K::high, 1, 4},
      {"no answer to authentication", {auth, auth_request(2), auth_request(3)}, C::no_answer_from_ap, K::medium, 1, 3},
      {"torn down before the handshake", {auth, auth_ok, assoc, assoc_ok, deauth_by_ap(1, 5)},
       C::torn_down_during_join, K::high, 1, 5},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// A cause that rests on an answer not coming holds only when the capture
// gave the answer time to come.
TEST(ClientVerdict, AbsenceNeedsTime) {
  const std::vector<Step> m3_last = {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7, 2)};
  std::vector<Step> m3_then_probe = m3_last;
  m3_then_probe.push_back(plain(ID::probing, 8, "SSID:lab"));
  const std::vector<Step> m1_twice = {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(1, 6)};
  const std::vector<Step> auth_unanswered = {auth, auth_request(2)};
  const std::vector<Step> eap_waiting = {auth, auth_ok, assoc, assoc_ok, plain(ID::eap_id_req, 5), plain(ID::eap_id_req, 6)};
  const std::vector<Step> sae_waiting = {auth_request(1, sae_algorithm, 1), auth_response(2, 0, sae_algorithm, 1),
                                         auth_request(3, sae_algorithm, 2)};
  const VerdictCase cases[] = {
      {"M3 is the capture's last frame", m3_last, C::join_not_finished, K::low, 1, 7, 0},
      {"the capture runs 0.5 s past M3", m3_last, C::join_not_finished, K::low, 1, 7, 0.5},
      {"the capture runs 2 s past M3", m3_last, C::m3_unanswered, K::high, 1, 7, 2},
      {"the client is heard again after M3", m3_then_probe, C::m3_unanswered, K::high, 1, 7, 0},
      {"M1 twice, the capture ends", m1_twice, C::join_not_finished, K::low, 1, 6, 0.2},
      {"M1 twice, the capture runs on", m1_twice, C::m1_unanswered, K::high, 1, 6, 1.5},
      {"authentication unanswered for 50 ms", auth_unanswered, C::join_not_finished, K::low, 1, 2, 0.05},
      {"authentication unanswered for 500 ms", auth_unanswered, C::no_answer_from_ap, K::medium, 1, 2, 0.5},
      {"authentication sent again and again for 300 ms, the capture ends",
       {auth_request(1), auth_request(11), plain(ID::no_auth_response, 11), auth_request(21), auth_request(31)},
       C::no_answer_from_ap, K::medium, 1, 31, 0},
      {"EAP request unanswered for 2 s", eap_waiting, C::join_not_finished, K::low, 1, 6, 2},
      {"EAP request unanswered for 6 s", eap_waiting, C::eap_no_answer, K::medium, 1, 6, 6},
      {"SAE confirm unanswered for 0.3 s", sae_waiting, C::join_not_finished, K::low, 1, 3, 0.3},
      {"SAE confirm unanswered for 3 s", sae_waiting, C::sae_password_mismatch_likely, K::medium, 1, 3, 3},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// Protected frames after M1 or M3 show the pairwise key installed.
TEST(ClientVerdict, ProtectedFramesProveTheKey) {
  const VerdictCase cases[] = {
      {"M1, then a protected action frame from the client",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), plain(ID::protected_action_from, 9)},
       C::joined_handshake_not_captured, K::medium, 1, 9},
      {"M1 twice, then a protected action frame to the client",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(1, 6), plain(ID::protected_action_to, 7)},
       C::joined_handshake_not_captured, K::medium, 1, 7},
      {"M3 retried, then protected data under the new key",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7, 2), key_in_use(8)}, C::joined, K::medium, 1, 8},
      {"a protected action frame before any handshake proves nothing",
       {auth, auth_ok, assoc, assoc_ok, plain(ID::protected_action_from, 5), m(1, 6), m(1, 7)},
       C::m1_unanswered, K::high, 1, 7},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// Networks without a 4-way handshake join at association (open, WEP) or at
// EAP Success (802.1X without RSN).
TEST(ClientVerdict, NetworksWithoutAHandshake) {
  const Step open_assoc = assoc_request(3, EventMark::Network::no_rsn);
  const VerdictCase cases[] = {
      {"open: association accepted", {auth, auth_ok, open_assoc, assoc_ok}, C::joined, K::medium, 1, 4},
      {"open: association accepted, data both ways", {auth, auth_ok, open_assoc, assoc_ok, data_both_ways(6)},
       C::joined, K::high, 1, 6},
      {"WEP shared key: challenge, answer, success, association",
       {auth_request(1, shared_key, 1), auth_response(2, 0, shared_key, 2), auth_request(3, shared_key, 3),
        auth_response(4, 0, shared_key, 4), open_assoc, assoc_response(6)},
       C::joined, K::medium, 1, 6},
      {"WEP shared key: the challenge answered, no result",
       {auth_request(1, shared_key, 1), auth_response(2, 0, shared_key, 2), auth_request(3, shared_key, 3)},
       C::no_answer_from_ap, K::medium, 1, 3},
      {"802.1X without RSN: EAP Success",
       {auth, auth_ok, open_assoc, assoc_ok, plain(ID::eap_id_req, 5), plain(ID::eap_id_resp, 6),
        plain(ID::eap_sucess, 7)},
       C::joined, K::medium, 1, 7},
      {"802.1X without RSN: no EAP Success",
       {auth, auth_ok, open_assoc, assoc_ok, plain(ID::eap_id_req, 5), plain(ID::eap_id_resp, 6),
        plain(ID::eap_req, 7, "PEAP"), plain(ID::eap_resp, 8, "PEAP")},
       C::eap_timeout, K::medium, 1, 8},
      {"an RSN association alone is no join", {auth, auth_ok, assoc, assoc_ok}, C::join_not_finished, K::low, 1, 4},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// The cause, not its consequence: the AP's teardown after a handshake it
// waited for in vain, a teardown answering a request, a broadcast teardown
// the handshake goes on through.
TEST(ClientVerdict, CauseThenConsequence) {
  const VerdictCase cases[] = {
      {"M1 once, then deauthentication reason 15", {auth, auth_ok, assoc, assoc_ok, m(1, 5), deauth_by_ap(15, 6)},
       C::m1_unanswered, K::high, 1, 6},
      {"M3 once, then deauthentication reason 15",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7), deauth_by_ap(15, 8)}, C::m3_unanswered, K::high, 1, 8},
      {"M1 once, then deauthentication reason 1", {auth, auth_ok, assoc, assoc_ok, m(1, 5), deauth_by_ap(1, 6)},
       C::handshake_broken_by_teardown, K::medium, 1, 6},
      {"authentication request answered by a deauthentication", {auth, deauth_by_ap(6, 2)},
       C::torn_down_during_join, K::high, 1, 2},
      {"association request answered by a disassociation",
       {auth, auth_ok, assoc, teardown(4, Side::ap, 17, false)}, C::torn_down_during_join, K::high, 1, 4},
      {"broadcast teardowns while the handshake goes on",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), teardown(6, Side::group, 7), m(2, 7), teardown(8, Side::group, 7),
        m(3, 9), m(4, 10), data_both_ways(11)},
       C::joined, K::high, 1, 11},
      {"a spoofed deauthentication while the handshake goes on",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), deauth_by_ap(7, 6), m(2, 7), m(3, 8), m(4, 9), data_both_ways(10)},
       C::joined, K::high, 1, 10},
      {"a broadcast teardown after M1 and nothing more",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), teardown(6, Side::group, 7)}, C::handshake_broken_by_teardown,
       K::medium, 1, 5},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// The AP's answers decide attempts whose client frames were not captured.
TEST(ClientVerdict, TheApsSideCounts) {
  const VerdictCase cases[] = {
      {"authentication and association accepted, the client unheard", {auth_ok, assoc_ok}, C::joined, K::low, 2, 4},
      {"the AP's answers, then data both ways", {auth_ok, assoc_ok, m(1, 5), m(3, 7), data_both_ways(9)}, C::joined,
       K::medium, 2, 9},
      {"an association refusal alone", {assoc_response(4, 17)}, C::assoc_refused, K::high, 4, 4},
      {"M1 repeated, the client never heard", {m(1, 5), m(1, 6), m(1, 7)}, C::not_decidable, K::low, 5, 7},
  };
  for (const VerdictCase& c : cases) expect_last(c);
}

// Attempts are what the frames show: a WPS registration of its own, a new
// request after a silence.
TEST(ClientVerdict, AttemptsAsTheFramesShowThem) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<VerdictCause> causes;
    std::optional<double> join_ms;
  };
  const Step wps_done{ID::info, "WPS registration complete", 30, 1, {.kind = MK::wps_complete}};
  const Case cases[] = {
      {"a WPS registration, then the join with its credentials",
       {auth_request(1), auth_response(2), assoc_request(3, EventMark::Network::no_rsn), assoc_response(4),
        plain(ID::eap_id_req, 5), plain(ID::eap_id_resp, 6), plain(ID::eap_req, 7, "WPS M1"),
        plain(ID::eap_resp, 8, "WPS M2"), wps_done, auth_request(100), auth_response(101), assoc_request(102),
        assoc_response(103), m(1, 104), m(2, 105), m(3, 106), m(4, 107), data_both_ways(110)},
       {C::wps_registration_complete, C::joined},
       100.0},
      {"requests unanswered, a silence, then a join",
       {auth_request(1), auth_request(2), auth_request(3), auth_request(1000), auth_response(1001),
        assoc_request(1002, EventMark::Network::no_rsn), assoc_response(1003), data_both_ways(1005)},
       {C::no_answer_from_ap, C::joined},
       50.0},
      {"a join with no data both ways has no join time",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7), m(4, 8),
        {ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)", 8}},
       {C::joined},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientVerdict v = decide(c.steps, 10);
    ASSERT_EQ(v.attempts.size(), c.causes.size());
    for (size_t i = 0; i < c.causes.size(); ++i)
      EXPECT_EQ(verdict_cause_name(v.attempts[i].cause), verdict_cause_name(c.causes[i])) << v.attempts[i].text;
    EXPECT_EQ(v.last.join_ms.has_value(), c.join_ms.has_value()) << v.last.text;
    if (c.join_ms && v.last.join_ms) {
      EXPECT_NEAR(*v.last.join_ms, *c.join_ms, 1e-6);
    }
  }
}

TEST(ClientVerdict, JoinTimeAndEarlierFailures) {
  // Frames 1 to 9 are 80 ms apart in time (frame / 100 s).
  const ClientVerdict v = decide({auth, auth_ok, assoc, assoc_ok, m(1, 5), m(1, 6), deauth_by_ap(15, 7),
                                   auth_request(10), auth_response(11), assoc_request(12), assoc_response(13),
                                   data_both_ways(20)},
                                  10);
  ASSERT_EQ(v.attempts.size(), 2u);
  EXPECT_EQ(v.attempts[0].cause, VerdictCause::m1_unanswered);
  EXPECT_EQ(v.last.cause, VerdictCause::joined);
  ASSERT_TRUE(v.last.join_ms);
  EXPECT_NEAR(*v.last.join_ms, 100.0, 1e-6);
  EXPECT_EQ(v.failed_attempts, 1);
  EXPECT_NE(v.last.text.find("after 1 failed attempt"), std::string::npos) << v.last.text;
}

TEST(ClientVerdict, AMissedStretchLeavesAbsenceUndecided) {
  const std::vector<Step> steps = {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(1, 7), m(2, 8), m(1, 9), m(2, 10)};
  struct Case {
    const char* name;
    SequenceCount around;
    VerdictCause cause;
  };
  const Case cases[] = {
      {"nothing missed", {30, 0}, VerdictCause::wrong_passphrase_likely},
      {"a third missed", {20, 10}, VerdictCause::not_decidable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts at the attempt's first frame, then the totals at the end.
    const SequenceCount before{100, 2};
    const SequenceCount total{before.seen + c.around.seen, before.missed + c.around.missed};
    const ClientVerdict v = decide(steps, 10, {{1, before}}, total);
    EXPECT_EQ(v.last.cause, c.cause) << v.last.text;
    ASSERT_TRUE(v.last.missed_share);
    EXPECT_NEAR(*v.last.missed_share, c.around.missed_share().value(), 1e-9);
  }
}

// The handshake played through the client's frame path, every frame from the
// client and to it on TID 0 numbered in order; `dropped` frames (by index) never
// reach the client, as a monitor radio that missed them.
struct Played {
  DataBench bench;
  Client* client;
  Played() {
    secured_bssid(bench, {2});
    client = &bench.client();
    client->send_state_machine(client_state_associated);
  }
};

enum class Dir { up, down };
struct Frame {
  Dir dir;
  Bytes body;
};

// Plays the frames; the capture's last frame (another station's) comes
// `runs_on` seconds after them.
const Client& play(Played& p, const std::vector<Frame>& frames, const std::vector<size_t>& dropped,
                   double runs_on = 2) {
  uint16_t up = 100, down = 500;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const uint16_t seq = f.dir == Dir::up ? up++ : down++;
    if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
    if (f.dir == Dir::up)
      p.client->process_qos_data_from(p.bench.next(uplink_data(seq, f.body)));
    else
      p.client->process_qos_data_to(p.bench.next(downlink_data(seq, f.body)));
  }
  p.bench.context().frame.time += runs_on;
  p.client->post_processing();
  return *p.client;
}

ClientVerdict play(const std::vector<Frame>& frames, const std::vector<size_t>& dropped, double runs_on = 2) {
  Played p;
  return play(p, frames, dropped, runs_on).verdict;
}

TEST(ClientVerdict, DroppedFramesNeverReadAsAWrongPassphrase) {
  const Bytes m1 = eapol_key(0x008a), m2 = eapol_key(0x010a, Bytes(22, 0x30)), m3 = eapol_key(0x13ca, Bytes(56, 1)),
              m4 = eapol_key(0x030a);
  // A good join: the handshake, then protected data both ways.
  std::vector<Frame> good = {{Dir::down, m1}, {Dir::up, m2}, {Dir::down, m3}, {Dir::up, m4}};
  for (uint64_t pn = 1; pn <= 12; ++pn) {
    good.push_back({Dir::up, ccmp_body(pn)});
    good.push_back({Dir::down, ccmp_body(pn)});
  }
  struct Case {
    const char* name;
    std::vector<size_t> dropped;
    VerdictOutcome outcome;
  };
  const Case cases[] = {
      {"nothing dropped", {}, VerdictOutcome::joined},
      {"M3 dropped", {2}, VerdictOutcome::joined},
      {"M3, M4 and a third of the rest dropped", {2, 3, 5, 8, 11, 14, 17, 20, 23, 26}, VerdictOutcome::joined},
      {"everything after M2 dropped",
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       VerdictOutcome::undecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientVerdict v = play(good, c.dropped);
    EXPECT_NE(v.last.cause, VerdictCause::wrong_passphrase_likely) << v.last.text;
    EXPECT_EQ(verdict_outcome_name(v.last.outcome()), verdict_outcome_name(c.outcome)) << v.last.text;
  }
}

TEST(ClientVerdict, WrongPassphraseAndUnansweredM3ThroughTheFramePath) {
  const Bytes m1 = eapol_key(0x008a), m2 = eapol_key(0x010a, Bytes(22, 0x30)), m3 = eapol_key(0x13ca, Bytes(56, 1));
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    VerdictCause cause;
  };
  const Case cases[] = {
      {"new M1 after each M2",
       {{Dir::down, m1}, {Dir::up, m2}, {Dir::down, m1}, {Dir::up, m2}, {Dir::down, m1}, {Dir::up, m2}, {Dir::down, m1}},
       VerdictCause::wrong_passphrase_likely},
      {"M3 sent again and again",
       {{Dir::down, m1}, {Dir::up, m2}, {Dir::down, m3}, {Dir::down, m3}, {Dir::down, m3}},
       VerdictCause::m3_unanswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientVerdict v = play(c.frames, {});
    EXPECT_EQ(verdict_cause_name(v.last.cause), verdict_cause_name(c.cause)) << v.last.text;
    EXPECT_EQ(v.missed_share, 0.0);
  }
}

}  // namespace

namespace {

// EAPOL-Key frames are no data: the handshake alone never reads as traffic
// both ways, and the join time runs to the first data after it.
TEST(ClientVerdict, EapolIsNoData) {
  const Bytes m1 = eapol_key(0x008a), m2 = eapol_key(0x010a, Bytes(22, 0x30)), m3 = eapol_key(0x13ca, Bytes(56, 1)),
              m4 = eapol_key(0x030a);
  const std::vector<Frame> handshake = {{Dir::down, m1}, {Dir::up, m2}, {Dir::down, m3}, {Dir::up, m4}};
  std::vector<Frame> with_data = handshake;
  with_data.push_back({Dir::up, ccmp_body(1)});
  with_data.push_back({Dir::down, ccmp_body(1)});
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    bool traffic;  // a Bidirectional Traffic event on the timeline
  };
  const Case cases[] = {{"the handshake alone", handshake, false}, {"the handshake, then data", with_data, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played p;
    const Client& client = play(p, c.frames, {});
    const std::vector<Client_Events_ID> ids = ids_of(client);
    const auto traffic = std::find(ids.begin(), ids.end(), ID::traffic_bidirectional);
    EXPECT_EQ(traffic != ids.end(), c.traffic);
    if (traffic != ids.end()) {
      const auto m4_at = std::find(ids.begin(), ids.end(), ID::eapol_4_way_complete);
      EXPECT_LT(m4_at, traffic) << "traffic both ways raised before the handshake ended";
    }
    EXPECT_EQ(client.verdict.last.outcome(), VerdictOutcome::joined) << client.verdict.last.text;
  }
}

}  // namespace
