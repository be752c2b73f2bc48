// A client's data plane, frame by frame: sequence jumps and their wrap-around,
// the CCMP packet-number check, clear text and early encryption, retries,
// power save, traffic registration and AP leaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_support.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using ID = Client_Events_ID;

namespace {

size_t count_of(const Client& client, ID id) {
  size_t n = 0;
  for (const Event& e : client.events) n += static_cast<ID>(e.event_id()) == id;
  return n;
}

// ---- Sequence numbers ---------------------------------------------------------------------------

TEST(ClientData, SequenceJumpsAreFlaggedBeyondTheWindowAndWrapAround) {
  struct Case {
    uint16_t first, second;
    bool jump;
  };
  const Case cases[] = {
      {100, 150, false},   // well inside the window
      {100, 163, false},   // 63 apart: still inside
      {100, 164, true},    // 64 apart, above last + 63
      {100, 200, true},
      {4090, 10, false},   // window wraps to 57
      {4050, 3900, true},  // lower, but above the wrapped window 17
      {200, 100, false},   // backwards and below the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    DataBench bench;
    Client& client = bench.client();
    client.process_qos_data_from(bench.next(uplink_data(c.first)));
    client.process_qos_data_from(bench.next(uplink_data(c.second)));
    const ClientEvents expected =
        c.jump ? ClientEvents{{ID::frame_seq_jump, "Possible SEQ (jump) error on TID:0"}} : ClientEvents{};
    EXPECT_EQ(events_of(client), expected);
    EXPECT_EQ(client.tid_seq_from[0], c.second);
    EXPECT_EQ(client.tid_from_count[0], 2);
    EXPECT_EQ(client.stats_data_from_client, 2u);
  }
}

TEST(ClientData, JumpsAreTrackedPerTidAndPlainDataCountsAsTidZero) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(100, ip_payload(), 5)));
  client.process_qos_data_from(bench.next(uplink_data(900, ip_payload(), std::nullopt)));  // Data, TID 0
  client.process_qos_data_from(bench.next(uplink_data(300, ip_payload(), 5)));
  EXPECT_EQ(events_of(client), (ClientEvents{{ID::frame_seq_jump, "Possible SEQ (jump) error on TID:5"}}));
  EXPECT_EQ(client.tid_from_count[0], 1);
  EXPECT_EQ(client.tid_from_count[5], 2);
}

// ---- CCMP packet numbers ----------------------------------------------------------------------

TEST(ClientData, CcmpPacketNumbersRejectReplaysAndUncorroboratedJumps) {
  struct Step {
    uint16_t seq;
    uint64_t pn;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t iv;
    int counted;
    uint16_t last_seq;
  };
  const Case cases[] = {
      {"replayed older packet is ignored", {{5, 1000}, {6, 990}}, 1000, 1, 5},
      {"small advance counts", {{5, 1000}, {6, 1001}}, 1001, 2, 6},
      {"jump matched by the sequence numbers moves iv only", {{5, 1000}, {105, 1100}}, 1100, 1, 5},
      {"jump not matched by the sequence numbers is dropped", {{5, 1000}, {6, 5000}}, 1000, 1, 5},
      {"packet numbers beyond 32 bits", {{5, 0x123456789a00}, {6, 0x123456789a01}}, 0x123456789a01, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBench bench;
    Client& client = bench.client();
    for (const Step& s : c.steps)
      client.process_qos_data_from(bench.next(uplink_data(s.seq, ccmp_body(s.pn), 0, protected_bit)));
    EXPECT_EQ(client.iv, c.iv);
    EXPECT_EQ(client.tid_from_count[0], c.counted);
    EXPECT_EQ(client.tid_seq_from[0], c.last_seq);
    EXPECT_TRUE(client.protected_tx);
    EXPECT_EQ(client.stats_data_from_client, c.steps.size());
    EXPECT_TRUE(client.events.empty());
  }
}

TEST(ClientData, CcmpHeaderChecks) {
  struct Case {
    const char* name;
    Bytes body;
    ClientEvents events;
    uint64_t invalid;
    uint64_t counted;  // stats_data_from_client
  };
  const Case cases[] = {
      {"key index 0", ccmp_body(1000), {}, 0, 1},
      {"key index 2", ccmp_body(1000, 2), {{ID::wrong_ccmp, ""}}, 0, 1},
      {"reserved octet set", ccmp_body(1000, 0, 0x01), {}, 1, 0},
      {"reserved key-id bits set", ccmp_body(1000, 0, 0, 0x04), {}, 1, 0},
      {"WEP body (no Ext IV)", Bytes{0x01, 0x02, 0x03, 0x00, 0x55, 0x66, 0x77, 0x88}, {}, 0, 0},
      {"TKIP body (WEP seed)", Bytes{0x12, 0x32, 0x34, 0x20, 0, 0, 0, 0, 0x99}, {}, 0, 0},
      {"body shorter than the header", Bytes{0x01, 0x02, 0x00}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBench bench;
    Client& client = bench.client();
    client.process_qos_data_from(bench.next(uplink_data(7, c.body, 0, protected_bit)));
    EXPECT_EQ(events_of(client), c.events);
    EXPECT_EQ(client.stats_invalid_frame, c.invalid);
    EXPECT_EQ(client.stats_data_from_client, c.counted);
  }
}

// ---- Clear text and encryption order ---------------------------------------------------------

TEST(ClientData, ClearTextAfterEncryptionStartedIsFlaggedExceptEapol) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(1, ip_payload())));  // before any encryption
  client.process_qos_data_from(bench.next(uplink_data(2, ccmp_body(10), 0, protected_bit)));
  client.process_qos_data_from(bench.next(uplink_data(3, ip_payload())));
  client.process_qos_data_from(bench.next(uplink_data(4, eapol_key(0x0302))));  // EAPOL: allowed
  client.process_qos_data_from(bench.next(uplink_data(5, ip_payload())));
  EXPECT_EQ(count_of(client, ID::clear_text_frame), 2u);
  EXPECT_EQ(client.events.front().frame_num().number(), 4);  // the first clear-text frame after encryption
}

TEST(ClientData, EncryptedDataBetweenMessage3And4) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_to(bench.next(downlink_data(1, eapol_key(0x008a))));  // M1
  client.process_qos_data_from(bench.next(uplink_data(1, eapol_key(0x010a, Bytes(22, 0x30)))));  // M2
  client.process_qos_data_to(bench.next(downlink_data(2, eapol_key(0x13ca))));  // M3
  client.process_qos_data_from(bench.next(uplink_data(2, ccmp_body(1), 0, protected_bit)));
  EXPECT_EQ(count_of(client, ID::encrypted_before_M4), 1u);
  client.process_qos_data_from(bench.next(uplink_data(3, eapol_key(0x030a))));  // M4
  client.process_qos_data_from(bench.next(uplink_data(4, ccmp_body(2), 0, protected_bit)));
  EXPECT_EQ(count_of(client, ID::encrypted_before_M4), 1u);
  EXPECT_EQ(client.last_state, client_state_eapol_4way_completed);
}

// Encrypted data after M3 and no M4 at all: the capture missed M4; the client
// has its key, so its teardown is no handshake failure. Said once.
TEST(ClientData, EncryptedDataAfterMessage3WithoutMessage4) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_to(bench.next(downlink_data(1, eapol_key(0x008a))));  // M1
  client.process_qos_data_to(bench.next(downlink_data(2, eapol_key(0x13ca))));  // M3
  for (uint16_t seq = 2; seq < 6; ++seq)
    client.process_qos_data_from(bench.next(uplink_data(seq, ccmp_body(seq), 0, protected_bit)));
  client.send_state_machine(client_state_deauthenticated);
  EXPECT_EQ(count_of(client, ID::encrypted_before_M4), 0u);
  EXPECT_EQ(count_of(client, ID::error), 0u);
  size_t noted = 0;
  for (const Event& event : client.events)
    noted += event.info() == "M4 not captured: client sends encrypted data after M3";
  EXPECT_EQ(noted, 1u);
}

TEST(ClientData, UnprotectedTrafficFromASecuredApIsALeak) {
  struct Case {
    const char* name;
    bool secured;
    Bytes body;
    uint8_t flags;
    size_t leaks;
  };
  const Case cases[] = {
      {"clear text from a WPA2 AP", true, ip_payload(), 0, 1},
      {"protected from a WPA2 AP", true, ccmp_body(5), protected_bit, 0},
      {"EAPOL from a WPA2 AP", true, eapol_key(0x008a), 0, 0},
      {"clear text from an open AP", false, ip_payload(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBench bench;
    BSSID& bssid = c.secured ? secured_bssid(bench) : first_beacon(bench, lab_elements());
    Client& client = bench.client();
    client.process_qos_data_to(bench.next(downlink_data(1, c.body, 0, c.flags)));
    EXPECT_EQ(count_of(client, ID::ap_leaked_traffic), c.leaks);
    size_t bssid_leaks = 0;
    for (const auto& [id, info] : events_of(bssid)) bssid_leaks += id == BSSID_Events_ID::leaked_traffic;
    EXPECT_EQ(bssid_leaks, c.leaks);
    EXPECT_EQ(client.stats_data_to_client, 1u);
  }
}

TEST(ClientData, LeakCheckWithoutBssidRecordIsAnExceptionAndSkipsTheTid) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_to(bench.next(downlink_data(1)));
  ASSERT_EQ(bench->exceptions.size(), 1u);
  EXPECT_NE(bench->exceptions[0].text.find("Client::process_qos_data_to"), std::string::npos);
  EXPECT_EQ(client.stats_data_to_client, 1u);
  EXPECT_EQ(client.tid_to_count[0], 0);
}

TEST(ClientData, StationAddressingItselfIsCalibrationOnly) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(5, ip_payload(), 0, power_mgmt, sta, sta)));
  EXPECT_EQ(events_of(client), (ClientEvents{{ID::calibration, ""}}));
  EXPECT_EQ(client.stats_data_from_client, 0u);
  EXPECT_FALSE(client.sleeping);
  EXPECT_FALSE(client.last_data_frame);
}

// ---- Retries -----------------------------------------------------------------------------------------

TEST(ClientData, RetriesOfOneQosFrameRaiseHighRetriesAtTheEleventh) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(40, ip_payload(), 3)));
  std::vector<size_t> raised_at;
  for (size_t retry = 1; retry <= 12; ++retry) {
    client.process_qos_data_from(bench.next(uplink_data(40, ip_payload(), 3, retry_bit)));
    if (count_of(client, ID::high_retries) > raised_at.size()) raised_at.push_back(retry);
  }
  EXPECT_EQ(raised_at, std::vector<size_t>{11});
  EXPECT_EQ(client.stats_data_retrans_from_client, 0u);
  EXPECT_EQ(client.stats_data_from_client, 1u);
  EXPECT_EQ(client.tid_from_count[3], 13);
  EXPECT_EQ(client.multi_retry.size(), 1u);
  EXPECT_EQ(client.multi_retry.at(RetryKey::qos(3, 40)), 1);
}

TEST(ClientData, RetryOfANewSequenceNumberIsARetransmission) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(40)));
  client.process_qos_data_from(bench.next(uplink_data(41, ip_payload(), 0, retry_bit)));
  EXPECT_EQ(client.stats_data_retrans_from_client, 1u);
  EXPECT_TRUE(client.multi_retry.empty());
  client.process_qos_data_to(bench.next(downlink_data(7, ip_payload(), 0, retry_bit)));
  EXPECT_EQ(client.stats_data_retrans_to_client, 1u);
  EXPECT_EQ(client.stats_data_to_client, 0u);
}

TEST(ClientData, NullFrameRetriesShareOneKey) {
  DataBench bench;
  Client& client = bench.client();
  client.process_null_data_from(bench.next(uplink_null(9)));
  std::vector<size_t> raised_at;
  for (size_t retry = 1; retry <= 21; ++retry) {
    client.process_qos_null_data_from(bench.next(uplink_null(9, retry_bit, true)));
    if (count_of(client, ID::high_retries) > raised_at.size()) raised_at.push_back(retry);
  }
  EXPECT_EQ(raised_at, (std::vector<size_t>{10, 21}));
  client.process_null_data_from(bench.next(uplink_null(10, retry_bit)));
  EXPECT_EQ(client.stats_data_from_client, 1u);
  EXPECT_EQ(client.stats_data_retrans_from_client, 1u);
  EXPECT_EQ(client.qos_null_seq, 10);
  EXPECT_EQ(client.multi_retry.size(), 1u);
  EXPECT_EQ(client.multi_retry.at(RetryKey::null_frames()), 1);
  EXPECT_EQ(client.tid_from_count[0], 0);  // Null frames stay out of the TID tables
  EXPECT_EQ(client.traffic_state, client_traffic_none);
}

// ---- TIDs and traffic registration -------------------------------------------------------------------

TEST(ClientData, TidsOutsideTheTables) {
  DataBench bench;
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(5, ip_payload(), 9)));
  EXPECT_EQ(events_of(client),
            (ClientEvents{{ID::dot11, "Invalid TID from client (either device error or bad FCS frame)"}}));
  EXPECT_EQ(client.stats_data_from_client, 1u);
  EXPECT_EQ(client.traffic_state, client_traffic_tx);  // still registers traffic

  client.process_qos_data_from(bench.next(uplink_data(5, ip_payload(), 9, retry_bit)));
  EXPECT_EQ(client.stats_invalid_frame, 1u);
  EXPECT_EQ(client.events.size(), 1u);
}

TEST(ClientData, BidirectionalTrafficOncePerAssociationAndOncePerTid) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(1, ip_payload(), 6)));
  client.process_qos_data_to(bench.next(downlink_data(1, ccmp_body(3), 6, protected_bit)));
  client.process_qos_data_from(bench.next(uplink_data(2, ip_payload(), 6)));
  client.process_qos_data_to(bench.next(downlink_data(2, ccmp_body(4), 6, protected_bit)));
  EXPECT_EQ(events_of(client), (ClientEvents{{ID::traffic_bidirectional, ""},
                                             {ID::traffic_bidirectional, "Bidirectional traffic for TID:6"}}));
  EXPECT_EQ(client.last_state, client_state_traffic_bidirectional);
  EXPECT_EQ(client.traffic_state, client_traffic_bidirectional);

  // A new association starts both registrations again.
  client.send_state_machine(client_state_associated);
  EXPECT_EQ(client.tid_from_count[6], 0);
  client.process_qos_data_to(bench.next(downlink_data(3, ccmp_body(5), 6, protected_bit)));
  client.process_qos_data_from(bench.next(uplink_data(3, ip_payload(), 6)));
  EXPECT_EQ(count_of(client, ID::traffic_bidirectional), 4u);
}

// ---- Signal, rate and RTS counters --------------------------------------------------------------------

// A capture's clock may step back: a second added late lands in its place,
// and a second seen again averages with what it holds.
TEST(PerSecondSeries, SecondsOutOfOrderLandInPlace) {
  struct Case {
    const char* name;
    std::vector<PerSecondSeries::Point> added;
    std::vector<PerSecondSeries::Point> kept;
  };
  const Case cases[] = {
      {"in order", {{5, 1}, {5, 3}, {6, 4}}, {{5, 2}, {6, 4}}},
      {"an earlier second", {{5, 1}, {7, 2}, {3, 4}}, {{3, 4}, {5, 1}, {7, 2}}},
      {"a second between", {{5, 1}, {7, 2}, {6, 4}}, {{5, 1}, {6, 4}, {7, 2}}},
      {"an earlier second again", {{5, 1}, {7, 2}, {5, 3}}, {{5, 2}, {7, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PerSecondSeries series;
    for (const auto& p : c.added) series.add(p.second, p.value);
    EXPECT_EQ(std::vector<PerSecondSeries::Point>(series.begin(), series.end()), c.kept);
    for (const auto& p : c.kept) {
      ASSERT_NE(series.find(p.second), nullptr);
      EXPECT_EQ(*series.find(p.second), p.value);
    }
    EXPECT_EQ(series.find(4), nullptr);
  }
}

TEST(ClientData, SignalAndRateFeedHistogramsAndPerSecondSeries) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_from(bench.at(2000.1, uplink_data(1), {-60, 54.0}));
  client.process_qos_data_from(bench.at(2000.5, uplink_data(2), {-50, 24.0}));
  client.process_qos_data_from(bench.at(2000.9, uplink_data(3), {-40, std::nullopt}));
  client.process_qos_data_from(bench.at(2001.2, uplink_data(4), {0, 6.0}));  // 0 dBm: no signal
  client.process_null_data_from(bench.at(2002.0, uplink_null(5), {-70, 1.0}));
  client.process_qos_data_to(bench.at(2002.5, downlink_data(6, ccmp_body(1), 0, protected_bit), {-30, 300.0}));

  EXPECT_EQ(client.rssi_series, (PerSecondSeries{{2000, (-55.0 + -40.0) / 2}}));
  EXPECT_EQ(client.rate_series, (PerSecondSeries{{2000, 39.0}, {2001, 6.0}}));
  EXPECT_EQ(spreadbin::count(client.rssi_tx_spreadbin), 4);  // Null frames count, 0 dBm does not
  EXPECT_EQ(spreadbin::count(client.data_tx_spreadbin), 3);
  EXPECT_EQ(spreadbin::count(client.rssi_rx_spreadbin), 1);
  EXPECT_EQ(spreadbin::count(client.data_rx_spreadbin), 1);
  EXPECT_EQ(client.last_data_frame, 2002.0);
}

TEST(ClientData, OwnDataClearsTheRtsCountOfItsDirection) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.rts_tx_count = 7;
  client.rts_rx_count = 9;
  client.process_qos_data_from(bench.next(uplink_data(1)));
  EXPECT_EQ(client.rts_tx_count, 0);
  EXPECT_EQ(client.rts_rx_count, 9);
  client.process_qos_data_to(bench.next(downlink_data(1, ccmp_body(1), 0, protected_bit)));
  EXPECT_EQ(client.rts_rx_count, 0);
}

// ---- Power save ------------------------------------------------------------------------------------------

TEST(ClientData, SleepAndWakeFollowThePowerManagementBit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> flags;  // of successive Null frames
    std::vector<ID> events;
    bool sleeping;
  };
  const Case cases[] = {
      {"sleep then wake", {power_mgmt, 0}, {ID::going_to_sleep, ID::going_awake}, false},
      {"repeated sleep reports once", {power_mgmt, power_mgmt, power_mgmt}, {ID::going_to_sleep}, true},
      {"sleep with More Fragments", {power_mgmt | more_fragments}, {ID::going_to_sleep}, true},
      {"fragment without Power Management", {more_fragments}, {}, false},
      {"awake frames when awake say nothing", {0, 0}, {}, false},
      {"two cycles", {power_mgmt, 0, power_mgmt, 0},
       {ID::going_to_sleep, ID::going_awake, ID::going_to_sleep, ID::going_awake}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBench bench;
    Client& client = bench.client();
    uint16_t seq = 1;
    for (uint8_t f : c.flags) client.process_null_data_from(bench.next(uplink_null(seq++, f)));
    EXPECT_EQ(ids_of(client), c.events);
    EXPECT_EQ(client.sleeping, c.sleeping);
  }
}

// A sleeping client polls its buffered frames, the AP delivers them, and the
// client wakes: PS-Poll adds its own awake event without ending the sleep.
TEST(ClientData, BufferedTrafficFetchedWithPsPoll) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_from(bench.next(uplink_data(1, ccmp_body(1), 0, protected_bit | power_mgmt)));
  client.process_power_poll_from(
      bench.next(fixtures::control_frame(10, ap, sta, power_mgmt)));
  client.process_qos_data_to(bench.next(downlink_data(1, ccmp_body(1), 0, protected_bit | 0x20)));  // More Data
  client.process_power_poll_from(bench.next(fixtures::control_frame(10, ap, sta, power_mgmt)));
  client.process_qos_data_to(bench.next(downlink_data(2, ccmp_body(2), 0, protected_bit)));
  EXPECT_TRUE(client.sleeping);
  client.process_null_data_from(bench.next(uplink_null(2)));
  EXPECT_EQ(ids_of(client), (std::vector<ID>{ID::going_to_sleep, ID::going_awake, ID::traffic_bidirectional,
                                             ID::traffic_bidirectional, ID::going_awake, ID::going_awake}));
  EXPECT_FALSE(client.sleeping);
  EXPECT_EQ(client.stats_data_to_client, 2u);
  EXPECT_EQ(client.last_data_frame, bench->frame.time);
}

}  // namespace
