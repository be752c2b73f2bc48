// The engine's handlers for beacons, probes and (re)association frames, run
// on small captures: address checks, record creation, the filtered beacon
// handler and what reaches the records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/capture_builder.h"
#include "records/bssid.h"
#include "records/client.h"
#include "engine/wireless_companion.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_dot11 = 105, linktype_radiotap = 127;

const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress ap_same_radio = mac("00:11:22:33:44:52");
const MacAddress other_ap = mac("66:77:88:99:aa:b0");
const MacAddress sta = mac("a4:5e:60:01:02:03");
const Bytes rates{0x82, 0x84, 0x8b, 0x96};

Bytes lab_beacon(const MacAddress& bssid, uint8_t flags = 0, uint16_t sequence = 0) {
  return management_frame(8, broadcast, bssid, bssid,
                          beacon_body(100, concat({ssid_element("lab"), element(1, rates), element(3, {6})})), flags,
                          sequence);
}

Bytes probe_response(const MacAddress& to, const MacAddress& source, const MacAddress& bssid, const Bytes& elements) {
  return management_frame(5, to, source, bssid, beacon_body(100, elements));
}

Bytes assoc_request(uint8_t subtype, const MacAddress& to, const MacAddress& from, uint16_t sequence = 0) {
  Bytes body{0x31, 0x04, 0x0a, 0x00};
  if (subtype == 2) append_mac(body, ap);  // current AP
  body = concat({body, ssid_element("lab"), element(1, rates)});
  return management_frame(subtype, to, from, ap, body, 0, sequence);
}

struct HandlerRun {
  TempDir dir;
  std::unique_ptr<WirelessCompanion> engine;

  HandlerRun(const std::vector<PcapRecord>& records, Options options = {}, uint32_t link_type = linktype_dot11) {
    write_pcap(dir / "capture.pcap", link_type, records);
    auto previous = Logger::set_sink([](auto, auto) {});
    engine = std::make_unique<WirelessCompanion>((dir / "capture.pcap").string(), std::move(options));
    Logger::set_sink(previous);
  }
  HandlerRun(const std::vector<Bytes>& frames, Options options = {}) : HandlerRun(timed(frames), std::move(options)) {}

  static std::vector<PcapRecord> timed(const std::vector<Bytes>& frames) {
    std::vector<PcapRecord> records;
    double t = 1700000000.0;
    for (const auto& f : frames) records.push_back({t += 0.01, f});
    return records;
  }
  WirelessCompanion* operator->() { return engine.get(); }
  std::vector<std::string> invalid_reasons() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < engine->context().invalid_frames().kept(); ++i) out.push_back(engine->context().invalid_frames().reason(i));
    return out;
  }
  const BSSID& bssid(const MacAddress& mac) { return *engine->context().bssids.at(mac); }
  const Client& client(const MacAddress& mac) { return *engine->context().clients.at(mac); }
};

// ---- Address checks -------------------------------------------------------------------------------

TEST(DiscoveryHandlers, FramesFailingTheAddressChecksAreInvalidAndCreateNothing) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string reason;
  };
  const Case cases[] = {
      {"probe response from another source than its BSSID",
       probe_response(sta, mac("00:11:22:33:44:59"), ap, concat({ssid_element("lab"), element(1, rates)})),
       "Frame has either null source or destination mac. Either invalid or FCS error on reception"},
      {"association request to itself", assoc_request(0, sta, sta),
       "Frame has same source and destination mac. Either invalid or FCS error on reception"},
      {"beacon with the Retry bit", lab_beacon(ap, 0x08),
       "Beacon frame with control field  different from zero, probably bad FCS"},
      {"beacon with the Order bit", lab_beacon(ap, 0x80),
       "Beacon frame with control field  different from zero, probably bad FCS"},
  };
  for (const auto& c : cases) {
    HandlerRun run({c.frame});
    EXPECT_EQ(run.invalid_reasons(), std::vector<std::string>{c.reason}) << c.name;
    EXPECT_TRUE(run->context().bssids.empty()) << c.name;
    EXPECT_TRUE(run->context().clients.empty()) << c.name;
  }
}

TEST(DiscoveryHandlers, ReassociationRequestToItselfIsAnalysed) {
  HandlerRun run({assoc_request(2, sta, sta)});
  EXPECT_TRUE(run.invalid_reasons().empty());
  EXPECT_EQ(run->context().bssids.count(sta), 1u);  // BSSID of Address 1
  EXPECT_EQ(run->context().clients.count(sta), 1u);
}

// ---- Record creation --------------------------------------------------------------------------------

TEST(DiscoveryHandlers, RecordsAreCreatedForTheAddressesOfEachFrame) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<MacAddress> clients, bssids;
  };
  const Case cases[] = {
      {"probe request", management_frame(4, broadcast, sta, broadcast, ssid_element("")), {sta}, {}},
      {"broadcast probe response", probe_response(broadcast, ap, ap, ssid_element("lab")), {}, {ap}},
      {"association request", assoc_request(0, ap, sta), {sta}, {ap}},
      {"association response", management_frame(1, sta, ap, ap, assoc_response_body(0, 1)), {sta}, {ap}},
      {"reassociation response", management_frame(3, sta, ap, ap, assoc_response_body(0, 1)), {sta}, {ap}},
      {"beacon", lab_beacon(ap), {}, {ap}},
  };
  for (const auto& c : cases) {
    HandlerRun run({c.frame});
    std::vector<MacAddress> clients, bssids;
    for (const auto& [mac, record] : run->context().clients) clients.push_back(mac);
    for (const auto& [mac, record] : run->context().bssids) bssids.push_back(mac);
    EXPECT_EQ(clients, c.clients) << c.name;
    EXPECT_EQ(bssids, c.bssids) << c.name;
    EXPECT_TRUE(run->context().exceptions.empty()) << c.name;
  }
}

TEST(DiscoveryHandlers, OnlyTheProbeResponseThatCreatedTheRecordNamesIt) {
  const Bytes hidden = concat({element(0, {}), element(1, rates)});
  HandlerRun run({probe_response(sta, ap, ap, hidden), probe_response(sta, ap, ap, concat({ssid_element("lab"), element(1, rates)}))});
  const BSSID& b = run.bssid(ap);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.ssid, "Null");  // the second response found the record valid and not hidden
  // Post-processing closes a run of responses with a summary row of the same
  // kind ("Consecutive responses:N"); the responses name what answered.
  std::vector<std::string> responses;
  for (const Event& e : run.client(sta).events)
    if (e.info().starts_with("Response from:")) responses.push_back(e.info());
  EXPECT_EQ(responses, std::vector<std::string>{"Response from:lab"});
}

TEST(DiscoveryHandlers, BssidFirstSeenInAnAssociationResponseIsCompletedByItsFirstBeacon) {
  HandlerRun run({management_frame(1, sta, ap, ap, assoc_response_body(0, 1)), lab_beacon(ap)});
  const BSSID& b = run.bssid(ap);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.beacon_count, 1);
  ASSERT_EQ(b.events.size(), 2u);
  EXPECT_EQ(b.events[0].event_id(), static_cast<int>(BSSID_Events_ID::client_associated));
  EXPECT_EQ(b.events[1].event_id(), static_cast<int>(BSSID_Events_ID::first_beacon));
}

TEST(DiscoveryHandlers, BeaconsGoToTheFirstBeaconParserUntilOneIsAccepted) {
  const Bytes no_rates = management_frame(8, broadcast, ap, ap, beacon_body(100, ssid_element("lab")));
  HandlerRun run({no_rates, no_rates, lab_beacon(ap), lab_beacon(ap), lab_beacon(ap)});
  const BSSID& b = run.bssid(ap);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.beacon_count, 3);  // the rejected beacons are not counted
  EXPECT_EQ(run.invalid_reasons(), (std::vector<std::string>{"No information", "No information"}));
}

TEST(DiscoveryHandlers, AssociationResponseAssociatesTheClientOnTheFrameChannel) {
  const Bytes response = management_frame(1, sta, ap, ap, assoc_response_body(0, 5));
  HandlerRun run({{1.0, radiotap(lab_beacon(ap), {.frequency = 2437})}, {1.1, radiotap(response, {.frequency = 2437})}}, {},
          linktype_radiotap);
  EXPECT_EQ(run.client(sta).get_state(), "Associated");
  EXPECT_EQ(run.client(sta).assoc_rx_count, 1);
  EXPECT_EQ(run.bssid(ap).aids.at(5), sta);
  const ChannelEntry& channel = run->context().channels.at(2437);
  EXPECT_TRUE(channel.bssids.contains(ap));
  EXPECT_TRUE(channel.client_associated.contains(sta));
}

// ---- Flood tracking of (re)association requests ---------------------------------------------------

TEST(DiscoveryHandlers, BurstsOfAssociationAndReassociationRequestsAreFloods) {
  struct Case {
    uint8_t subtype;
    std::string info;
  };
  for (const Case& c : {Case{0, "Association request. Flood detected"}, Case{2, "Re-Association request. Flood detected"}}) {
    std::vector<Bytes> frames;
    for (uint16_t i = 0; i < 16; ++i) frames.push_back(assoc_request(c.subtype, ap, sta, i));
    HandlerRun run(frames);  // 10 ms apart: all within one second of the first
    // Each request also raises its own (re)association request event.
    std::vector<std::string> errors;
    for (const Event& e : run.client(sta).events)
      if (e.event_id() == static_cast<int>(Client_Events_ID::error)) errors.push_back(e.info());
    EXPECT_EQ(errors, std::vector<std::string>{c.info}) << int(c.subtype);
  }
}

// ---- Filtered beacon handler -------------------------------------------------------------------------

TEST(FilteredBeacons, OnlyBeaconsOfTheSelectedRadioAreAnalysed) {
  Options options;
  options.ap_radio_mac = "00:11:22:33:44:5";
  const std::vector<Bytes> frames = {lab_beacon(ap), lab_beacon(other_ap), lab_beacon(ap_same_radio),
                                     lab_beacon(other_ap),
                                     probe_response(sta, other_ap, other_ap, concat({ssid_element("x"), element(1, rates)}))};
  HandlerRun run(frames, options);
  EXPECT_EQ(run->context().stat(RecordContext::filtered_frames_stat), 2u);
  EXPECT_TRUE(run.bssid(ap).valid);
  EXPECT_TRUE(run.bssid(ap_same_radio).valid);
  // Other frames of the filtered BSSID are still analysed.
  ASSERT_EQ(run->context().bssids.count(other_ap), 1u);
  EXPECT_EQ(run.bssid(other_ap).events.back().event_id(), static_cast<int>(BSSID_Events_ID::first_probe_response));
}

TEST(FilteredBeacons, FullLengthOptionIsCutToTheRadio) {
  Options options;
  options.ap_radio_mac = "00:11:22:33:44:5e";
  HandlerRun run({lab_beacon(ap), lab_beacon(other_ap)}, options);
  EXPECT_EQ(run->options().ap_radio_mac, "00:11:22:33:44:5");
  EXPECT_EQ(run->context().stat(RecordContext::filtered_frames_stat), 1u);
  EXPECT_EQ(run->context().bssids.count(ap), 1u);
}

TEST(FilteredBeacons, ShorterOptionSelectsNothing) {
  Options options;
  options.ap_radio_mac = "00:11:22";
  HandlerRun run({lab_beacon(ap), lab_beacon(other_ap)}, options);
  EXPECT_EQ(run->context().stat(RecordContext::filtered_frames_stat), 2u);
  EXPECT_TRUE(run->context().bssids.empty());
}

TEST(FilteredBeacons, WithoutTheOptionNothingIsFiltered) {
  HandlerRun run({lab_beacon(ap), lab_beacon(other_ap)});
  EXPECT_EQ(run->context().stat(RecordContext::filtered_frames_stat), 0u);
  EXPECT_EQ(run->context().bssids.size(), 2u);
}

}  // namespace
