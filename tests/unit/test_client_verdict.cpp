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

// A timeline step: kind, text, frame number (the time is frame / 100 s).
struct Step {
  ID id;
  std::string info;
  int64_t frame;
  int transmissions = 1;
};

std::vector<Event> timeline(const std::vector<Step>& steps) {
  std::vector<Event> events;
  for (const Step& s : steps) {
    events.emplace_back(FrameNumber(s.frame), EventTime(1000.0 + static_cast<double>(s.frame) / 100), EventBssid(),
                        static_cast<int>(s.id), SignalLevel(), s.info);
    for (int i = 1; i < s.transmissions; ++i) events.back().add_transmission();
  }
  return events;
}

const Step auth{ID::auth_req, "Open System", 1};
const Step auth_ok{ID::auth_resp_suc, "Open System", 2};
const Step assoc{ID::assoc_req, "Type: PSK . To SSID:lab", 3};
const Step assoc_ok{ID::assoc_resp_suc, "Client Associated", 4};
Step m(int n, int64_t frame, int transmissions = 1) {
  return {n % 2 ? ID::eap_key_to : ID::eap_key_from, "EAPoL M" + std::to_string(n), frame, transmissions};
}
Step deauth_by_ap(int reason, int64_t frame) {
  return {ID::warning, "Deauth from Current AP. Reason:" + std::to_string(reason) + " (text)", frame};
}

TEST(ClientVerdict, EachCauseFromItsFrames) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    VerdictCause cause;
    VerdictConfidence confidence;
    int64_t first, last;  // frames of the display filter
  };
  using C = VerdictCause;
  using K = VerdictConfidence;
  const Step complete{ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)", 8};
  const Step data{ID::traffic_bidirectional, "", 9};
  const std::string sae_commit = "SAE Status:Commit. Curve: 256-bit random ECP group";
  const Case cases[] = {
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
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7),
        {ID::warning, "Deauth from client to Current AP. Reason:3 (text)", 8}},
       C::handshake_broken_by_teardown, K::medium, 1, 8},
      {"M4 alone", {m(4, 20), {ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)", 20}},
       C::joined_handshake_not_captured, K::medium, 20, 20},
      {"M4 not captured, the client uses its key",
       {auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(3, 7),
        {ID::info, "M4 not captured: client sends encrypted data after M3", 8}},
       C::joined, K::medium, 1, 8},
      {"SAE group refused",
       {{ID::auth_req, sae_commit, 1}, {ID::auth_resp_fail, "Failed, Status code:" + std::string(get_status_code(77)), 2}},
       C::sae_commit_refused, K::high, 1, 2},
      {"SAE anti-clogging token, then success",
       {{ID::auth_req, sae_commit, 1}, {ID::auth_resp_fail, "Failed, Status code:" + std::string(get_status_code(76)), 2},
        {ID::auth_req, sae_commit, 3}, {ID::auth_resp_suc, sae_commit, 4}, {ID::auth_req, "SAE Status:Confirmed.", 5},
        {ID::auth_resp_suc, "SAE Status:Confirmed.", 6}, {ID::assoc_req, "Type: SAE", 7}, assoc_ok, data},
       C::joined, K::high, 1, 9},
      {"SAE confirm never sent",
       {{ID::auth_req, sae_commit, 1}, {ID::auth_resp_suc, sae_commit, 2}, {ID::auth_req, sae_commit, 3},
        {ID::auth_resp_suc, sae_commit, 4}},
       C::sae_password_mismatch_likely, K::medium, 1, 4},
      {"EAP Failure after TLS",
       {auth, auth_ok, assoc, assoc_ok, {ID::eap_id_req, "Identy request", 5}, {ID::eap_id_resp, "Identity:x", 6},
        {ID::eap_req, "TLS", 7}, {ID::eap_resp, "TLS", 8}, {ID::eap_failure, "Dot1x Auth failed", 9}},
       C::eap_failure, K::high, 1, 9},
      {"EAP method refused",
       {auth, auth_ok, assoc, assoc_ok, {ID::eap_req, "PEAP", 5}, {ID::eap_nak_from, "EAP NAK", 6}},
       C::eap_method_refused, K::high, 1, 6},
      {"EAP request unanswered",
       {auth, auth_ok, assoc, assoc_ok, {ID::eap_id_req, "Identy request", 5}, {ID::eap_id_req, "Identy request", 6},
        deauth_by_ap(23, 7)},
       C::eap_no_answer, K::medium, 1, 7},
      {"EAP exchange stops", {auth, auth_ok, assoc, assoc_ok, {ID::eap_req, "TLS", 5}, {ID::eap_resp, "TLS", 6}},
       C::eap_timeout, K::medium, 1, 6},
      {"authentication refused",
       {auth, {ID::auth_resp_fail, "Failed, Status code:" + std::string(get_status_code(1)), 2}},
       C::auth_refused, K::high, 1, 2},
      {"association refused", {auth, auth_ok, assoc, {ID::assoc_resp_fail, "Status: 17", 4}},
       C::assoc_refused, K::high, 1, 4},
      {"no answer to authentication", {auth, {ID::auth_req, "Open System", 2}, {ID::auth_req, "Open System", 3}},
       C::no_answer_from_ap, K::medium, 1, 3},
      {"torn down before the handshake", {auth, auth_ok, assoc, assoc_ok, deauth_by_ap(1, 5)},
       C::torn_down_during_join, K::high, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientVerdict v = decide_client_verdict(timeline(c.steps), {}, {});
    ASSERT_EQ(v.attempts.size(), 1u);
    EXPECT_EQ(verdict_cause_name(v.last.cause), verdict_cause_name(c.cause)) << v.last.text;
    EXPECT_EQ(v.last.confidence, c.confidence) << v.last.text;
    EXPECT_EQ(v.last.first_frame, c.first);
    EXPECT_EQ(v.last.last_frame, c.last);
  }
}

TEST(ClientVerdict, JoinTimeAndEarlierFailures) {
  // Frames 1 to 9 are 80 ms apart in time (frame / 100 s).
  const ClientVerdict v = decide_client_verdict(
      timeline({auth, auth_ok, assoc, assoc_ok, m(1, 5), m(1, 6), deauth_by_ap(15, 7), {ID::auth_req, "Open System", 10},
                {ID::auth_resp_suc, "Open System", 11}, {ID::assoc_req, "Type: PSK", 12}, {ID::assoc_resp_suc, "", 13},
                {ID::traffic_bidirectional, "", 20}}),
      {}, {});
  ASSERT_EQ(v.attempts.size(), 2u);
  EXPECT_EQ(v.attempts[0].cause, VerdictCause::m1_unanswered);
  EXPECT_EQ(v.last.cause, VerdictCause::joined);
  ASSERT_TRUE(v.last.join_ms);
  EXPECT_NEAR(*v.last.join_ms, 100.0, 1e-6);
  EXPECT_EQ(v.failed_attempts, 1);
  EXPECT_NE(v.last.text.find("after 1 failed attempt"), std::string::npos) << v.last.text;
}

TEST(ClientVerdict, AMissedStretchLeavesAbsenceUndecided) {
  const std::vector<Event> events =
      timeline({auth, auth_ok, assoc, assoc_ok, m(1, 5), m(2, 6), m(1, 7), m(2, 8), m(1, 9), m(2, 10)});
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
    const ClientVerdict v = decide_client_verdict(events, {{1, before}}, total);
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

ClientVerdict play(const std::vector<Frame>& frames, const std::vector<size_t>& dropped) {
  Played p;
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
  p.client->post_processing();
  return p.client->verdict;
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
