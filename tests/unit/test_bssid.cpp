// The BSSID record: construction, the first beacon, the security summary,
// the BSS Load check, probe responses and the AID bookkeeping.
#include <gtest/gtest.h>

#include "bssid_test_support.h"
#include "records/ap_radio.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support;

namespace {

using BE = BSSID_Events_ID;

TEST(BssidRecord, JoinsItsApRadio) {
  RecordBench e;
  e->frame.bssid = mac("00:11:22:33:44:5f");
  BSSID& first = e.record(ap);
  e.record(mac("00:11:22:33:44:53"));
  EXPECT_EQ(first.base_mac, mac("00:11:22:33:44:50"));
  ASSERT_EQ(e->ap_radios.size(), 1u);
  const AP_Radio& radio = *e->ap_radios.at(mac("00:11:22:33:44:50"));
  EXPECT_EQ(radio.bssids, (std::vector<MacAddress>{ap, mac("00:11:22:33:44:53")}));
}

TEST(BssidRecord, AidBookkeepingMirrorsBothMaps) {
  RecordBench e;
  BSSID& b = e.record();
  const MacAddress other = mac("a4:5e:60:01:02:04");
  b.remove_client(sta);  // never added: nothing happens
  EXPECT_TRUE(b.aids.empty());
  b.add_client(sta, 1);
  b.add_client(other, 1);  // the AP reused the AID: the newer client owns it
  EXPECT_EQ(b.aids.at(1), other);
  EXPECT_EQ(b.clients.size(), 2u);
  b.remove_client(other);
  EXPECT_TRUE(b.aids.empty());
  EXPECT_EQ(b.clients.count(other), 0u);
}

// ---- First beacon ----------------------------------------------------------------------------

TEST(FirstBeacon, SsidForms) {
  const Bytes rates_and_channel = concat({element(1, basic_rates), element(3, {6})});
  struct Case {
    const char* name;
    Bytes elements;
    std::string ssid;
    bool hidden, valid;
  };
  const Case cases[] = {
      {"plain", concat({ssid_element("lab"), rates_and_channel}), "lab", false, true},
      {"zero length", concat({element(0, {}), rates_and_channel}), "", true, true},
      {"NUL octets only", concat({element(0, Bytes(8, 0)), rates_and_channel}), "", false, true},
      {"blanks then NULs", concat({ssid_element(std::string(" lab\0\0", 6)), rates_and_channel}), "lab", false, true},
      {"UTF-8", concat({element(0, {0xec, 0x9c, 0xa4, 0xec, 0x84, 0xb1}), rates_and_channel}), "\xec\x9c\xa4\xec\x84\xb1",
       false, true},
      {"body cut off by the capture", concat({rates_and_channel, Bytes{0, 8, 'l'}}), "Null", true, true},
      {"second SSID ignored", concat({ssid_element("lab"), ssid_element("x"), rates_and_channel}), "lab", false, true},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    BSSID& b = first_beacon(fresh, c.elements);
    EXPECT_EQ(b.ssid, c.ssid) << c.name;
    EXPECT_EQ(b.ssid_hidden, c.hidden) << c.name;
    EXPECT_EQ(b.valid, c.valid) << c.name;
    EXPECT_TRUE(fresh.invalid_reasons().empty()) << c.name;
  }
}

// A GBK name ("测试"): each octet that starts no UTF-8 sequence becomes U+FFFD,
// and the rest of the beacon is read as usual.
TEST(FirstBeacon, SsidThatIsNotUtf8IsKeptWithReplacementsAndTheWalkGoesOn) {
  RecordBench e;
  BSSID& b = first_beacon(e, concat({element(0, {0xb2, 0xe2, 0xca, 0xd4}), element(1, basic_rates),
                                     element(3, {11})}));
  EXPECT_EQ(b.ssid, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.channel, 11);
  EXPECT_TRUE(e.invalid_reasons().empty());
  EXPECT_EQ(events_of(b), (BssidEvents{{BE::first_beacon, ""}}));
}

TEST(FirstBeacon, AcceptedBeaconFillsTheRecord) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements(element(3, {11})), {.rssi = -40, .frequency = 2437});
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.beacon_interval, 100);
  EXPECT_DOUBLE_EQ(b.beacon_tolerance, 0.5);
  EXPECT_DOUBLE_EQ(b.last_beacon_time, 1000.0);
  EXPECT_EQ(b.rates, basic_rates);
  EXPECT_EQ(b.channel, 6);  // the first DS Parameter Set wins
  EXPECT_EQ(b.beacon_count, 1);
  EXPECT_EQ(b.rssi, -40);
  EXPECT_EQ(spreadbin::count(b.beacon_spreadbin), 1);
  EXPECT_EQ(events_of(b), (BssidEvents{{BE::first_beacon, ""}}));
  ASSERT_EQ(e->channels.count(2437), 1u);
  EXPECT_TRUE(e->channels.at(2437).bssids.contains(ap));
}

TEST(FirstBeacon, WithoutRadioMetadataNothingIsRecordedOnTheChannelOrHistogram) {
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements(), {.rssi = 0, .frequency = 0});
  EXPECT_TRUE(b.valid);
  EXPECT_TRUE(e->channels.empty());
  EXPECT_EQ(spreadbin::count(b.beacon_spreadbin), 0);
  EXPECT_EQ(b.rssi, 0);
}

TEST(FirstBeacon, MissingMandatoryPartsLeaveTheRecordNotValid) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string reason, event;
  };
  Bytes short_body = management_frame(8, broadcast, ap, ap, Bytes(9, 0));
  const Case cases[] = {
      {"no interval", short_body, "Frame is missing field Beacon Interval", ""},
      {"no SSID", beacon_from(ap, element(1, basic_rates)), "No information", "No SSID IE in beacon"},
      {"no rates", beacon_from(ap, ssid_element("lab")), "No information", "No Rates IE in beacon"},
      {"empty rates", beacon_from(ap, concat({ssid_element("lab"), element(1, {})})), "No information",
       "No Rates IE in beacon"},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    BSSID& b = fresh.record();
    b.process_first_beacon(fresh.frame_at(1000.0, c.frame));
    EXPECT_FALSE(b.valid) << c.name;
    EXPECT_DOUBLE_EQ(b.last_beacon_time, 1000.0) << c.name;
    EXPECT_EQ(fresh.invalid_reasons(), std::vector<std::string>{c.reason}) << c.name;
    if (c.event.empty())
      EXPECT_TRUE(b.events.empty()) << c.name;
    else
      EXPECT_EQ(events_of(b), (BssidEvents{{BE::malformed_beacon, c.event}})) << c.name;
    // The next beacon is again a first beacon, and this one completes the record.
    b.process_first_beacon(fresh.frame_at(1000.1, beacon_from(ap, lab_elements())));
    EXPECT_TRUE(b.valid) << c.name;
  }
}

Bytes ap_name_body(const std::string& name, size_t size = 30) {
  Bytes body(10, 0x01);
  body.insert(body.end(), name.begin(), name.end());
  body.resize(size, 0);
  return body;
}

TEST(FirstBeacon, ApNameElement) {
  struct Case {
    const char* name;
    Bytes body;
    std::optional<std::string> ap_name;
  };
  const Case cases[] = {
      {"padded name", ap_name_body("AP-Lobby"), "AP-Lobby"},
      {"15 characters at most", ap_name_body("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNO"},
      {"body too short for a name", ap_name_body("", 12), ""},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    EXPECT_EQ(first_beacon(fresh, lab_elements(element(133, c.body))).ap_name, c.ap_name) << c.name;
  }
}

TEST(FirstBeacon, NonAsciiApNameEndsTheWalk) {
  Bytes body = ap_name_body("AP-\xc3\xa9");
  RecordBench e;
  BSSID& b = first_beacon(e, concat({ssid_element("lab"), element(1, basic_rates), element(133, body), element(3, {6})}));
  EXPECT_FALSE(b.ap_name);
  EXPECT_FALSE(b.channel);  // after the AP-name element: not read
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"Frame with non Ascii AP name, possibly bad FCS"});
}

TEST(FirstBeacon, RejectedBssLoadEndsTheWalk) {
  RecordBench e;
  BSSID& b = first_beacon(e, concat({ssid_element("lab"), element(1, basic_rates), element(11, {1, 0, 101, 0}),
                                     element(3, {6})}));
  EXPECT_FALSE(b.channel);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.station_count_max, 1);
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"No information"});
}

// ---- Security summary ---------------------------------------------------------------------------

struct SecurityCase {
  const char* name;
  Bytes elements;
  std::string security;
  std::string auth;  // get_auth()
  std::optional<std::string> rsn_encryption, wpa_encryption;
  bool pmf_capable, pmf_required;
};

TEST(FirstBeacon, SecuritySummaries) {
  const SecurityCase cases[] = {
      {"open", {}, "", "", std::nullopt, std::nullopt, false, false},
      {"WPA2-PSK", rsn_element({.capabilities = 0x000c}), "WPA2 ", "PSK ", "AES-CCMP ", std::nullopt, false, false},
      {"WPA3-SAE, protection required",
       rsn_element({.akm = {8}, .capabilities = 0x00c0, .group_management = 6}), "WPA3 ", "SAE 256 ", "AES-CCMP ",
       std::nullopt, true, true},
      {"WPA3 enterprise", rsn_element({.akm = {5}, .capabilities = 0x0080, .group_management = 12}),
       "WPA3 Enterprise ", "802.1x SHA256 ", "AES-CCMP ", std::nullopt, true, false},
      {"mixed WPA/WPA2", concat({rsn_element({.group = 2, .pairwise = {2, 4}}), wpa_element(2, {2}, {2})}),
       "WPA2 transition WPA ", "PSK ", "TKIP AES-CCMP ", "TKIP ", false, false},
      {"WPA only", wpa_element(2, {2}, {1}), "WPA ", "802.1x ", std::nullopt, "TKIP ", false, false},
      {"GCMP group cipher", rsn_element({.group = 8, .pairwise = {8}}), "Unknown WPA2 ", "PSK ", "AES GCMP 128 ",
       std::nullopt, false, false},
      {"WMM is not WPA", element(221, {0x00, 0x50, 0xf2, 0x02, 0x00, 0x01}), "", "", std::nullopt, std::nullopt,
       false, false},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    BSSID& b = first_beacon(fresh, lab_elements(c.elements));
    EXPECT_EQ(b.security, c.security) << c.name;
    EXPECT_EQ(b.get_auth(), c.auth) << c.name;
    EXPECT_EQ(b.security_rsn_encryption, c.rsn_encryption) << c.name;
    EXPECT_EQ(b.security_wpa_encryption, c.wpa_encryption) << c.name;
    EXPECT_EQ(b.pmf_capable, c.pmf_capable) << c.name;
    EXPECT_EQ(b.pmf_required, c.pmf_required) << c.name;
    EXPECT_TRUE(b.valid) << c.name;
  }
}

TEST(FirstBeacon, SecurityElementsAreKeptForLaterComparison) {
  const Bytes rsn = rsn_element({});
  const Bytes wpa = wpa_element(2, {2}, {2});
  RecordBench e;
  BSSID& b = first_beacon(e, lab_elements(concat({rsn, wpa})));
  EXPECT_EQ(b.security_rsn, Bytes(rsn.begin() + 2, rsn.end()));
  EXPECT_EQ(b.security_wpa, Bytes(wpa.begin() + 2, wpa.end()));
  EXPECT_EQ(b.security_rsn_group_cipher, "AES-CCMP");
  EXPECT_EQ(b.security_wpa_group_cipher, "TKIP");
}

TEST(FirstBeacon, AkmCountMismatchIsReportedAndTheSecurityStillDerived) {
  struct Case {
    Bytes element;
    std::string text, security;
  };
  const Case cases[] = {
      {rsn_element({.akm = {2}, .akm_count = 2}), "Mismatch on AKM suite count", "WPA2 "},
      {wpa_element(2, {2}, {2}, 2), "Missmatch on AKM suite count", "WPA "},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    BSSID& b = first_beacon(fresh, lab_elements(c.element));
    EXPECT_EQ(fresh.invalid_reasons(), std::vector<std::string>{c.text});
    EXPECT_EQ(events_of(b), (BssidEvents{{BE::malformed_beacon, c.text}, {BE::first_beacon, ""}}));
    EXPECT_EQ(b.security, c.security);
    EXPECT_EQ(b.get_auth(), "PSK ");
  }
}

// ---- BSS Load ----------------------------------------------------------------------------------

TEST(BssidRecord, BssLoadCheck) {
  struct Case {
    const char* name;
    Bytes body;
    bool usable;
    int qbss_min, qbss_max;
    BssidEvents events;
  };
  const std::string high_count =
      "Possible incorrect QBSS Station count (number is high), evaluate if it is a defect";
  const std::string low_capacity =
      "Possible incorrect QBSS value (no stations and AAC is very low), evaluate if it is a defect";
  const Case cases[] = {
      {"utilization 80 %", {3, 0, 204, 0, 0}, true, 80, 80, {{BE::high_cu, "Current Channel utilization: 80"}}},
      {"utilization 79 %", {3, 0, 203, 0, 0}, true, 79, 79, {}},
      {"legacy body, unscaled", {3, 0, 100, 0}, true, 100, 100, {}},
      {"legacy body above 100", {3, 0, 101, 0}, false, 999, 0, {}},
      {"station count 401", {0x91, 0x01, 0, 0, 0}, true, 0, 0, {{BE::malformed_beacon, high_count}}},
      {"station count 400", {0x90, 0x01, 0, 0, 0}, true, 0, 0, {}},
      {"no stations, small capacity", {0, 0, 0, 0x0f, 0x27}, true, 0, 0, {{BE::malformed_beacon, low_capacity}}},
      {"no stations, capacity 10000", {0, 0, 0, 0x10, 0x27}, true, 0, 0, {}},
      {"wrong length", {3, 0, 10}, false, 999, 0, {}},
  };
  for (const auto& c : cases) {
    RecordBench fresh;
    BSSID& b = fresh.record();
    EXPECT_EQ(b._process_qbss(c.body), c.usable) << c.name;
    EXPECT_EQ(b.qbss_min, c.qbss_min) << c.name;
    EXPECT_EQ(b.qbss_max, c.qbss_max) << c.name;
    EXPECT_EQ(events_of(b), c.events) << c.name;
  }
}

TEST(BssidRecord, StationCountRangeStartsAtTheFirstCountSeen) {
  RecordBench e;
  BSSID& b = e.record();
  b._process_qbss(Bytes{7, 0, 0, 0});
  EXPECT_EQ(b.station_count_min, 7);
  b._process_qbss(Bytes{3, 0, 0, 0});
  b._process_qbss(Bytes{9});  // rejected, but its count is tracked
  EXPECT_EQ(b.station_count_min, 3);
  EXPECT_EQ(b.station_count_max, 9);
}

// ---- Probe responses -----------------------------------------------------------------------------

// A bare engine with the client a probe response goes to.
struct ProbeBench : RecordBench {
  void probe(BSSID& b, const Bytes& elements, bool first = false, RadioContext radio = {.rssi = -50}) {
    client();
    b.process_probe_response(frame_at(1001.0, probe_response_to(sta, ap, elements), radio), first);
  }
};

TEST(ProbeResponse, RevealsAHiddenSsidOfAValidRecord) {
  ProbeBench e;
  BSSID& b = first_beacon(e, concat({element(0, {}), element(1, basic_rates), rsn_element({})}));
  ASSERT_TRUE(b.ssid_hidden);
  e.probe(b, lab_elements(rsn_element({})));
  EXPECT_EQ(b.ssid, "lab");
  EXPECT_EQ(events_of(e.client()), (ClientEvents{{Client_Events_ID::probe_response, "Response from:lab"}}));
  EXPECT_EQ(spreadbin::count(b.probe_spreadbin), 1);
  EXPECT_EQ(events_of(b).size(), 1u);  // first_beacon only: the RSN body is the same
}

TEST(ProbeResponse, ValidRecordNotesRateAndSecurityDifferences) {
  ProbeBench e;
  BSSID& b = first_beacon(e, lab_elements(rsn_element({})));
  e.probe(b, concat({ssid_element("lab"), element(1, {0x82, 0x84}), rsn_element({.akm = {8}})}));
  EXPECT_EQ(b.ssid, "lab");
  EXPECT_EQ(b.rate_change, std::vector<uint64_t>{e->frame.number});
  EXPECT_EQ(events_of(b).back(), std::make_pair(BE::malformed_beacon, std::string("Security IE missmatch on probe response")));
  EXPECT_EQ(b.security, "WPA2 ");  // probe responses of a valid record leave the security alone
}

TEST(ProbeResponse, NewerRsnVersionAbandonsTheFrame) {
  ProbeBench e;
  BSSID& b = first_beacon(e, lab_elements());
  e.probe(b, concat({element(1, {0x82}), rsn_element({.version = 2}), element(1, {0x84})}));
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"Invalid RSN version"});
  EXPECT_EQ(spreadbin::count(b.probe_spreadbin), 0);
  EXPECT_EQ(b.rate_change.size(), 1u);  // only the rates before the RSN element
}

TEST(ProbeResponse, SsidThatIsNotUtf8) {
  const Bytes bad_then_rates = concat({element(0, {0xff, 0xfe}), element(1, {0x82})});
  ProbeBench e;
  BSSID& valid_record = first_beacon(e, lab_elements());
  e.probe(valid_record, bad_then_rates);
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"Probe with invalid SSID name, possible FCS error"});
  EXPECT_TRUE(valid_record.rate_change.empty());  // the walk ended at the SSID
  EXPECT_EQ(spreadbin::count(valid_record.probe_spreadbin), 1);

  ProbeBench fresh;
  BSSID& new_record = fresh.record();
  fresh.probe(new_record, bad_then_rates, true);
  EXPECT_EQ(fresh.invalid_reasons(), std::vector<std::string>{"Invalid Probe SSID name, possible bad FCS"});
  EXPECT_TRUE(new_record.valid);  // the walk went on to the rates
  EXPECT_EQ(new_record.ssid, "Unknown");
}

TEST(ProbeResponse, FirstProbeResponseCompletesANewRecord) {
  ProbeBench e;
  BSSID& b = e.record();
  e.probe(b,
          concat({element(0, {}), element(1, basic_rates), element(3, {11}), rsn_element({.akm = {2}, .akm_count = 3})}),
          true);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.ssid, "Null");
  EXPECT_FALSE(b.ssid_hidden);
  EXPECT_EQ(b.rates, basic_rates);
  EXPECT_FALSE(b.channel);  // DS Parameter Set is not read from probe responses
  EXPECT_EQ(b.security, "WPA2 ");
  EXPECT_EQ(b.beacon_interval, 999);
  EXPECT_EQ(spreadbin::count(b.probe_spreadbin), 0);
  EXPECT_EQ(e.invalid_reasons(), std::vector<std::string>{"No information"});
  EXPECT_EQ(events_of(b), (BssidEvents{{BE::malformed_beacon, "Mismatch on AKM suite count"},
                                       {BE::first_probe_response,
                                        "BSSID configuration collected from Probe, not beacons"}}));
}

TEST(ProbeResponse, OnlyTheFrameThatCreatedTheRecordNamesIt) {
  ProbeBench e;
  BSSID& b = e.record();
  e.probe(b, concat({ssid_element("lab"), element(1, basic_rates)}), false);
  EXPECT_EQ(b.ssid, "Unknown");
  e.probe(b, concat({ssid_element("lab"), element(1, basic_rates)}), true);
  EXPECT_EQ(b.ssid, "lab");
}

}  // namespace
