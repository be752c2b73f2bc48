// The engine's data, control and action handlers, run through the dispatch on
// a record context in memory: routing by ToDS/FromDS, group addresses,
// neighbor discovery frames, RTS floods, long NAVs, PS-Poll, NDP
// Announcements and the routing of action frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data_test_support.h"
#include "dissector/orvane_ndp.h"
#include "engine/handlers.h"
#include "engine/wireless_companion.h"
#include "records/ap_radio.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using fixtures::control_frame;
using fixtures::mac;
using ID = Client_Events_ID;

namespace {

const MacAddress other = mac("a4:5e:60:0a:0b:0c");
const MacAddress zero{};
const std::string null_addresses = "Frame has null BSSID/destination. Either invalid or FCS error on reception";

constexpr uint8_t subtype_ps_poll = 10, subtype_rts_frame = 11, subtype_cts_frame = 12, subtype_ndpa = 5;

// Runs frames through the dispatch, each a tenth of a second after the last.
struct Dispatch : DataBench {
  void operator()(Bytes bytes) { dispatch_frame(context(), next(std::move(bytes))); }
  bool has_client(const MacAddress& m) { return context().find_client(m) != nullptr; }
  bool has_bssid(const MacAddress& m) { return context().find_bssid(m) != nullptr; }
};

Bytes data_frame(uint8_t flags, const MacAddress& a1, const MacAddress& a2, const MacAddress& a3,
                 uint8_t subtype = 8, const Bytes& body = ip_payload()) {
  Dot11Header h;
  h.type = 2;
  h.subtype = subtype;
  h.flags = flags;
  h.addr1 = a1;
  h.addr2 = a2;
  h.addr3 = a3;
  h.sequence = 10;
  if (flags == (to_ds | from_ds)) h.addr4 = a2;
  if (subtype & 0x08) h.qos = 0;
  return fixtures::dot11_frame(h, body);
}

// ---- Data and Null frames ------------------------------------------------------------------------------

TEST(DataHandlers, DirectionDecidesTheClientAndWhatItCounts) {
  struct Case {
    const char* name;
    Bytes frame;
    MacAddress bssid;
    std::optional<MacAddress> client;  // the client record made, if any
    uint64_t from_client, to_client;
  };
  const Case cases[] = {
      {"uplink QoS data", data_frame(to_ds, ap, sta, ap), ap, sta, 1, 0},
      {"uplink Data", data_frame(to_ds, ap, sta, ap, 0), ap, sta, 1, 0},
      {"downlink QoS data", data_frame(from_ds, sta, ap, ap), ap, sta, 0, 1},
      {"downlink to a multicast group", data_frame(from_ds, mac("01:00:5e:00:00:01"), ap, ap), ap, std::nullopt, 0, 0},
      {"downlink broadcast", data_frame(from_ds, fixtures::broadcast, ap, ap), ap, std::nullopt, 0, 0},
      {"IBSS data (no DS bits)", data_frame(0, other, sta, ap), ap, std::nullopt, 0, 0},
      {"WDS data (both DS bits)", data_frame(to_ds | from_ds, ap, sta, other), ap, std::nullopt, 0, 0},
      {"uplink Null", data_frame(to_ds, ap, sta, ap, 4, {}), ap, sta, 1, 0},
      {"uplink QoS Null", data_frame(to_ds, ap, sta, ap, 12, {}), ap, sta, 1, 0},
      {"downlink Null", data_frame(from_ds, sta, ap, ap, 4, {}), ap, std::nullopt, 0, 0},
      {"Null with an all-zero BSSID", data_frame(to_ds, zero, sta, zero, 4, {}), zero, sta, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch run;
    run(c.frame);
    EXPECT_TRUE(run.has_bssid(c.bssid));
    EXPECT_EQ(run->clients.size(), c.client ? 1u : 0u);
    if (c.client) {
      ASSERT_TRUE(run.has_client(*c.client));
      const Client& client = *run->find_client(*c.client);
      EXPECT_EQ(client.stats_data_from_client, c.from_client);
      EXPECT_EQ(client.stats_data_to_client, c.to_client);
    }
    EXPECT_EQ(run->invalid_frames().total(), 0u);
    EXPECT_TRUE(run->exceptions.empty());
  }
}

TEST(DataHandlers, DataWithAnAllZeroBssidIsInvalid) {
  Dispatch run;
  run(data_frame(to_ds, zero, sta, zero));
  EXPECT_EQ(run.invalid_reasons(), std::vector<std::string>{null_addresses});
  EXPECT_TRUE(run->bssids.empty());
  EXPECT_TRUE(run->clients.empty());
}

TEST(DataHandlers, NeighborDiscoveryFramesFeedTheRadioOfTheirSender) {
  const MacAddress radio_bssid = mac("aa:bb:cc:dd:ee:f3");
  Bytes ndp{0x00, 27};  // slot, payload type
  ndp.insert(ndp.end(), 12, 0x00);  // group id, IP address
  ndp.insert(ndp.end(), {36, 17, 0, 149});  // channel, power level, antenna pattern, serving channel
  ndp.insert(ndp.end(), 20, 0x00);
  Dispatch run;
  run(data_frame(0, fixtures::broadcast, radio_bssid, radio_bssid, 0, llc(0xcccd, ndp)));
  ASSERT_EQ(run->ap_radios.size(), 1u);
  const AP_Radio& radio = *run->ap_radios.at(mac("aa:bb:cc:dd:ee:f0"));
  EXPECT_EQ(radio.found, "NDP");
  EXPECT_EQ(radio.channel, 36);
  EXPECT_EQ(radio.serving_channel, 149);
  EXPECT_TRUE(run->clients.empty());
  EXPECT_TRUE(run->bssids.empty());

  // Protected bodies are never read as neighbor discovery payloads.
  run(data_frame(to_ds | protected_bit, ap, sta, ap, 8, llc(0xcccd, ndp)));
  EXPECT_EQ(run->ap_radios.size(), 2u);  // the BSSID record's own radio
  EXPECT_TRUE(run.has_client(sta));
}

// ---- PS-Poll, RTS, CTS, NDP Announcement ---------------------------------------------------------------

TEST(DataHandlers, PsPollFromAnUnseenStation) {
  Dispatch run;
  run(control_frame(subtype_ps_poll, ap, sta, power_mgmt));
  EXPECT_TRUE(run.has_bssid(ap));
  ASSERT_TRUE(run.has_client(sta));
  EXPECT_EQ(ids_of(*run->find_client(sta)), std::vector<ID>{ID::going_awake});
  EXPECT_EQ(run->find_client(sta)->events[0].bssid_value(), EventBssid(ap));

  run(Bytes{0xa4, 0x00, 0x00, 0x00, 0x11, 0x22});  // cut inside Address 1
  EXPECT_EQ(run.invalid_reasons(), std::vector<std::string>{null_addresses});
}

TEST(DataHandlers, RtsFloodsCountUntilDataOrCtsClearsThem) {
  struct Case {
    const char* name;
    bool to_client;          // RTS addressed to the client, else sent by it
    int rts;
    std::vector<int> clear_after;  // RTS counts after which the client's own traffic clears the count
    size_t floods;
  };
  const Case cases[] = {
      {"16th RTS to the client", true, 16, {}, 1},
      {"15 RTS to the client", true, 15, {}, 0},
      {"32nd RTS to the client", true, 32, {}, 2},
      {"16th RTS from the client", false, 16, {}, 1},
      {"data in between", true, 20, {10}, 0},
      {"from the client, answered in between", false, 20, {8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch run;
    secured_bssid(run);
    run(data_frame(to_ds, ap, sta, ap));  // the client becomes known
    for (int i = 1; i <= c.rts; ++i) {
      run(c.to_client ? control_frame(subtype_rts_frame, sta, ap) : control_frame(subtype_rts_frame, ap, sta));
      if (std::find(c.clear_after.begin(), c.clear_after.end(), i) != c.clear_after.end()) {
        if (c.to_client)
          run(data_frame(from_ds | protected_bit, sta, ap, ap, 8, ccmp_body(5)));
        else
          run(control_frame(subtype_cts_frame, sta, std::nullopt, 0, 100));
      }
    }
    const Client& client = *run->find_client(sta);
    const ID flood = c.to_client ? ID::rts_flow_to : ID::rts_flow_from;
    size_t floods = 0;
    for (ID id : ids_of(client)) floods += id == flood;
    EXPECT_EQ(floods, c.floods);
  }
}

TEST(DataHandlers, RtsBetweenUnknownStationsCreatesNothing) {
  Dispatch run;
  for (int i = 0; i < 20; ++i) run(control_frame(subtype_rts_frame, sta, ap));
  EXPECT_TRUE(run->clients.empty());
  EXPECT_TRUE(run->bssids.empty());
}

TEST(DataHandlers, CtsWithALongNav) {
  struct Case {
    uint16_t duration;
    bool long_nav;
  };
  const Case cases[] = {{16000, true}, {15000, false}, {15001, true}, {32767, true}, {32768, false}, {44, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    Dispatch run;
    secured_bssid(run);
    run(data_frame(to_ds, ap, sta, ap));
    Client& client = *run->find_client(sta);
    client.rts_tx_count = 5;
    run(control_frame(subtype_cts_frame, sta, std::nullopt, 0, c.duration));
    EXPECT_EQ(ids_of(client), c.long_nav ? std::vector<ID>{ID::large_cts} : std::vector<ID>{});
    EXPECT_EQ(client.rts_tx_count, 0);

    run(control_frame(subtype_cts_frame, ap, std::nullopt, 0, c.duration));
    size_t on_bssid = 0;
    for (const auto& [id, info] : events_of(*run->find_bssid(ap))) on_bssid += id == BSSID_Events_ID::large_cts;
    EXPECT_EQ(on_bssid, c.long_nav ? 1u : 0u);
  }
}

// The receiver of an NDP Announcement is a client; a group address or an
// access point's is not.
TEST(DataHandlers, NdpAnnouncementCreatesItsReceiver) {
  Dispatch run;
  run(control_frame(subtype_ndpa, sta, ap));
  ASSERT_TRUE(run.has_client(sta));
  EXPECT_EQ(ids_of(*run->find_client(sta)), std::vector<ID>{ID::ndp_to});
  run(control_frame(subtype_ndpa, fixtures::broadcast, ap));
  EXPECT_FALSE(run.has_client(fixtures::broadcast));
  run->get_or_create_bssid(ap);
  run(control_frame(subtype_ndpa, ap, sta));
  EXPECT_FALSE(run.has_client(ap));
}

// ---- Action frames ---------------------------------------------------------------------------------------

Bytes action(uint8_t subtype, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
             const Bytes& body, uint8_t flags = 0, uint16_t seq = 0) {
  return fixtures::management_frame(subtype, to, from, bssid, body, flags, seq);
}

TEST(DataHandlers, ActionFramesRouteToTheClientTheyConcern) {
  const Bytes csa{0x00, 0x04, 0x25, 0x03, 0x01, 0x24, 0x05};  // spectrum management: channel switch to 36
  struct Case {
    const char* name;
    uint8_t subtype;
    MacAddress to, from;
    std::optional<MacAddress> client;  // the client record made
    std::optional<ID> client_event;
    bool bssid_event;
  };
  const Case cases[] = {
      {"unseen station to a known BSSID", 13, ap, other, other, ID::protected_action_from, false},
      {"known BSSID to an unseen station", 13, other, ap, other, ID::protected_action_to, false},
      {"between unknown stations", 13, other, sta, std::nullopt, std::nullopt, false},
      {"no ack: known BSSID to an unseen station", 14, other, ap, other, ID::protected_action_to, false},
      {"no ack: unseen station to a known BSSID", 14, ap, other, other, ID::protected_action_from, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch run;
    secured_bssid(run);
    run(action(c.subtype, c.to, c.from, ap, ccmp_body(1), protected_bit));
    EXPECT_EQ(run->clients.size(), c.client ? 1u : 0u);
    if (c.client) {
      ASSERT_TRUE(run.has_client(*c.client));
      EXPECT_EQ(ids_of(*run->find_client(*c.client)), std::vector<ID>{*c.client_event});
    }
  }
  // A channel switch announcement broadcast by the AP goes to the BSSID.
  Dispatch run;
  secured_bssid(run);
  run(action(13, fixtures::broadcast, ap, ap, csa));
  EXPECT_TRUE(run->clients.empty());
  EXPECT_EQ(events_of(*run->find_bssid(ap)).back().first, BSSID_Events_ID::channel_switch);
}

TEST(DataHandlers, ActionFramesToAndFromKnownClients) {
  Dispatch run;
  secured_bssid(run);
  run(data_frame(to_ds, ap, sta, ap));
  Client& client = *run->find_client(sta);
  client.pmf = true;
  run(action(13, sta, ap, ap, Bytes{0x05, 0x05}, 0, 1));            // Radio Measurement: robust
  run(action(13, ap, sta, ap, Bytes{0x03, 0x00}, 0, 2));            // Block Ack: robust
  run(action(13, sta, ap, ap, Bytes{0x0a, 0x07}, 0, 3));            // WNM: not robust
  run(action(13, sta, ap, ap, Bytes{0xc8, 0x00}, 0, 4));            // unknown category
  run(action(13, sta, ap, ap, Bytes{0x0a, 0x07}, 0, 4));            // same sequence number: a duplicate
  run(action(13, sta, ap, ap, Bytes{0x0a, 0x07}, retry_bit, 4));  // dropped retry
  EXPECT_EQ(events_of(client),
            (ClientEvents{
                {ID::unprotected_action_to,
                 "Client using PMF, but it received unprotected action frame. Posible AP defect. Action "
                 "type:Radio Measurement:"},
                {ID::unprotected_action_from,
                 "Client using PMF, but it sent unprotected action frame. Posible client defect. Action "
                 "type:Block Ack "},
                {ID::action_to, "Action type:WNM"},
                {ID::action_to, "Action type: Unknown"},
                {ID::action_to, "Action type:WNM"},
            }));
}

TEST(DataHandlers, ActionFramesWithMissingFields) {
  Dispatch run;
  secured_bssid(run);
  run(data_frame(to_ds, ap, sta, ap));
  run->find_client(sta)->pmf = true;
  run(action(13, sta, ap, ap, {}, 0, 1));                 // no Category
  run(action(14, sta, ap, ap, {}, 0, 2));
  run(action(13, sta, ap, ap, {}, protected_bit, 3));     // protected: the body is not read
  run(Bytes{0xd0, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33});   // cut inside Address 1
  EXPECT_EQ(run.invalid_reasons(),
            (std::vector<std::string>{"Frame is missing field: Category", "Frame is missing field Category",
                                      "Missing field BSSID address"}));
  EXPECT_EQ(ids_of(*run->find_client(sta)), std::vector<ID>{ID::protected_action_to});
}

// ---- Whole captures: the handshake errors through every handler ------------------------------------------

// A PSK network's beacon, an association of the client, then `frames`; the
// client's events of the kinds that tell how its handshake went.
std::vector<std::pair<ID, std::string>> handshake_outcome(const std::vector<Bytes>& frames, int* last_state = nullptr) {
  fixtures::TempDir dir;
  std::vector<fixtures::PcapRecord> records;
  double t = 1700000000.0;
  auto add = [&](Bytes b) { records.push_back({t += 0.01, std::move(b)}); };
  const Bytes rsn = fixtures::rsn_element(fixtures::RsnParams{});
  add(beacon_from(ap, lab_elements(rsn)));
  add(fixtures::management_frame(0, ap, sta, ap,
                                 fixtures::concat({Bytes{0x31, 0x04, 0x0a, 0x00}, fixtures::ssid_element("lab"),
                                                   fixtures::element(1, basic_rates), rsn}),
                                 0, 1));
  add(fixtures::management_frame(1, sta, ap, ap, fixtures::assoc_response_body(0, 1), 0, 1));
  for (const Bytes& f : frames) add(f);
  fixtures::write_pcap(dir / "capture.pcap", 105, records);
  auto previous = Logger::set_sink([](auto, auto) {});
  WirelessCompanion engine((dir / "capture.pcap").string(), Options{});
  Logger::set_sink(previous);
  std::vector<std::pair<ID, std::string>> out;
  const Client* client = engine.context().find_client(sta);
  if (!client) return out;
  for (const auto& [id, info] : events_of(*client))
    if (id == ID::psk_auth_error || id == ID::psk_no_m1 || id == ID::error || id == ID::eapol_4_way_complete ||
        id == ID::clear_text_frame || id == ID::encrypted_before_M4)
      out.emplace_back(id, info);
  if (last_state) *last_state = client->last_state;
  return out;
}

Bytes deauth_from_ap(uint16_t seq) { return fixtures::management_frame(12, sta, ap, ap, Bytes{0x0f, 0x00}, 0, seq); }
Bytes m1(uint16_t seq) { return downlink_data(seq, eapol_key(0x008a)); }
Bytes m2(uint16_t seq) { return uplink_data(seq, eapol_key(0x010a, Bytes(22, 0x30))); }
Bytes m3(uint16_t seq) { return downlink_data(seq, eapol_key(0x13ca, Bytes(56, 1))); }
Bytes m4(uint16_t seq) { return uplink_data(seq, eapol_key(0x030a)); }

TEST(DataHandlers, HandshakeOutcomesOfWholeCaptures) {
  const std::string timeout = "Timeout or validation error during EAPoL 4-way";
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<std::pair<ID, std::string>> outcome;
    int last_state;
  };
  const Case cases[] = {
      {"missing M1: deauthenticated right after association", {deauth_from_ap(5)}, {{ID::psk_no_m1, ""}},
       client_state_deauthenticated},
      {"wrong passphrase: M1/M2 repeated, then deauthentication",
       {m1(2), m2(2), m1(3), m2(3), m1(4), deauth_from_ap(5)},
       {{ID::psk_auth_error, ""}, {ID::psk_auth_error, ""}, {ID::error, timeout}},
       client_state_deauthenticated},
      {"clear text after the handshake",
       {m1(2), m2(2), m3(3), uplink_data(3, ccmp_body(1), 0, protected_bit), m4(4),
        uplink_data(5, ccmp_body(2), 0, protected_bit), uplink_data(6)},
       {{ID::encrypted_before_M4, ""},
        {ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)"},
        {ID::clear_text_frame, ""}},
       client_state_eapol_4way_completed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int last_state = -1;
    EXPECT_EQ(handshake_outcome(c.frames, &last_state), c.outcome);
    EXPECT_EQ(last_state, c.last_state);
  }
}

}  // namespace
