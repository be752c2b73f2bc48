// Watching a valid BSS: later beacons, the TIM, (re)association responses
// and the AP's broadcast action frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "bssid_test_support.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support;

// Every allocation of this test program is counted, so a test can tell that
// a stretch of code allocated nothing.
namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using BE = BSSID_Events_ID;
using CE = Client_Events_ID;

// A later beacon at `time` with the record's usual contents unless told.
void later_beacon(RecordBench& e, BSSID& b, double time, const Bytes& elements, RadioContext radio = {},
                  uint16_t interval = 100) {
  b.update_beacon(e.frame_at(time, beacon_from(ap, elements, interval), radio));
}

int losses(const BSSID& b) {
  return static_cast<int>(std::count_if(b.events.begin(), b.events.end(), [](const Event& ev) {
    return ev.event_id() == static_cast<int>(BE::beacon_loss);
  }));
}

TEST(BeaconLoss, ToleranceIsFiveIntervalsAndAGapAboveItIsALoss) {
  struct Case {
    uint16_t interval;
    double gap;
    bool loss;
  };
  const Case cases[] = {
      {100, 0.5, false}, {100, 0.500001, true}, {200, 1.0, false}, {200, 1.25, true}, {1000, 4.9, false},
  };
  for (const auto& c : cases) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements(), {}, c.interval, 1000.0);
    later_beacon(e, b, 1000.0 + c.gap, lab_elements(), {}, c.interval);
    EXPECT_EQ(losses(b), c.loss ? 1 : 0) << c.interval << " " << c.gap;
    EXPECT_EQ(b.jumps, c.loss ? 1 : 0);
    EXPECT_EQ(b.beacon_count, 2);
  }
}

TEST(BeaconLoss, LossIsCountedWithTheLargestGap) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  const double times[] = {1000.5, 1001.1, 1001.2, 1002.0, 1002.4};
  for (double t : times) later_beacon(e, b, t, lab_elements());
  EXPECT_EQ(b.jumps, 2);
  EXPECT_NEAR(b.jump_max, 0.8, 1e-9);
  ASSERT_EQ(losses(b), 2);
  const std::string prefix = "Beacon loss detected, Time delta:";
  const std::string& first_info = b.events[1].info();
  ASSERT_EQ(first_info.rfind(prefix, 0), 0u) << first_info;
  EXPECT_NEAR(std::stod(first_info.substr(prefix.size())), 0.6, 1e-9);
}

TEST(BeaconLoss, RecordMadeValidByAProbeResponseLearnsTheIntervalFromItsFirstBeacon) {
  RecordBench e;
  e.client();
  BSSID& b = e.record();
  b.process_probe_response(e.frame_at(990.0, probe_response_to(sta, ap, lab_elements())), true);
  ASSERT_TRUE(b.valid);
  later_beacon(e, b, 1000.0, lab_elements());  // nothing before it: no loss
  EXPECT_EQ(b.beacon_interval, 100);
  EXPECT_DOUBLE_EQ(b.beacon_tolerance, 4.995);  // still from the unknown interval 999
  later_beacon(e, b, 1003.0, lab_elements());
  EXPECT_EQ(losses(b), 0);
  EXPECT_DOUBLE_EQ(b.beacon_tolerance, 0.5);
  later_beacon(e, b, 1003.6, lab_elements());
  EXPECT_EQ(losses(b), 1);
}

// However a BSSID was first learned, its beacons put it on its channel, once.
TEST(LaterBeacon, BssidLearnedFromAProbeResponseIsCountedOnItsChannelByItsBeacons) {
  RecordBench e;
  e.client();
  BSSID& b = e.record();
  b.process_probe_response(e.frame_at(990.0, probe_response_to(sta, ap, lab_elements()), {.frequency = 2437}), true);
  ASSERT_TRUE(b.valid);
  later_beacon(e, b, 1000.0, lab_elements());  // no frequency known: nothing to count yet
  EXPECT_TRUE(e->channels.empty() || !e->channels.at(2437).bssids.contains(ap));
  later_beacon(e, b, 1000.1, lab_elements(), {.frequency = 2437});
  later_beacon(e, b, 1000.2, lab_elements(), {.frequency = 2437});
  ASSERT_EQ(e->channels.count(2437), 1u);
  EXPECT_EQ(e->channels.at(2437).bssids.size(), 1u);
  EXPECT_TRUE(e->channels.at(2437).bssids.contains(ap));
}

TEST(LaterBeacon, IntervalChangeIsReportedEveryTimeAndTheFirstValueKept) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  later_beacon(e, b, 1000.1, lab_elements(), {}, 200);
  later_beacon(e, b, 1000.3, lab_elements(), {}, 200);
  EXPECT_EQ(b.beacon_interval, 100);
  EXPECT_EQ(b.interval_change, 2);
  EXPECT_EQ(events_of(b), (BssidEvents{{BE::first_beacon, ""},
                                       {BE::malformed_beacon, "Beacon interval value change"},
                                       {BE::malformed_beacon, "Beacon interval value change"}}));
}

TEST(LaterBeacon, RatesMustMatchInOrder) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  later_beacon(e, b, 1000.1, concat({ssid_element("lab"), element(1, {0x84, 0x82, 0x8b, 0x96})}));
  EXPECT_EQ(b.rate_change, std::vector<uint64_t>{e->frame.number});
  EXPECT_EQ(events_of(b).back(),
            std::make_pair(BE::malformed_beacon, std::string("Rate mismatch across beacons, possible defect")));
  later_beacon(e, b, 1000.2, lab_elements());
  EXPECT_EQ(b.rate_change.size(), 1u);
}

TEST(LaterBeacon, RsnAkmCountMismatchWithOrWithoutAChannelSwitch) {
  const Bytes bad_rsn = rsn_element({.akm = {2}, .akm_count = 2});
  const Bytes csa = element(37, {1, 36, 5});
  for (bool with_csa : {false, true}) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements(rsn_element({})));
    later_beacon(e, b, 1000.1, lab_elements(with_csa ? concat({bad_rsn, csa}) : bad_rsn));
    BssidEvents expected{{BE::first_beacon, ""}};
    if (with_csa) expected.emplace_back(BE::info, "Beacon with Channel Announcement, new channel: 36, switch count: 5");
    expected.emplace_back(BE::malformed_beacon, "Beacon with invalid RSN AKM count");
    EXPECT_EQ(events_of(b), expected) << with_csa;
    EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"No information"});
  }
}

TEST(LaterBeacon, AkmCountOfZeroIsNotChecked) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  later_beacon(e, b, 1000.1, lab_elements(rsn_element({.akm = {2}, .akm_count = 0})));
  EXPECT_TRUE(e.invalid_reasons().empty());
}

TEST(LaterBeacon, SignalSwingsAboveTwentyDb) {
  struct Case {
    int first, second;
    bool swing;
  };
  for (const Case& c : {Case{-60, -85, true}, Case{-60, -80, false}, Case{-85, -60, true}}) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements(), {.rssi = c.first});
    later_beacon(e, b, 1000.1, lab_elements(), {.rssi = c.second});
    EXPECT_EQ(events_of(b).back().first == BE::beacon_power_variation, c.swing) << c.first << " " << c.second;
    EXPECT_EQ(b.rssi, c.second);
    EXPECT_EQ(spreadbin::count(b.beacon_spreadbin), 2);
  }
}

TEST(LaterBeacon, RejectedBssLoadSkipsTheComparisons) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements(), {.rssi = -60});
  later_beacon(e, b, 1000.1, concat({ssid_element("lab"), element(1, {0x82}), element(11, {1, 0, 101, 0})}),
               {.rssi = -90}, 200);
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"Invalid QBSS IE"});
  EXPECT_TRUE(b.rate_change.empty());
  EXPECT_EQ(b.interval_change, 0);
  EXPECT_EQ(b.rssi, -60);
  EXPECT_EQ(b.beacon_count, 2);
}

TEST(LaterBeacon, DroppedBeaconsStillCountAndMoveTheBeaconTime) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string reason;
  };
  const Case cases[] = {
      {"no interval", management_frame(8, broadcast, ap, ap, Bytes(9, 0)), "Missing interval field"},
      {"no rates", beacon_from(ap, ssid_element("lab")), "Missing Rates"},
      {"SSID not UTF-8", beacon_from(ap, concat({element(0, {0xc0, 0x80}), element(1, {0x82})}), 300),
       "SSID has invalid characters, possibly invalid FCS"},
  };
  for (const auto& c : cases) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements());
    b.update_beacon(e.frame_at(1000.1, c.frame));
    EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{c.reason}) << c.name;
    EXPECT_EQ(b.beacon_count, 2) << c.name;
    EXPECT_DOUBLE_EQ(b.last_beacon_time, 1000.1) << c.name;
    EXPECT_TRUE(b.rate_change.empty()) << c.name;
    EXPECT_EQ(b.interval_change, 0) << c.name;
  }
}

TEST(LaterBeacon, UnchangedBeaconsAllocateNothing) {
  RecordBench e;
  const Bytes elements = lab_elements(concat({element(5, {0x00, 0x03, 0x00, 0x00}), element(11, {3, 0, 40, 0, 0}),
                                              rsn_element({.capabilities = 0x0080, .group_management = 6})}));
  BSSID& b = first_beacon(e, elements, {.rssi = -50, .frequency = 2437});
  e.client();
  b.add_client(sta, 1);  // the TIM is looked at for this client
  const Dot11Frame frame = e.frame_at(1000.1, beacon_from(ap, elements), {.rssi = -50, .frequency = 2437});
  b.update_beacon(frame);  // the histogram has its bin for -50 from here on

  const uint64_t before = allocations.load();
  for (int i = 0; i < 1000; ++i) {
    e->frame.time += 0.1024;
    ++e->frame.number;
    b.update_beacon(frame);
  }
  EXPECT_EQ(allocations.load() - before, 0u);
  EXPECT_EQ(b.beacon_count, 1002);
  EXPECT_EQ(b.events.size(), 1u);  // first_beacon only
}

// ---- TIM --------------------------------------------------------------------------------------------

TEST(Tim, DecodesTheAidsWithBufferedTraffic) {
  struct Case {
    Bytes body;
    bool decoded;
    std::vector<int> aids;
  };
  const Case cases[] = {
      {{0x00, 0x03, 0x00, 0x02}, true, {1}},
      {{0x00, 0x03, 0x02, 0x01}, true, {16}},
      {{0x00, 0x03, 0x01, 0x81, 0x01}, true, {0, 7, 8}},  // bit 0 of Bitmap Control is not an offset
      {{0x00, 0x03, 0x00}, false, {}},
  };
  for (const auto& c : cases) {
    RecordBench e;
    TimData tim;
    tim.dtim_period = 99;
    EXPECT_EQ(e.record()._process_tim(c.body, tim), c.decoded);
    std::vector<int> aids;
    tim.for_each_aid([&](int aid) { aids.push_back(aid); });
    EXPECT_EQ(aids, c.aids);
    EXPECT_EQ(tim.dtim_period, c.decoded ? 3 : 99);
  }
}

TEST(Tim, AnnouncesBufferedTrafficToAssociatedClients) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  const MacAddress other = mac("a4:5e:60:01:02:04");
  e.client(sta);
  e.client(other);
  b.add_client(sta, 65);
  b.add_client(other, 66);
  Bytes tim{0x00, 0x03, 0x00};
  tim.resize(3 + 9, 0);
  tim[3 + 8] = 0x02 | 0x10;  // AIDs 65 and 68 (no client)
  later_beacon(e, b, 1000.1, concat({ssid_element("lab"), element(1, basic_rates), element(5, tim)}));
  EXPECT_EQ(events_of(e.client(sta)), (ClientEvents{{CE::data_buffered, ""}}));
  EXPECT_TRUE(e.client(other).events.empty());
}

// ---- (Re)association responses --------------------------------------------------------------------

Bytes response(bool reassoc, uint16_t status, uint16_t aid, const Bytes& elements = {},
               const MacAddress& transmitter = ap) {
  return management_frame(reassoc ? 3 : 1, sta, transmitter, ap, assoc_response_body(status, aid, elements));
}

TEST(AssocResponse, SuccessAssociatesTheClientUnderItsAid) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  Client& client = e.client();
  b.process_assoc_response(e.frame_at(1000.2, response(false, 0, 65, element(1, basic_rates)), {.frequency = 5180}));
  EXPECT_EQ(client.assoc_rx_count, 1);
  EXPECT_EQ(client.last_state, client_state_associated);
  EXPECT_EQ(events_of(client), (ClientEvents{{CE::assoc_resp_suc, "Client Associated"}}));
  EXPECT_EQ(events_of(b).back(),
            std::make_pair(BE::client_associated, std::string("Client Association: a4:5e:60:01:02:03 ")));
  EXPECT_EQ(b.aids.at(65), sta);
  EXPECT_EQ(b.clients.at(sta), 65);
  EXPECT_TRUE(e->channels.at(5180).client_associated.contains(sta));
  EXPECT_TRUE(b.rate_change.empty());
}

// A reassociation is a roam only from another BSSID the client was seen on.
// A refused join is an error of the client.
TEST(AssocResponse, OutcomesByFrameAndStatus) {
  const std::string mac_text = "a4:5e:60:01:02:03";
  const MacAddress other = mac("00:11:22:33:44:77");
  struct Case {
    bool reassoc;
    uint16_t status;
    std::optional<MacAddress> from;  // the client's BSSID before the response
    ClientEvents client_events;
    int state;
    std::string bssid_info;
  };
  const std::string_view s17 = get_status_code(17), s53 = get_status_code(53);
  const Case cases[] = {
      {true, 0, other, {{CE::reassoc_resp_suc, "Client Roamed"}}, client_state_associated,
       "Client Roam: " + mac_text + " "},
      {true, 0, ap, {{CE::reassoc_resp_suc, "Client Reassociated"}}, client_state_associated,
       "Client Reassociation: " + mac_text + " "},
      {true, 0, std::nullopt, {{CE::reassoc_resp_suc, "Client Reassociated"}}, client_state_associated,
       "Client Reassociation: " + mac_text + " "},
      {false, 17, std::nullopt, {{CE::assoc_resp_fail, fmt::format("Error Status code: 17 ({})", s17)}},
       client_state_assoc_failed, fmt::format("Failed Association. Client: {} Status code: 17 ({})", mac_text, s17)},
      {true, 53, other,
       {{CE::reassoc_resp_fail, fmt::format("Error Status code: 53 ({})", s53)},
        {CE::error, "Client roamed on invalid state, PMKID provuded, but authentication is not longer valid"}},
       client_state_assoc_failed, fmt::format("Failed Roam. Client: {} Status code: 53 ({})", mac_text, s53)},
  };
  for (const auto& c : cases) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements());
    Client& client = e.client();
    client.bssid_current = c.from;
    b.process_assoc_response(e.frame_at(1000.2, response(c.reassoc, c.status, 3)), c.reassoc);
    EXPECT_EQ(events_of(client), c.client_events) << c.status;
    EXPECT_EQ(client.last_state, c.state) << c.status;
    EXPECT_EQ(events_of(b).back().second, c.bssid_info) << c.status;
    EXPECT_EQ(c.reassoc ? client.reassoc_rx_count : client.assoc_rx_count, 1);
    EXPECT_EQ(b.aids.size(), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(Client_Events::get_severity(client.events.front().event_id()),
              c.status == 0 ? Event_Severity::info : Event_Severity::error)
        << c.status;
  }
}

TEST(AssocResponse, DefectsOfTheResponse) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements());
  e.client();
  b.process_assoc_response(e.frame_at(1000.2, response(false, 0, 1, element(1, {0x82}), mac("00:11:22:33:44:59"))));
  EXPECT_EQ(b.rate_change, std::vector<uint64_t>{e->frame.number});
  EXPECT_EQ(events_of(b), (BssidEvents{{BE::first_beacon, ""},
                                       {BE::assoc_malformed, "Rate does not match detected config, possible defect"},
                                       {BE::client_associated, "Client Association: a4:5e:60:01:02:03 "},
                                       {BE::malformed_beacon, "Source mac does not match BSSID"}}));
}

// The response's rates against the beacon's (Supported Rates 1, 2, 5.5 and
// 11 Mb/s, all basic; Extended Supported Rates 6, 9, 12 and 18 Mb/s): another
// order, another split between the two elements or other basic marks are no
// defect (AIRange-CTF/test-01.cap frame 1393, chrissanders-packets/
// 3e80211_wpaauth.pcapng frame 7), a rate one lists and the other lacks is.
TEST(AssocResponse, RatesDifferOnlyByTheirValues) {
  const Bytes extended{0x0c, 0x12, 0x18, 0x24};
  struct Case {
    const char* name;
    Bytes elements;
    bool flagged;
  };
  const Case cases[] = {
      {"the beacon's rates", concat({element(1, basic_rates), element(50, extended)}), false},
      {"another order", concat({element(1, {0x8b, 0x96, 0x82, 0x84}), element(50, extended)}), false},
      {"other basic marks", concat({element(1, {0x82, 0x04, 0x0b, 0x96}), element(50, {0x8c, 0x12, 0x98, 0x24})}),
       false},
      {"split otherwise", concat({element(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24})}), false},
      {"a rate fewer", concat({element(1, {0x82, 0x84, 0x8b}), element(50, extended)}), true},
      {"a rate more", concat({element(1, basic_rates), element(50, {0x0c, 0x12, 0x18, 0x24, 0x30})}), true},
  };
  for (const Case& c : cases) {
    RecordBench e;
    BSSID& b = first_beacon(e, lab_elements(element(50, extended)));
    e.client();
    b.process_assoc_response(e.frame_at(1000.2, response(false, 0, 1, c.elements)));
    EXPECT_EQ(b.rate_change.size(), c.flagged ? 1u : 0u) << c.name;
    size_t malformed = 0;
    for (const auto& [id, info] : events_of(b)) malformed += id == BE::assoc_malformed;
    EXPECT_EQ(malformed, c.flagged ? 1u : 0u) << c.name;
  }
}

TEST(AssocResponse, WithoutStatusOnlyTheResponseIsCounted) {
  RecordBench e;
  BSSID& b = e.record();
  Client& client = e.client();
  b.process_assoc_response(e.frame_at(1000.2, management_frame(1, sta, ap, ap, Bytes{0x31, 0x04, 0x00})));
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"Missing status field"});
  EXPECT_EQ(client.assoc_rx_count, 1);
  EXPECT_TRUE(client.events.empty());
  EXPECT_TRUE(b.events.empty());
}

TEST(AssocResponse, ResponseToAnUnknownClientIsAnException) {
  RecordBench e;
  BSSID& b = e.record();
  b.process_assoc_response(e.frame_at(1000.2, response(false, 0, 1)));
  ASSERT_EQ(e->exceptions.size(), 1u);
  EXPECT_NE(e->exceptions[0].text.find("BSSID::process_assoc_response"), std::string::npos);
}

// ---- Broadcast action frames ------------------------------------------------------------------------

TEST(ActionFromAp, EventsByCategory) {
  struct Case {
    Bytes body;
    std::optional<std::pair<BE, std::string>> event;
  };
  const std::string radio_measurement = std::string(dot11_action.get(5, ""));
  const Case cases[] = {
      {{200, 0}, std::make_pair(BE::action_from, std::string("Action type:Unknwon"))},
      {{5, 0, 1}, std::make_pair(BE::action_from, "Action type:" + radio_measurement)},
      {concat({Bytes{0, 4}, element(37, {1, 36, 5})}),
       std::make_pair(BE::channel_switch, std::string("Channel Announcement, new channel: 36, switch count: 5"))},
      {{0, 4}, std::make_pair(BE::channel_switch, std::string("Channel Announcement, new channel"))},
      {{0, 0, 1, 2}, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordBench e;
    BSSID& b = e.record();
    b.process_action_from(e.frame_at(1000.0, management_frame(13, broadcast, ap, ap, c.body)));
    if (c.event)
      EXPECT_EQ(events_of(b), BssidEvents{*c.event});
    else
      EXPECT_TRUE(b.events.empty());
  }
}

}  // namespace
