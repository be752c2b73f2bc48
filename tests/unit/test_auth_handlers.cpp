// The engine's authentication, deauthentication and disassociation handlers,
// driven frame by frame through the dispatch on a record context in memory:
// exchanges by algorithm, sequence number and direction, status and reason
// texts, the duplicate filter and the flood trackers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bssid_test_support.h"
#include "engine/handlers.h"

#include "counting_allocator.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support;

namespace {

using Id = Client_Events_ID;
using BId = BSSID_Events_ID;

const MacAddress other_ap = mac("00:11:22:33:44:77");
const std::string sta_text = "a4:5e:60:01:02:03";

constexpr uint16_t open_system = 0, shared_key = 1, ft = 2, sae = 3, fils = 4;

Bytes to_ap(const Bytes& body, uint16_t seq = 0, uint8_t flags = 0) {
  return management_frame(11, ap, sta, ap, body, flags, seq);
}
Bytes from_ap(const Bytes& body, uint16_t seq = 0, uint8_t flags = 0) {
  return management_frame(11, sta, ap, ap, body, flags, seq);
}

Bytes reason_body(uint16_t reason) {
  Bytes b;
  append_le16(b, reason);
  return b;
}

// An RSN element with FT PSK and the given PMKIDs (and a PMKID count).
Bytes ft_rsn(const std::vector<Bytes>& pmkids) {
  return rsn_element({.pairwise = {4}, .akm = {4}, .capabilities = 0, .pmkids = pmkids});
}

// Runs frames through the dispatch, 10 ms apart.
class Exchange {
 public:
  Exchange& operator<<(const Bytes& frame) {
    const Dot11Frame view = bench_.frame_at(time_ += 0.01, frame);
    dispatch_frame(bench_.context(), view);
    return *this;
  }
  RecordContext& context() { return bench_.context(); }
  RecordBench& bench() { return bench_; }
  Client* client(const MacAddress& m = sta) { return bench_->find_client(m); }
  BSSID* bssid(const MacAddress& m = ap) { return bench_->find_bssid(m); }
  ClientEvents client_events(const MacAddress& m = sta) { return client(m) ? events_of(*client(m)) : ClientEvents{}; }
  BssidEvents bssid_events(const MacAddress& m = ap) { return bssid(m) ? events_of(*bssid(m)) : BssidEvents{}; }
  std::vector<std::string> invalid() const { return bench_.invalid_reasons(); }

 private:
  RecordBench bench_;
  double time_ = 1000;
};

// ---- Authentication exchanges ---------------------------------------------------------------------

struct AuthCase {
  const char* name;
  std::vector<Bytes> frames;
  ClientEvents client;
  BssidEvents bssid;
  std::string state;
};

TEST(ParseAuth, ExchangesByAlgorithmSequenceAndDirection) {
  const std::string status17 =
      "Failed, Status code:Association denied. AP has no more capacity for new stations (used on load balancing)";
  const std::string status77 =
      "Failed, Status code:Authentication is rejected because the offered finite cyclic group is not supported";
  const std::string sae_text = "Simultaneous Authentication of Equals";
  const AuthCase cases[] = {
      {"Open System",
       {to_ap(auth_body(open_system, 1, 0), 1), from_ap(auth_body(open_system, 2, 0), 1)},
       {{Id::auth_req, "Auth Open System"}, {Id::auth_resp_suc, "Auth Open System"}},
       {{BId::auth_req, "Request from:" + sta_text}, {BId::client_authenticated, "Completed. Client:" + sta_text}},
       "Dot11 Auth completed"},
      {"response with status 17",
       {to_ap(auth_body(open_system, 1, 0), 1), from_ap(auth_body(open_system, 2, 17), 1)},
       {{Id::auth_req, "Auth Open System"}, {Id::auth_resp_fail, status17}},
       {{BId::auth_req, "Request from:" + sta_text}, {BId::auth_failure, "Dot11 Auth failed. Code:17"}},
       "Dot11 Auth failed"},
      {"Shared Key: challenge, encrypted answer, result",
       {to_ap(auth_body(shared_key, 1, 0), 1), from_ap(auth_body(shared_key, 2, 0, element(16, Bytes(128, 7))), 1),
        to_ap(Bytes(136, 0x33), 2, 0x40), from_ap(auth_body(shared_key, 4, 0), 2)},
       {{Id::auth_req, "Shared Key"}, {Id::auth_resp_suc, "Shared Key"}, {Id::auth_resp_suc, "Shared Key"}},
       {{BId::auth_req, "Request from:" + sta_text},
        {BId::client_authenticated, "Completed. Client:" + sta_text},
        {BId::client_authenticated, "Completed. Client:" + sta_text}},
       "Dot11 Auth completed"},
      {"SAE commit and confirm both ways",
       {to_ap(auth_body(sae, 1, 0, sae_commit(19)), 1), from_ap(auth_body(sae, 1, 0, sae_commit(19)), 1),
        to_ap(auth_body(sae, 2, 0, Bytes(34, 1)), 2), from_ap(auth_body(sae, 2, 0, Bytes(34, 1)), 2)},
       {{Id::auth_req, sae_text + " Status:Commit. Curve:NIST p256"},
        {Id::auth_resp_suc, sae_text + " Status:Commit. Curve:NIST p256"},
        {Id::auth_req, sae_text + " Status:Confirmed."},
        {Id::auth_resp_suc, sae_text + " Status:Confirmed."}},
       {{BId::auth_req, "Request from:" + sta_text},
        {BId::client_authenticated, "Response. Client:" + sta_text},
        {BId::auth_req, "Request from:" + sta_text},
        {BId::client_authenticated, "Completed. Client:" + sta_text}},
       "Dot11 Auth completed"},
      {"SAE commit of an unsupported group",
       {to_ap(auth_body(sae, 1, 0, sae_commit(20)), 1), from_ap(auth_body(sae, 1, 77, sae_commit(19)), 1)},
       {{Id::auth_req, sae_text + " Status:Commit. Curve:NIST p384"}, {Id::auth_resp_fail, status77}},
       {{BId::auth_req, "Request from:" + sta_text}, {BId::auth_failure, "Dot11 Auth failed. Code:77"}},
       "Dot11 Auth failed"},
      {"SAE hash-to-element commit from the AP",
       {from_ap(auth_body(sae, 1, 126, sae_commit(19)), 1)},
       {{Id::auth_resp_suc, " SAE Hash to Element. "}},
       {{BId::client_authenticated, "Response. SAE Hash to Element. Client:" + sta_text}},
       "Dot11 Auth completed"},
      {"SAE commit with a group the curve table does not know",
       {to_ap(auth_body(sae, 1, 0, sae_commit(99)), 1)},
       {{Id::auth_req, sae_text + " Status:Commit. Curve: Invalid"}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
      {"SAE request with a status a station does not send",
       {to_ap(auth_body(sae, 1, 1, sae_commit(19)), 1)},
       {{Id::info, "Client sent auth req with invalid status code during SAE"}, {Id::auth_req, sae_text}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
      {"SAE request with hash-to-element status is fine",
       {to_ap(auth_body(sae, 1, 126, sae_commit(19)), 1)},
       {{Id::auth_req, sae_text}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
      {"Open System request with a status",
       {to_ap(auth_body(open_system, 1, 5), 1)},
       {{Id::auth_req, "Auth Open System"}, {Id::info, "Client sent auth req with invalid status code"}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
      {"Shared Key request with a status is not checked",
       {to_ap(auth_body(shared_key, 1, 5), 1)},
       {{Id::auth_req, "Shared Key"}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
      {"FILS request and response",
       {to_ap(auth_body(fils, 1, 0, Bytes(40, 2)), 1), from_ap(auth_body(fils, 2, 0, Bytes(40, 2)), 1)},
       {{Id::auth_req, "FILS Shared Key authentication without PFS"},
        {Id::auth_resp_suc, "FILS Shared Key authentication without PFS"}},
       {{BId::auth_req, "Request from:" + sta_text}, {BId::client_authenticated, "Completed. Client:" + sta_text}},
       "Dot11 Auth completed"},
      {"sequence number 5 from a station",
       {to_ap(auth_body(open_system, 5, 0), 1)},
       {{Id::auth_req, "Auth Open System"}, {Id::error, "Client sent auth req with invalid sequence number: 5"}},
       {{BId::auth_req, "Request from:" + sta_text}},
       "Dot11 Auth pending"},
  };
  for (const AuthCase& c : cases) {
    Exchange run;
    for (const Bytes& frame : c.frames) run << frame;
    EXPECT_EQ(run.client_events(), c.client) << c.name;
    EXPECT_EQ(run.bssid_events(), c.bssid) << c.name;
    ASSERT_NE(run.client(), nullptr) << c.name;
    EXPECT_EQ(run.client()->get_state(), c.state) << c.name;
    EXPECT_TRUE(run.context().exceptions.empty()) << c.name;
  }
}

TEST(ParseAuth, FramesThatChangeNoRecord) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<std::string> invalid;
  };
  const Case cases[] = {
      {"sequence number 5 from the AP", from_ap(auth_body(open_system, 5, 0)), {}},
      {"neither address is the BSSID", management_frame(11, sta, other_ap, ap, auth_body(open_system, 2, 0)), {}},
      {"body shorter than the fixed fields", to_ap({0x00, 0x00, 0x01, 0x00}), {"Frame is missing field: Status Code"}},
      {"encrypted body", to_ap(Bytes(20, 0x44), 0, 0x40),
       {"Frame is missing field: Authentication (encrypted body)"}},
  };
  for (const Case& c : cases) {
    Exchange run;
    run << c.frame;
    EXPECT_EQ(run.client(sta), nullptr) << c.name;
    EXPECT_TRUE(run.context().bssids.empty()) << c.name;
    EXPECT_EQ(run.invalid(), c.invalid) << c.name;
  }
}

TEST(ParseAuth, EveryRequestCountsAndEveryAuthenticationMovesTheCurrentBssid) {
  Exchange run;
  run << to_ap(auth_body(open_system, 1, 0), 1) << from_ap(auth_body(open_system, 2, 0), 1);
  // The station goes on to a second AP.
  run << management_frame(11, other_ap, sta, other_ap, auth_body(open_system, 1, 0), 0, 2)
      << management_frame(11, sta, other_ap, other_ap, auth_body(open_system, 2, 0), 0, 1);
  const Client& client = *run.client();
  EXPECT_EQ(client.auth_tx_count, 2);
  EXPECT_EQ(client.auth_rx_count, 2);
  EXPECT_EQ(client.bssid_current, other_ap);
  EXPECT_EQ(client.bssid_previous, ap);
  EXPECT_EQ(client.get_total_tx_frames(), 0u);  // authentication counts in neither total
}

TEST(ParseAuth, SaeCommitWithoutItsGroupIsAMissingField) {
  Exchange run;
  run << to_ap(auth_body(sae, 1, 0), 1);
  EXPECT_EQ(run.invalid(), std::vector<std::string>{"Missing field SAE finite cyclic group"});
  ASSERT_NE(run.client(), nullptr);  // made before the group was read
  EXPECT_TRUE(run.client()->events.empty());
}

TEST(ParseAuth, StationConfirmFeedsTheBssidFloodTracker) {
  Exchange run;
  for (uint16_t i = 1; i <= 31; ++i) run << to_ap(auth_body(sae, 2, 0, Bytes(34, 1)), i);
  const BssidEvents events = run.bssid_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<BId, std::string>{BId::error, "Authentication. Flood detected"}));
}

// ---- Retransmissions ------------------------------------------------------------------------------------

// A frame with the Retry bit repeating the last one of its link is the same
// frame sent again: one event, counted; its counters still count frames. A
// copy without the Retry bit (a tool injecting twice) is analysed again.
TEST(ParseAuth, RetransmissionsAreOneEventWithTheirCount) {
  Exchange run;
  const uint8_t retry = 0x08;
  run << to_ap(auth_body(open_system, 1, 0), 10);
  run << to_ap(auth_body(open_system, 1, 0), 10, retry);
  run << to_ap(auth_body(open_system, 1, 0), 10, retry);
  run << to_ap(auth_body(open_system, 1, 0), 10);  // same number, no Retry: a copy
  run << to_ap(auth_body(open_system, 1, 0), 11, retry);  // a new number: a new frame, its first copy missed
  EXPECT_EQ(run.client()->auth_tx_count, 5);
  EXPECT_EQ(run.context().retransmitted_frames, 2u);
  EXPECT_EQ(run.context().duplicate_frames, 1u);
  const auto& events = run.client()->events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].transmissions(), 3);
  EXPECT_EQ(events[1].transmissions(), 1);
  EXPECT_EQ(run.bssid()->events.size(), 3u);
  EXPECT_EQ(run.bssid()->events[0].transmissions(), 3);
}

// The first frame of a station is remembered like any other: its very first
// retry is caught too. Links are kept apart, so an AP answering several
// stations in turn still has each answer's retries caught.
TEST(ParseAuth, RetransmissionsAreTrackedPerLink) {
  const MacAddress sta2 = mac("a4:5e:60:01:02:04");
  Exchange run;
  const uint8_t retry = 0x08;
  run << to_ap(auth_body(open_system, 1, 0), 7);
  run << from_ap(auth_body(open_system, 2, 0), 30);
  run << management_frame(11, ap, sta2, ap, auth_body(open_system, 1, 0), 0, 8);
  run << management_frame(11, sta2, ap, ap, auth_body(open_system, 2, 0), 0, 31);
  run << from_ap(auth_body(open_system, 2, 0), 30, retry);
  run << management_frame(11, sta2, ap, ap, auth_body(open_system, 2, 0), retry, 31);
  EXPECT_EQ(run.context().retransmitted_frames, 2u);
  ASSERT_EQ(run.client()->events.size(), 2u);
  EXPECT_EQ(run.client()->events[1].transmissions(), 2);
  EXPECT_EQ(run.client(sta2)->events[1].transmissions(), 2);
  EXPECT_EQ(run.client()->auth_rx_count, 2);
}

// ---- FT authentication -------------------------------------------------------------------------------------

TEST(ParseAuth, FtAuthenticationNotesThePmkr0Name) {
  const Bytes pmkid(16, 0x42), zeros(16, 0);
  struct Case {
    const char* name;
    Bytes elements;
    ClientEvents events_before_request;
    bool pmkr0name;
  };
  const Case cases[] = {
      {"one PMKID", ft_rsn({pmkid}), {}, true},
      {"empty PMKID", ft_rsn({zeros}), {{Id::warning, "Client sent empty PMKID, this is probably client side defect"}},
       false},
      {"two PMKIDs", ft_rsn({pmkid, pmkid}), {{Id::info, "Client with more than one PMKID in FT auth"}}, false},
      {"no RSN element", element(54, {0x34, 0x12, 0x01}),
       {{Id::warning, "FT auth request without RSN IE, either client issue or malformed frame"}}, false},
  };
  for (const Case& c : cases) {
    Exchange run;
    run << to_ap(auth_body(ft, 1, 0, ft_rsn({Bytes(16, 0x99)})), 1);  // an earlier FT authentication
    ASSERT_TRUE(run.client()->PMKR0Name) << c.name;
    const size_t earlier = run.client_events().size();
    run << to_ap(auth_body(ft, 1, 0, c.elements), 2);
    ClientEvents events = run.client_events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(earlier));
    ClientEvents expected = c.events_before_request;
    expected.emplace_back(Id::auth_req, "FT BSS Transition");
    EXPECT_EQ(events, expected) << c.name;
    EXPECT_EQ(run.client()->PMKR0Name.has_value(), c.pmkr0name) << c.name;
    if (c.pmkr0name) {
      EXPECT_EQ(Bytes(run.client()->PMKR0Name->begin(), run.client()->PMKR0Name->end()), pmkid);
    }
  }
}

TEST(ParseAuth, FtAuthenticationWithACountAndNoPmkidIsAnException) {
  Exchange run;
  Bytes rsn_without_pmkid = ft_rsn({});
  rsn_without_pmkid[rsn_without_pmkid.size() - 2] = 1;  // PMKID count 1, no PMKID follows
  run << to_ap(auth_body(ft, 1, 0, rsn_without_pmkid), 1);
  ASSERT_EQ(run.context().exceptions.size(), 1u);
  EXPECT_NE(run.context().exceptions[0].text.find("_parse_auth"), std::string::npos);
  EXPECT_TRUE(run.client_events().empty());
  EXPECT_TRUE(run.bssid_events().empty());
}

// ---- Deauthentication ------------------------------------------------------------------------------------------

Bytes deauth(const MacAddress& to, const MacAddress& from, const MacAddress& bssid, const Bytes& body, uint16_t seq,
             uint8_t flags = 0) {
  return management_frame(12, to, from, bssid, body, flags, seq);
}

const std::string reason7 = "Reason:7 (Class 3 frame received from non associated station)";
const std::string reason3 = "Reason:3 (Deauthenticated because station leaving BSS/ESS (deauth received))";

// Authenticated with `ap`, then with `other_ap` when `roamed`, then associated.
void join(Exchange& run, bool roamed) {
  run << to_ap(auth_body(open_system, 1, 0), 100) << from_ap(auth_body(open_system, 2, 0), 100);
  if (roamed)
    run << management_frame(11, other_ap, sta, other_ap, auth_body(open_system, 1, 0), 0, 101)
        << management_frame(11, sta, other_ap, other_ap, auth_body(open_system, 2, 0), 0, 100);
  run.bssid(roamed ? other_ap : ap)->add_client(sta, 1);
}

TEST(ParseDeauth, TearDownOfAClientByItsCurrentPreviousOrAnotherAp) {
  struct Case {
    const char* name;
    bool roamed;
    Bytes frame;
    std::pair<Id, std::string> event;
    MacAddress bssid;
  };
  const MacAddress third_ap = mac("00:11:22:33:44:88");
  const Case cases[] = {
      {"current AP", false, deauth(sta, ap, ap, reason_body(7), 200), {Id::warning, "Deauth from Current AP. " + reason7}, ap},
      {"previous AP", true, deauth(sta, ap, ap, reason_body(7), 200), {Id::info, "Deauth from Previous AP. " + reason7}, ap},
      {"another AP", false, deauth(sta, third_ap, third_ap, reason_body(7), 200),
       {Id::warning, "Deauth received. " + reason7}, third_ap},
      {"protected body", false, deauth(sta, ap, ap, Bytes(18, 0x21), 200, 0x40),
       {Id::warning, "Deauth from Current AP. Reason:Protected (PMF/802.11w Frame)"}, ap},
  };
  for (const Case& c : cases) {
    Exchange run;
    join(run, c.roamed);
    run << c.frame;
    const ClientEvents events = run.client_events();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back(), c.event) << c.name;
    EXPECT_EQ(run.client()->get_state(), "Deauthenticated") << c.name;
    if (BSSID* b = run.bssid(c.bssid)) {
      EXPECT_FALSE(b->clients.contains(sta)) << c.name;
    }
    EXPECT_TRUE(run.context().exceptions.empty()) << c.name;
  }
}

TEST(ParseDeauth, StationLeavingItsBssid) {
  struct Case {
    const char* name;
    bool roamed;
    std::pair<Id, std::string> event;
  };
  const Case cases[] = {
      {"to the current AP", false, {Id::warning, "Deauth from client to Current AP. " + reason3}},
      {"to the previous AP", true, {Id::info, "Deauth from client to Previous AP. " + reason3}},
  };
  for (const Case& c : cases) {
    Exchange run;
    join(run, c.roamed);
    run << deauth(ap, sta, ap, reason_body(3), 300);
    EXPECT_EQ(run.bssid_events().back(), (std::pair<BId, std::string>{BId::deauth_rx, "From:" + sta_text + ". " + reason3}))
        << c.name;
    EXPECT_EQ(run.client_events().back(), c.event) << c.name;
    EXPECT_EQ(run.client()->get_state(), "Deauthenticated") << c.name;
    EXPECT_FALSE(run.bssid(ap)->clients.contains(sta)) << c.name;
  }
}

// A capture that starts mid-session: the station's first frame is its
// teardown, to the AP it is with, or from that AP.
TEST(ParseDeauth, TeardownIsTheFirstFrameOfAStation) {
  struct Case {
    const char* name;
    Bytes frame;
    std::pair<Id, std::string> event;
    std::string state;
  };
  const Case cases[] = {
      {"deauthentication to its AP", deauth(ap, sta, ap, reason_body(3), 5),
       {Id::warning, "Deauth from client to Current AP. " + reason3}, "Deauthenticated"},
      {"deauthentication from its AP", deauth(sta, ap, ap, reason_body(3), 5),
       {Id::warning, "Deauth from Current AP. " + reason3}, "Deauthenticated"},
      {"disassociation to its AP", management_frame(10, ap, sta, ap, reason_body(8), 0, 5),
       {Id::dissasociate_tx, "Dissasociate sent. Reason code:Diassociated because station leaving BSS/ESS"},
       "Dissasociated"},
      {"disassociation from its AP", management_frame(10, sta, ap, ap, reason_body(8), 0, 5),
       {Id::dissasociate_rx, "Dissasociate received. Reason code:Diassociated because station leaving BSS/ESS"},
       "Dissasociated"},
  };
  for (const Case& c : cases) {
    Exchange run;
    run.bench().record(ap);
    run << c.frame;
    ASSERT_NE(run.client(), nullptr) << c.name;
    EXPECT_EQ(run.client_events(), (ClientEvents{c.event})) << c.name;
    EXPECT_EQ(run.client()->get_state(), c.state) << c.name;
    EXPECT_EQ(run.client(ap), nullptr) << c.name;
  }
}

TEST(ParseDeauth, FramesThatChangeNothingForTheClient) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<std::string> invalid;
    size_t clients;
  };
  const Case cases[] = {
      {"to another station of the AP", deauth(mac("02:00:00:00:00:09"), ap, ap, reason_body(3), 200), {}, 2},
      {"between two addresses neither of which is the BSSID or a client",
       deauth(mac("02:00:00:00:00:09"), mac("02:00:00:00:00:0a"), ap, reason_body(3), 200), {}, 1},
      {"no reason and not protected", deauth(sta, ap, ap, {}, 200), {"Frame is missing field: Reason Code"}, 1},
  };
  for (const Case& c : cases) {
    Exchange run;
    join(run, false);
    const size_t events_before = run.client_events().size();
    run << c.frame;
    EXPECT_EQ(run.client_events().size(), events_before) << c.name;
    EXPECT_EQ(run.client()->get_state(), "Dot11 Auth completed") << c.name;
    EXPECT_EQ(run.context().clients.size(), c.clients) << c.name;
    EXPECT_EQ(run.invalid(), c.invalid) << c.name;
  }
}

// A retransmitted teardown is the same teardown, sent twice.
TEST(ParseDeauth, RetransmissionIsOneEventSentTwice) {
  for (const uint8_t subtype : {uint8_t{12}, uint8_t{10}}) {
    Exchange run;
    run.bench().record(ap);
    run.bench().client();
    run << management_frame(subtype, sta, ap, ap, reason_body(1), 0, 50)
        << management_frame(subtype, sta, ap, ap, reason_body(1), 0x08, 50);
    ASSERT_EQ(run.client()->events.size(), 1u) << int{subtype};
    EXPECT_EQ(run.client()->events[0].transmissions(), 2) << int{subtype};
  }
}

// A broadcast teardown from the AP: one folded row on the BSSID's timeline
// per run of the same reason, and the teardown on every client associated.
TEST(ParseDeauth, BroadcastTeardownReachesEveryAssociatedClient) {
  const MacAddress sta2 = mac("a4:5e:60:01:02:04");
  Exchange run;
  run.bench().record(ap);
  for (const MacAddress& station : {sta, sta2}) {
    run.bench()->get_or_create_client(station);
    run.bssid()->add_client(station, station == sta ? 1 : 2);
  }
  for (uint16_t i = 0; i < 5; ++i) run << deauth(broadcast, ap, ap, reason_body(7), 600 + i);
  const std::string reason7 = "Reason:7 (" + std::string(get_reason_code(7)) + ")";
  const auto& rows = run.bssid()->events;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].info(), "Sent to:ff:ff:ff:ff:ff:ff. " + reason7);
  EXPECT_EQ(rows[0].repeats(), 5);
  for (const MacAddress& station : {sta, sta2}) {
    EXPECT_EQ(run.client_events(station), (ClientEvents{{Id::warning, "Deauthenticated by broadcast. " + reason7}}));
    EXPECT_EQ(run.client(station)->get_state(), "Deauthenticated");
  }
  EXPECT_TRUE(run.bssid()->clients.empty());
}

TEST(ParseDeauth, StormOfDeauthenticationsIsPossibleContainment) {
  Exchange run;
  join(run, false);
  for (uint16_t i = 0; i < 16; ++i) run << deauth(sta, ap, ap, reason_body(7), 400 + i);
  const ClientEvents events = run.client_events();
  const std::pair<Id, std::string> flood{Id::error, "Possible containment with Deauth Frames. Flood detected"};
  EXPECT_EQ(std::count(events.begin(), events.end(), flood), 1);
  EXPECT_EQ(events.back(), flood);
}

TEST(ParseDeauth, StormOfDeauthenticationsToABssid) {
  Exchange run;
  run.bench().record(ap);
  for (uint16_t i = 0; i < 31; ++i) run << deauth(ap, sta, ap, reason_body(3), 400 + i);
  EXPECT_EQ(run.bssid_events().back(),
            (std::pair<BId, std::string>{BId::error, "Possible containment with Deauth Frames. Flood detected"}));
}

// A storm costs nothing past its first frame: broadcast teardowns fold into
// the row of the first, a retransmission is counted on its event.
TEST(TeardownAllocations, StormsAndRetransmissionsAllocateNothing) {
  Exchange run;
  join(run, false);
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 20; ++i) {
    frames.push_back(deauth(broadcast, ap, ap, reason_body(7), 600 + i));
    frames.push_back(management_frame(10, broadcast, ap, ap, reason_body(8), 0, 700 + i));
  }
  run << to_ap(auth_body(open_system, 1, 0), 101);
  run << frames[0] << frames[1];
  const Bytes retried = to_ap(auth_body(open_system, 1, 0), 101, 0x08);
  std::vector<Dot11Frame> views;
  for (const Bytes& f : frames) views.emplace_back(f, false);
  const Dot11Frame retry_view(retried, false);

  const long before = heap_allocations.load();
  for (const Dot11Frame& view : views) dispatch_frame(run.context(), view);
  dispatch_frame(run.context(), retry_view);
  EXPECT_EQ(heap_allocations.load() - before, 0);
  EXPECT_EQ(run.client()->auth_tx_count, 3);
  EXPECT_EQ(run.context().retransmitted_frames, 1u);
}

// ---- Disassociation ----------------------------------------------------------------------------------------------

TEST(ParseDissasociate, ToTheClientOrToItsBssid) {
  {
    Exchange run;
    join(run, false);
    run << management_frame(10, sta, ap, ap, reason_body(8), 0, 500);
    EXPECT_EQ(run.client_events().back(),
              (std::pair<Id, std::string>{Id::dissasociate_rx,
                                          "Dissasociate received. Reason code:Diassociated because station leaving BSS/ESS"}));
    EXPECT_EQ(run.client()->get_state(), "Dissasociated");
    EXPECT_FALSE(run.bssid(ap)->clients.contains(sta));
  }
  {
    Exchange run;
    join(run, false);
    const size_t client_events = run.client_events().size();
    run << management_frame(10, ap, sta, ap, reason_body(8), 0, 500);
    EXPECT_EQ(run.bssid_events().back(),
              (std::pair<BId, std::string>{
                  BId::dissasociate_rx, "From:" + sta_text + ". Reason:8 (Diassociated because station leaving BSS/ESS)"}));
    EXPECT_EQ(run.client_events().size(), client_events + 1);
    EXPECT_EQ(run.client_events().back(),
              (std::pair<Id, std::string>{Id::dissasociate_tx,
                                          "Dissasociate sent. Reason code:Diassociated because station leaving BSS/ESS"}));
    EXPECT_EQ(run.client()->get_state(), "Dissasociated");
    EXPECT_FALSE(run.bssid(ap)->clients.contains(sta));
  }
}

TEST(ParseDissasociate, ProtectedAndMissingReasons) {
  Exchange run;
  join(run, false);
  run << management_frame(10, sta, ap, ap, Bytes(18, 0x21), 0x40, 500);
  EXPECT_EQ(run.client_events().back().second, "Dissasociate received. Reason code:PMF/802.11w Frame");
  run << management_frame(10, sta, ap, ap, {}, 0, 501);
  EXPECT_EQ(run.invalid(), std::vector<std::string>{"Frame is missing field Reason Code"});
}

}  // namespace
