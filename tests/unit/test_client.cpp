// Client record: timeline operations, the connection state machine with its
// side effects, traffic registration and the read-outs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/capture_builder.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using Id = Client_Events_ID;

const MacAddress sta = mac("a4:5e:60:01:02:03");
const MacAddress ap_psk = mac("00:11:22:33:44:51");
const MacAddress ap_dot1x = mac("00:11:22:33:44:52");
const MacAddress ap_open = mac("00:11:22:33:44:53");
const MacAddress ap_sae = mac("00:11:22:33:44:54");
const MacAddress ap_unknown = mac("00:11:22:33:44:99");  // no BSSID record

// A record context in memory, with BSSID records of each
// kind of security; the current frame is then set by hand for every step.
class ClientTest : public testing::Test {
 protected:
  std::unique_ptr<RecordContext> engine;
  std::unique_ptr<Client> client;

  void SetUp() override {
    engine = std::make_unique<RecordContext>();
    add_bssid(ap_psk, "PSK ", dot11_akm_psk);
    add_bssid(ap_dot1x, "802.1x ", dot11_akm_8021x);
    add_bssid(ap_sae, "SAE 256 ", dot11_akm_sae);
    add_bssid(ap_open, std::nullopt, std::nullopt);
    client = std::make_unique<Client>(*engine, sta);
  }

  void add_bssid(const MacAddress& mac, std::optional<std::string> akm_names, std::optional<uint8_t> akm) {
    auto record = std::make_unique<BSSID>(*engine, mac);
    record->security_rsn_authentication = std::move(akm_names);
    if (akm) record->security_rsn_akms.add(*akm);
    engine->bssids.emplace(mac, std::move(record));
  }

  void at_frame(std::optional<MacAddress> bssid, bool retry = false) {
    ++engine->frame.number;
    engine->frame.time += 0.01;
    engine->frame.bssid = bssid;
    engine->frame.retry = retry;
  }

  std::vector<Id> event_ids() const {
    std::vector<Id> ids;
    for (const Event& e : client->events) ids.push_back(static_cast<Id>(e.event_id()));
    return ids;
  }
};

// One frame that moves the state machine; `raised` is the event the frame's
// own handler adds just before (as the authentication request handler does).
struct Step {
  int state;
  MacAddress bssid = ap_psk;
  bool retry = false;
  std::optional<Id> raised = std::nullopt;
};

struct TransitionCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Id> events;
  int last_state;
  int highest_state;
};

std::vector<Step> repeat(Step step, int times) { return std::vector<Step>(static_cast<size_t>(times), step); }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Id> repeat(Id id, int times) { return std::vector<Id>(static_cast<size_t>(times), id); }
std::vector<Id> operator+(std::vector<Id> a, const std::vector<Id>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Step auth_request{client_state_auth_req, ap_psk, false, Id::auth_req};
const Step auth_request_retry{client_state_auth_req, ap_psk, true, Id::auth_req};

std::vector<Step> handshake(MacAddress bssid) {
  return {{client_state_associated, bssid}, {client_state_eapol_m1, bssid}, {client_state_eapol_m2, bssid},
          {client_state_eapol_m3, bssid}, {client_state_eapol_4way_completed, bssid}};
}

class ClientTransitions : public ClientTest, public testing::WithParamInterface<TransitionCase> {};

TEST_P(ClientTransitions, RaiseTheExpectedEventsAndStates) {
  for (const Step& step : GetParam().steps) {
    at_frame(step.bssid, step.retry);
    if (step.raised) client->add_event(*step.raised);
    client->send_state_machine(step.state);
  }
  EXPECT_EQ(event_ids(), GetParam().events);
  EXPECT_EQ(client->last_state, GetParam().last_state);
  EXPECT_EQ(client->highest_state, GetParam().highest_state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTransitions,
    testing::Values(
        TransitionCase{"five_auth_requests_then_a_retry", repeat(auth_request, 5) + repeat(auth_request_retry, 1),
                       repeat(Id::auth_req, 5) + std::vector{Id::no_auth_response, Id::auth_req},
                       client_state_auth_req, client_state_auth_req},
        TransitionCase{"nine_auth_requests", repeat(auth_request, 9),
                       repeat(Id::auth_req, 5) + std::vector{Id::no_auth_response} + repeat(Id::auth_req, 4) +
                           std::vector{Id::no_auth_response},
                       client_state_auth_req, client_state_auth_req},
        TransitionCase{"a_response_restarts_the_count",
                       repeat(auth_request, 4) + std::vector<Step>{{client_state_authenticated}} +
                           repeat(auth_request, 4),
                       repeat(Id::auth_req, 8), client_state_auth_req, client_state_authenticated},
        TransitionCase{"m1_m2_m1_on_psk",
                       {{client_state_eapol_m1}, {client_state_eapol_m2}, {client_state_eapol_m1}},
                       {Id::psk_auth_error}, client_state_eapol_m1, client_state_eapol_m2},
        TransitionCase{"m1_m2_m1_on_dot1x",
                       {{client_state_eapol_m1, ap_dot1x}, {client_state_eapol_m2, ap_dot1x},
                        {client_state_eapol_m1, ap_dot1x}},
                       {Id::eapol_error}, client_state_eapol_m1, client_state_eapol_m2},
        TransitionCase{"m1_m2_m1_on_sae",
                       {{client_state_eapol_m1, ap_sae}, {client_state_eapol_m2, ap_sae},
                        {client_state_eapol_m1, ap_sae}},
                       {Id::eapol_error}, client_state_eapol_m1, client_state_eapol_m2},
        TransitionCase{"associated_then_deauthenticated_on_psk",
                       {{client_state_associated}, {client_state_deauthenticated}}, {Id::psk_no_m1},
                       client_state_deauthenticated, client_state_deauthenticated},
        TransitionCase{"associated_then_disassociated_on_dot1x",
                       {{client_state_associated, ap_dot1x}, {client_state_dissasociated, ap_dot1x}},
                       {Id::dot1x_no_m1}, client_state_dissasociated, client_state_dissasociated},
        TransitionCase{"associated_then_deauthenticated_on_open",
                       {{client_state_associated, ap_open}, {client_state_deauthenticated, ap_open}}, {},
                       client_state_deauthenticated, client_state_deauthenticated},
        TransitionCase{"deauthenticated_by_another_bssid",
                       {{client_state_associated}, {client_state_deauthenticated, ap_unknown}}, {},
                       client_state_deauthenticated, client_state_deauthenticated},
        TransitionCase{"deauthenticated_waiting_for_m2",
                       {{client_state_associated}, {client_state_eapol_m1}, {client_state_deauthenticated}},
                       {Id::error}, client_state_deauthenticated, client_state_deauthenticated},
        TransitionCase{"disassociated_waiting_for_m4",
                       {{client_state_eapol_m1}, {client_state_eapol_m2}, {client_state_eapol_m3},
                        {client_state_dissasociated}},
                       {Id::error}, client_state_dissasociated, client_state_dissasociated},
        TransitionCase{"second_m4", handshake(ap_psk) + std::vector<Step>{{client_state_eapol_4way_completed}},
                       {Id::eapol_4_way_complete}, client_state_eapol_4way_completed,
                       client_state_eapol_4way_completed},
        TransitionCase{"completed_then_deauthenticated",
                       handshake(ap_psk) + std::vector<Step>{{client_state_deauthenticated}},
                       {Id::eapol_4_way_complete}, client_state_deauthenticated, client_state_deauthenticated},
        TransitionCase{"highest_is_numeric",
                       {{client_state_dissasociated, ap_unknown}, {client_state_authenticated}}, {},
                       client_state_authenticated, client_state_dissasociated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, FourWayCompletionNamesTheKeyManagement) {
  const std::pair<MacAddress, const char*> cases[] = {
      {ap_psk, "Completed PSK auth (EAPoL 4-way)"},
      {ap_dot1x, "Completed Key negotiation (EAPoL 4-way)"},
      {ap_sae, "EAPoL 4-way completed"},
      {ap_open, "EAPoL 4-way completed"},
  };
  for (auto [bssid, info] : cases) {
    Client station(*engine, mac("a4:5e:60:00:00:01"));
    at_frame(bssid);
    station.send_state_machine(client_state_eapol_m3);
    station.send_state_machine(client_state_eapol_4way_completed);
    ASSERT_EQ(station.events.size(), 1u) << info;
    EXPECT_EQ(station.events[0].info(), info);
  }
}

TEST_F(ClientTest, TeardownDuringTheHandshakeSaysWhy) {
  at_frame(ap_psk);
  client->send_state_machine(client_state_eapol_m1);
  client->send_state_machine(client_state_deauthenticated);
  ASSERT_EQ(event_ids(), std::vector{Id::error});
  EXPECT_EQ(client->events[0].info(), "Timeout or validation error during EAPoL 4-way");
}

TEST_F(ClientTest, MissingBssidRecordLeavesTheStateAndReachesTheCaller) {
  at_frame(ap_unknown);
  client->send_state_machine(client_state_associated);
  EXPECT_THROW(client->send_state_machine(client_state_deauthenticated), BssidRecordMissing);
  EXPECT_EQ(client->last_state, client_state_associated);
  EXPECT_EQ(client->highest_state, client_state_associated);

  client->send_state_machine(client_state_eapol_m1);
  client->send_state_machine(client_state_eapol_m2);
  EXPECT_THROW(client->send_state_machine(client_state_eapol_m1), BssidRecordMissing);
  EXPECT_THROW(client->send_state_machine(client_state_eapol_4way_completed), BssidRecordMissing);
  EXPECT_EQ(client->last_state, client_state_eapol_m2);
  EXPECT_TRUE(client->events.empty());

  at_frame(std::nullopt);  // a frame without BSSID has no record either
  EXPECT_THROW(client->send_state_machine(client_state_eapol_4way_completed), BssidRecordMissing);
}

TEST_F(ClientTest, CurrentBssidFollowsAuthenticationAssociationAndM1) {
  const MacAddress a = ap_psk, b = ap_dot1x;
  at_frame(a);
  client->send_state_machine(client_state_authenticated);
  EXPECT_EQ(client->bssid_current, a);
  EXPECT_FALSE(client->bssid_previous);
  at_frame(b);
  client->send_state_machine(client_state_assoc_req);  // requests do not move it
  EXPECT_EQ(client->bssid_current, a);
  client->send_state_machine(client_state_associated);
  EXPECT_EQ(client->bssid_current, b);
  EXPECT_EQ(client->bssid_previous, a);
  client->send_state_machine(client_state_eapol_m1);  // same BSSID: previous stays
  EXPECT_EQ(client->bssid_previous, a);
  at_frame(ap_open);
  client->send_state_machine(client_state_eapol_m1);
  EXPECT_EQ(client->bssid_current, ap_open);
  EXPECT_EQ(client->bssid_previous, b);
}

TEST_F(ClientTest, TrafficBothWaysIsRegisteredOncePerAssociation) {
  at_frame(ap_psk);
  client->send_state_machine(client_state_associated);
  client->register_tx_data();
  client->register_tx_data();
  EXPECT_EQ(client->traffic_state, client_traffic_tx);
  EXPECT_TRUE(client->events.empty());
  client->register_rx_data();
  client->register_rx_data();
  client->register_tx_data();
  EXPECT_EQ(client->traffic_state, client_traffic_bidirectional);
  EXPECT_EQ(event_ids(), std::vector{Id::traffic_bidirectional});
  EXPECT_EQ(client->last_state, client_state_traffic_bidirectional);

  client->send_state_machine(client_state_associated);
  EXPECT_EQ(client->traffic_state, client_traffic_none);
  client->register_rx_data();
  EXPECT_EQ(client->traffic_state, client_traffic_rx);
  client->register_tx_data();
  EXPECT_EQ(event_ids(), (std::vector{Id::traffic_bidirectional, Id::traffic_bidirectional}));
}

TEST_F(ClientTest, TeardownResetsTrafficOnlyFromTheCurrentBssid) {
  at_frame(ap_open);
  client->send_state_machine(client_state_associated);
  client->register_tx_data();
  client->register_rx_data();
  client->PMKR0Name.emplace();
  client->association_type.emplace();

  at_frame(ap_psk);
  client->send_state_machine(client_state_deauthenticated);
  EXPECT_EQ(client->traffic_state, client_traffic_bidirectional);
  EXPECT_TRUE(client->PMKR0Name);
  EXPECT_TRUE(client->association_type);
  EXPECT_EQ(client->last_state, client_state_deauthenticated);

  at_frame(ap_open);
  client->send_state_machine(client_state_dissasociated);
  EXPECT_EQ(client->traffic_state, client_traffic_none);
  EXPECT_FALSE(client->PMKR0Name);
  EXPECT_FALSE(client->association_type);
  client->register_tx_data();
  EXPECT_EQ(client->traffic_state, client_traffic_tx);  // counting again
}

TEST_F(ClientTest, AssociationResetsTheTidTablesButNotTheCycles) {
  client->tid_to_count[2] = 5;
  client->tid_from_count[7] = 3;
  client->tid_bidirectional[0] = true;
  client->tid_seq_from[4] = 1234;
  client->tid_seq_cycles[1] = 2;
  at_frame(ap_psk);
  client->send_state_machine(client_state_associated);
  EXPECT_EQ(client->tid_to_count, (std::array<int, 8>{}));
  EXPECT_EQ(client->tid_from_count, (std::array<int, 8>{}));
  EXPECT_EQ(client->tid_bidirectional, (std::array<bool, 8>{}));
  EXPECT_EQ(client->tid_seq_from, (std::array<std::optional<uint16_t>, 8>{}));
  EXPECT_EQ(client->tid_seq_cycles[1], 2);
}

TEST_F(ClientTest, StartsWithNoStateSeen) {
  EXPECT_EQ(client->get_state(), "No control/management frames seen");
  EXPECT_EQ(client->get_highest_state(), "No control/management frames seen");
}

TEST_F(ClientTest, ProbingOnlyClient) {
  client->set_probing();
  EXPECT_EQ(client->get_state(), "Probing");
  EXPECT_EQ(client->get_highest_state(), "Probing");

  at_frame(ap_psk);
  client->send_state_machine(client_state_authenticated);
  client->set_probing();
  EXPECT_EQ(client->get_state(), "Probing");
  EXPECT_EQ(client->get_highest_state(), "Dot11 Auth completed");
}

TEST_F(ClientTest, UnlistedStateHasNoName) {
  client->last_state = 20;
  client->highest_state = -1;
  EXPECT_FALSE(client->get_state());
  EXPECT_FALSE(client->get_highest_state());
}

TEST_F(ClientTest, TotalsLeaveAuthenticationOut) {
  client->auth_rx_count = 2;
  client->auth_tx_count = 2;
  EXPECT_EQ(client->get_total_rx_frames(), 0u);
  EXPECT_EQ(client->get_total_tx_frames(), 0u);
  client->probe_count = 1;
  client->assoc_tx_count = 2;
  client->reassoc_tx_count = 3;
  client->stats_data_from_client = 4;
  client->assoc_rx_count = 5;
  client->reassoc_rx_count = 6;
  client->stats_data_to_client = 7;
  EXPECT_EQ(client->get_total_tx_frames(), 10u);
  EXPECT_EQ(client->get_total_rx_frames(), 18u);
}

TEST_F(ClientTest, StatsPrint) {
  client->stats_data_from_client = 1;
  client->stats_data_to_client = 2;
  client->stats_data_retrans_to_client = 3;
  client->stats_data_retrans_from_client = 4;
  client->stats_invalid_frame = 5;
  EXPECT_EQ(client->get_stats_print(),
            "\tData Frames from client: 1\n\tData frames to client: 2\n\tRetransmissions to client: 3\n"
            "\tRetransmissions from client: 4\n\tInvalid Frames: 5");
}

TEST_F(ClientTest, EventsCarryTheCurrentFrame) {
  engine->frame.number = 41;
  engine->frame.time = 1700000000.5;
  engine->frame.bssid = ap_psk;
  engine->frame.rssi = -48;
  client->add_event(Id::probing, "lab");
  engine->frame.bssid.reset();
  engine->frame.rssi.reset();
  client->add_event(Id::dot11);

  const Event& first = client->events[0];
  EXPECT_EQ(first.frame_num(), FrameNumber(41));
  EXPECT_EQ(first.time(), format_event_time(*to_local_time(1700000000.5)));
  EXPECT_EQ(first.bssid(), "00:11:22:33:44:51");
  EXPECT_EQ(first.rssi(), SignalLevel(-48));
  EXPECT_EQ(first.event_id(), static_cast<int>(Id::probing));
  EXPECT_EQ(first.info(), "lab");
  EXPECT_EQ(client->events[1].bssid(), "");
  EXPECT_TRUE(client->events[1].rssi().is_absent());
}

TEST_F(ClientTest, InsertedEventsCopyTheirNeighbourAndLandWhereAsked) {
  for (uint64_t frame : {1, 2, 3}) {
    engine->frame.number = frame;
    engine->frame.rssi = -40 - static_cast<int>(frame);
    client->add_event(Id::auth_req);
  }
  const Event source = client->events[1];
  client->insert_event(Id::auth_resp_delay, source, 0, "front");
  client->insert_event(Id::auth_resp_delay, source, 2, "middle");
  client->insert_event(Id::auth_resp_delay, source, client->events.size(), "end");
  client->insert_event(Id::auth_resp_delay, source, 100, "past the end");

  std::vector<std::string> infos;
  for (const Event& e : client->events) infos.push_back(e.info());
  EXPECT_EQ(infos, (std::vector<std::string>{"front", "", "middle", "", "", "end", "past the end"}));
  const Event& inserted = client->events[0];
  EXPECT_EQ(inserted.event_id(), static_cast<int>(Id::auth_resp_delay));
  EXPECT_EQ(inserted.frame_num(), FrameNumber(2));
  EXPECT_EQ(inserted.time(), source.time());
  EXPECT_FALSE(inserted.time_stamp());
  EXPECT_EQ(inserted.rssi(), SignalLevel(-42));
}

TEST_F(ClientTest, FloodTrackerReportsOnTheClientTimeline) {
  at_frame(ap_psk);
  for (int i = 0; i < 16; ++i) {
    engine->frame.time = 1000.0 + i * 0.01;
    client->flood_tracking.evaluate_frame_single(12);
  }
  ASSERT_EQ(event_ids(), std::vector{Id::error});
  EXPECT_EQ(client->events[0].info(), "Possible containment with Deauth Frames. Flood detected");
}

TEST(RetryKey, QosKeysShowTidAndSequenceAndNullFramesShareOne) {
  EXPECT_EQ(RetryKey::qos(0, 1234).to_string(), "0:1234");
  EXPECT_EQ(RetryKey::qos(7, 0).to_string(), "7:0");
  EXPECT_EQ(RetryKey::null_frames().to_string(), "0");
  EXPECT_NE(RetryKey::qos(0, 0), RetryKey::null_frames());
  tsl::ordered_map<RetryKey, int, RetryKeyHash> keys;
  keys[RetryKey::qos(0, 0)] = 1;
  keys[RetryKey::null_frames()] = 1;
  keys[RetryKey::null_frames()] += 1;
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
