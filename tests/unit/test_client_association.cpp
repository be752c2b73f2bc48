// Client record, joining phase: probe requests and responses, association and
// reassociation requests (request type, PMF, profile, FT PMKR1Name check),
// and the authentication events the engine's handler reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bssid_test_support.h"
#include "profiler/manufacturer_db.h"
#include "profiler/profiler.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support;

namespace {

using Id = Client_Events_ID;

const MacAddress other_ap = mac("00:11:22:33:44:77");
const Bytes pmkr0name = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const Bytes r1kh_id = {0x02, 0x00, 0x00, 0x00, 0x03, 0x00};
// Truncate-128(SHA-256("FT-R1N" || pmkr0name || r1kh_id || a4:5e:60:01:02:03)),
// computed apart with Python's hashlib.
const char* const pmkr1name_hex = "6512c31763c6f04b6caf1a4340791983";

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// An RSN element: CCMP, the AKM types, MFP capable; then the PMKID list and
// the group management cipher when given.
Bytes rsn(const std::vector<uint8_t>& akms, const std::vector<Bytes>& pmkids = {},
          std::optional<uint8_t> group_management = std::nullopt, bool with_pmkid_count = false) {
  Bytes body;
  append_le16(body, 1);
  body.insert(body.end(), {0x00, 0x0f, 0xac, 0x04});
  append_le16(body, 1);
  body.insert(body.end(), {0x00, 0x0f, 0xac, 0x04});
  append_le16(body, static_cast<uint16_t>(akms.size()));
  for (uint8_t akm : akms) body.insert(body.end(), {0x00, 0x0f, 0xac, akm});
  append_le16(body, 0x0080);
  if (!pmkids.empty() || group_management || with_pmkid_count) {
    append_le16(body, static_cast<uint16_t>(pmkids.size()));
    for (const Bytes& pmkid : pmkids) body.insert(body.end(), pmkid.begin(), pmkid.end());
  }
  if (group_management) body.insert(body.end(), {0x00, 0x0f, 0xac, *group_management});
  return element(48, body);
}

// Fast BSS Transition element: zero MIC control, MIC and nonces, then the
// sub-elements.
Bytes fast_bss_transition(const Bytes& subelements) {
  Bytes body(82, 0);
  body.insert(body.end(), subelements.begin(), subelements.end());
  return element(55, body);
}

Bytes probe_request(const Bytes& elements, const MacAddress& from = sta) {
  return management_frame(4, broadcast, from, broadcast, elements);
}

// Capabilities and listen interval (and the current AP for a reassociation),
// then the elements.
Bytes assoc_request(const Bytes& elements, bool reassoc = false, const MacAddress& to = ap,
                    const MacAddress& from = sta) {
  Bytes body{0x31, 0x04, 0x0a, 0x00};
  if (reassoc) append_mac(body, to);
  body.insert(body.end(), elements.begin(), elements.end());
  return management_frame(reassoc ? 2 : 0, to, from, to, body);
}

Bytes ssid_and_rates(const std::string& ssid = "lab") {
  return concat({ssid_element(ssid), element(1, basic_rates)});
}

// ---- Probe requests ----------------------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  std::vector<Bytes> bodies;
  ClientEvents events;
  std::vector<std::pair<std::string, int>> ssids;  // SSID and times
  int probe_count;
  uint64_t invalid_probe;
  std::vector<std::string> invalid;
  std::string state;
};

TEST(ProcessProbe, SsidFormsAndWhatTheyCount) {
  const Bytes rates = element(1, basic_rates);
  const ProbeCase cases[] = {
      {"first element is not an SSID", {concat({rates, ssid_element("lab")})}, {}, {}, 0, 0, {"No SSID IE"},
       "No control/management frames seen"},
      {"two wildcard probes",
       {concat({element(0, {}), rates}), concat({element(0, {}), rates})},
       {{Id::probing, "SSID:Null"}, {Id::probing, "SSID:Null"}},
       {{"Null", 2}},
       2, 0, {}, "Probing"},
      {"a retried probe counts again",
       {ssid_and_rates(), ssid_and_rates(), ssid_and_rates("other")},
       {{Id::probing, "SSID:lab"}, {Id::probing, "SSID:lab"}, {Id::probing, "SSID:other"}},
       {{"lab", 2}, {"other", 1}},
       3, 0, {}, "Probing"},
      {"SSID element without a Length octet", {Bytes{0x00}}, {{Id::probing, "SSID:Null"}}, {{"Null", 1}}, 1,
       2,  // no length, and no rates
       {}, "Probing"},
      {"no rates", {ssid_element("lab")}, {{Id::probing, "SSID:lab"}}, {{"lab", 1}}, 1, 1, {}, "Probing"},
      {"extended rates alone are enough", {concat({ssid_element("lab"), element(50, {0x0c})})},
       {{Id::probing, "SSID:lab"}}, {{"lab", 1}}, 1, 0, {}, "Probing"},
      {"SSID not UTF-8", {concat({element(0, {0xc3, 0x28}), rates})}, {}, {}, 0, 0,
       {"Non ascii characters in SSID, possibly bad FCS frame"}, "No control/management frames seen"},
      {"SSID cut short by the capture", {Bytes{0x00, 0x05, 'l', 'a'}}, {}, {}, 0, 0,
       {"Frame with missing SSID field"}, "No control/management frames seen"},
      {"empty body", {Bytes{}}, {}, {}, 0, 0, {"Frame with missing SSID field"}, "No control/management frames seen"},
  };
  for (const ProbeCase& c : cases) {
    RecordBench bench;
    Client& client = bench.client();
    double t = 100;
    for (const Bytes& body : c.bodies) client.process_probe(bench.frame_at(t += 0.1, probe_request(body)));
    EXPECT_EQ(events_of(client), c.events) << c.name;
    std::vector<std::pair<std::string, int>> ssids;
    for (const auto& [name, record] : client.ssid_probed) ssids.emplace_back(name, record.times);
    EXPECT_EQ(ssids, c.ssids) << c.name;
    EXPECT_EQ(client.probe_count, c.probe_count) << c.name;
    EXPECT_EQ(client.stats_invalid_probe, c.invalid_probe) << c.name;
    EXPECT_EQ(bench.invalid_reasons(), c.invalid) << c.name;
    EXPECT_EQ(client.get_state(), c.state) << c.name;
    EXPECT_TRUE(bench->exceptions.empty()) << c.name;
  }
}

TEST(ProcessProbe, NonUtf8SsidCountsOnTheClientToo) {
  RecordBench bench;
  Client& client = bench.client();
  client.process_probe(bench.frame_at(1, probe_request(element(0, {0xff}))));
  EXPECT_EQ(client.stats_invalid_frame, 1u);
  EXPECT_TRUE(client.ssid_probed.empty());
}

TEST(ProcessProbe, FirstNamingFrameIsKeptAndOnlyAFreshClientStartsProbing) {
  RecordBench bench;
  Client& client = bench.client();
  client.process_probe(bench.frame_at(1, probe_request(ssid_and_rates())));
  client.process_probe(bench.frame_at(2, probe_request(ssid_and_rates())));
  EXPECT_EQ(client.ssid_probed.at("lab").where, (std::vector<uint64_t>{1}));

  bench.frame_at(3, auth_frame(ap, sta, ap, 0));
  client.send_state_machine(client_state_authenticated);
  client.process_probe(bench.frame_at(4, probe_request(ssid_and_rates("later"))));
  EXPECT_EQ(client.get_state(), "Dot11 Auth completed");
  EXPECT_EQ(client.probe_count, 3);
}

TEST(ProcessProbe, ProbingClientsAreListedOnTheFrameChannel) {
  RecordBench bench;
  const MacAddress second = mac("a4:5e:60:01:02:04");
  bench.client().process_probe(bench.frame_at(1, probe_request(ssid_and_rates()), {.frequency = 2412}));
  bench.client().process_probe(bench.frame_at(2, probe_request(ssid_and_rates("x")), {.frequency = 2412}));
  bench.client(second).process_probe(bench.frame_at(3, probe_request(ssid_and_rates(), second), {.frequency = 5180}));
  bench.client(second).process_probe(bench.frame_at(4, probe_request(ssid_and_rates(), second), {.frequency = 0}));
  ASSERT_EQ(bench->channels.size(), 2u);
  EXPECT_EQ(std::vector<MacAddress>(bench->channels.at(2412).client_probing.begin(),
                                    bench->channels.at(2412).client_probing.end()),
            std::vector<MacAddress>{sta});
  EXPECT_TRUE(bench->channels.at(5180).client_probing.contains(second));
}

// ---- Probe responses -------------------------------------------------------------------------------

TEST(ProcessProbeResponse, ResponsesCountOnTheSsidRecordWhicheverBssidSentThem) {
  RecordBench bench;
  Client& client = bench.client();
  client.process_probe(bench.frame_at(1, probe_request(ssid_and_rates())));
  // Two BSSIDs answer for "lab", one for a network the client never probed.
  bench.record(ap).process_probe_response(bench.frame_at(2, probe_response_to(sta, ap, lab_elements())), true);
  bench.record(other_ap).process_probe_response(bench.frame_at(3, probe_response_to(sta, other_ap, lab_elements())),
                                                true);
  const Bytes guest = concat({ssid_element("guest"), element(1, basic_rates)});
  bench.record(other_ap).process_probe_response(bench.frame_at(4, probe_response_to(sta, other_ap, guest)), false);
  EXPECT_EQ(client.ssid_probed.at("lab").times, 1);
  EXPECT_EQ(client.ssid_probed.at("lab").responses, 2);
  EXPECT_EQ(client.ssid_probed.at("guest").times, 1);
  EXPECT_EQ(client.ssid_probed.at("guest").responses, 0);  // the response that made it is not counted
  EXPECT_TRUE(client.ssid_probed.at("guest").where.empty());
  EXPECT_EQ(client.probe_count, 1);
}

TEST(ProcessProbeResponse, ResponseForAnUnprobedSsidStartsProbingOnlyFromStateZero) {
  struct Case {
    const char* name;
    int state_before;
    std::string state_after;
  };
  for (const Case& c : {Case{"fresh client", client_state_none, "Probing"},
                        Case{"associated client", client_state_associated, "Associated"}}) {
    RecordBench bench;
    Client& client = bench.client();
    client.last_state = c.state_before;
    client.process_probe_response("Null");
    client.process_probe_response("Null");
    EXPECT_EQ(client.get_state(), c.state_after) << c.name;
    EXPECT_EQ(client.ssid_probed.at("Null").responses, 1) << c.name;
    EXPECT_TRUE(client.events.empty()) << c.name;
  }
}

// ---- Association requests ------------------------------------------------------------------------------

struct AssocCase {
  const char* name;
  Bytes elements;
  bool reassoc;
  bool bssid_record;
  bool pmf_before;
  ClientEvents events;
  bool pmf_after;
};

TEST(ProcessAssocRequest, RequestTypeAndPmf) {
  const Bytes one_pmkid = Bytes(16, 0xab);
  const AssocCase cases[] = {
      {"PSK with BIP-CMAC-128", concat({ssid_and_rates(), rsn({2}, {}, 6)}), false, true, false,
       {{Id::assoc_req, "Type: PSK . Using PMF. To SSID:lab"}}, true},
      {"no RSN element: Open and To run together", ssid_and_rates(), false, true, true,
       {{Id::assoc_req, "Type: OpenTo SSID:lab"}}, false},
      {"802.1X with a PMKID is OKC", concat({ssid_and_rates(), rsn({1}, {one_pmkid}, 6)}), false, true, false,
       {{Id::assoc_req, "Type: OKC -802.1x . PMKID Count1. Using PMF. To SSID:lab"}}, true},
      {"FT PSK with a PMKID is not OKC", concat({ssid_and_rates(), rsn({4}, {one_pmkid})}), true, true, true,
       {{Id::reassoc_req, "Type: FT PSK . PMKID Count1. To SSID:lab"}}, false},
      {"group management BIP-GMAC-256", concat({ssid_and_rates(), rsn({8}, {}, 12)}), false, true, false,
       {{Id::assoc_req, "Type: SAE 256 . Using PMF. To SSID:lab"}}, true},
      {"another group management cipher keeps PMF", concat({ssid_and_rates(), rsn({2}, {}, 4)}), false, true, true,
       {{Id::assoc_req, "Type: PSK . To SSID:lab"}}, true},
      {"no group management cipher clears PMF", concat({ssid_and_rates(), rsn({2})}), false, true, true,
       {{Id::assoc_req, "Type: PSK . To SSID:lab"}}, false},
      {"RSN element ending before its AKM list", concat({ssid_and_rates(), element(48, {0x01, 0x00, 0x00, 0x0f, 0xac, 0x04})}),
       false, true, true, {{Id::assoc_req, "Type: Error in akm. To SSID:lab"}}, true},
      {"no record of the BSSID", concat({ssid_and_rates(), rsn({2}, {}, 6)}), false, false, false,
       {{Id::assoc_req, "Type: Error in akm. To SSID:lab"}}, false},
      {"empty SSID", concat({element(0, {}), element(1, basic_rates)}), false, true, false,
       {{Id::assoc_req, "Type: OpenTo SSID:Null"}}, false},
      {"WPA element: TKIP and PSK", concat({ssid_and_rates(), wpa_element(2, {2}, {2})}), false, true, true,
       {{Id::assoc_req, "Type: WPA/TKIP PSK . To SSID:lab"}}, false},
      {"WPA element with two ciphers", concat({ssid_and_rates(), wpa_element(2, {2, 4}, {1})}), true, true, false,
       {{Id::reassoc_req, "Type: WPA/TKIP AES-CCMP 802.1x . To SSID:lab"}}, false},
      {"RSN element wins over a WPA element", concat({ssid_and_rates(), wpa_element(2, {2}, {2}), rsn({2})}), false,
       true, false, {{Id::assoc_req, "Type: PSK . To SSID:lab"}}, false},
  };
  for (const AssocCase& c : cases) {
    RecordBench bench;
    if (c.bssid_record) bench.record(ap);
    Client& client = bench.client();
    client.pmf = c.pmf_before;
    client.protected_tx = true;
    client.process_assoc_request(bench.frame_at(1, assoc_request(c.elements, c.reassoc)), c.reassoc);
    EXPECT_EQ(events_of(client), c.events) << c.name;
    EXPECT_EQ(client.pmf, c.pmf_after) << c.name;
    EXPECT_EQ(client.get_state(), "Associating") << c.name;
    EXPECT_FALSE(client.protected_tx) << c.name;
    EXPECT_EQ(client.assoc_tx_count, c.reassoc ? 0 : 1) << c.name;
    EXPECT_EQ(client.reassoc_tx_count, c.reassoc ? 1 : 0) << c.name;
    EXPECT_TRUE(bench->exceptions.empty()) << c.name;
  }
}

// Management frame protection is used when client and AP both set MFPC; most
// clients leave the default group management cipher (BIP-CMAC-128) out. The
// AP's capability counts when its own beacon showed it. A PMF client's
// unprotected robust action is then flagged.
TEST(ProcessAssocRequest, PmfFromBothCapabilitiesWithoutGroupManagementCipher) {
  constexpr uint16_t mfpc = 0x0080, none = 0;
  struct Case {
    const char* name;
    std::optional<uint16_t> ap_capabilities;  // nullopt: no beacon seen
    uint16_t client_capabilities;
    bool pmf;
  };
  const Case cases[] = {
      {"both capable", mfpc, mfpc, true},
      {"AP requires it too", 0x00c0, mfpc, true},
      {"client not capable", mfpc, none, false},
      {"AP not capable", none, mfpc, false},
      {"AP's capability not seen", std::nullopt, mfpc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBench bench;
    if (c.ap_capabilities)
      first_beacon(bench, lab_elements(rsn_element({.capabilities = *c.ap_capabilities})));
    else
      bench.record(ap);
    Client& client = bench.client();
    const Bytes request = concat({ssid_and_rates(), rsn_element({.capabilities = c.client_capabilities})});
    client.process_assoc_request(bench.frame_at(1, assoc_request(request)));
    EXPECT_EQ(events_of(client), (ClientEvents{{Id::assoc_req, c.pmf ? "Type: PSK . Using PMF. To SSID:lab"
                                                                      : "Type: PSK . To SSID:lab"}}));
    EXPECT_EQ(client.pmf, c.pmf);
    // An unprotected Radio Measurement request (a robust category) to the client.
    client.events.clear();
    client.process_action_to(bench.frame_at(2, management_frame(13, sta, ap, ap, Bytes{5, 0, 1, 0, 0})));
    const auto flagged = std::count_if(client.events.begin(), client.events.end(), [](const Event& e) {
      return e.event_id() == static_cast<int>(Id::unprotected_action_to);
    });
    EXPECT_EQ(flagged, c.pmf ? 1 : 0);
  }
}

TEST(ProcessAssocRequest, RsnElementTeachesAnUnsecuredBssidAndSetsTheAssociationType) {
  RecordBench bench;
  BSSID& bssid = bench.record(ap);
  Client& client = bench.client();
  client.process_assoc_request(bench.frame_at(1, assoc_request(concat({ssid_and_rates(), rsn({2, 4})}))));
  EXPECT_EQ(bssid.security, "WPA2 ");
  EXPECT_TRUE(bssid.security_rsn_akms.has(dot11_akm_psk));
  ASSERT_TRUE(client.association_type);
  EXPECT_EQ(*client.association_type, (std::vector<std::optional<uint8_t>>{2, 4}));

  // A BSSID that already has a security summary keeps it.
  client.process_assoc_request(bench.frame_at(2, assoc_request(concat({ssid_and_rates(), rsn({8})}))));
  EXPECT_EQ(bssid.security, "WPA2 ");
  EXPECT_FALSE(bssid.security_rsn_akms.has(dot11_akm_sae));
}

TEST(ProcessAssocRequest, RequestsThatRaiseNoEvent) {
  struct Case {
    const char* name;
    Bytes elements;
    std::vector<std::string> invalid;
    uint64_t client_invalid;
  };
  const Case cases[] = {
      {"SSID not UTF-8", concat({element(0, {0xfe, 0xfe}), rsn({2}, {}, 6)}),
       {"Frame with non Ascii SSID name, possibly bad FCS"}, 1},
      {"no SSID element", rsn({2}, {}, 6), {}, 0},
  };
  for (const Case& c : cases) {
    RecordBench bench;
    bench.record(ap);
    Client& client = bench.client();
    client.process_assoc_request(bench.frame_at(1, assoc_request(c.elements)));
    EXPECT_TRUE(client.events.empty()) << c.name;
    EXPECT_EQ(client.get_state(), "No control/management frames seen") << c.name;
    EXPECT_EQ(client.assoc_tx_count, 0) << c.name;
    EXPECT_EQ(bench.invalid_reasons(), c.invalid) << c.name;
    EXPECT_EQ(client.stats_invalid_frame, c.client_invalid) << c.name;
    EXPECT_TRUE(client.pmf) << c.name;  // the RSN element was still read
  }
}

// ---- Profile -------------------------------------------------------------------------------------------

class ProfiledRequests : public testing::Test {
 protected:
  void SetUp() override {
    previous_sink_ = Logger::set_sink([](auto, auto) {});
    auto table = OuiTable::parse("A4:5E:60\tAcme\n");
    ASSERT_TRUE(table);
    profiler_ = std::make_unique<Profiler>(ManufacturerDB::with_table(std::make_shared<OuiTable>(std::move(*table))));
    bench_->profiler = profiler_.get();
    bench_.record(ap);
  }
  void TearDown() override { Logger::set_sink(previous_sink_); }

  static std::string value_of(const SharedCapabilities& caps, const std::string& name) {
    for (const Capability& c : caps)
      if (c.name == name) return c.value_text();
    return "(none)";
  }

  LogSink previous_sink_;
  std::unique_ptr<Profiler> profiler_;
  RecordBench bench_;
};

TEST_F(ProfiledRequests, CapabilitiesAreKeptPerSsidFromTheFirstRequest) {
  // HT Capabilities with two spatial streams.
  Bytes ht(26, 0);
  ht[3] = 0xff;
  ht[4] = 0xff;
  Client& client = bench_.client();
  client.process_assoc_request(bench_.frame_at(1, assoc_request(concat({ssid_and_rates(), element(45, ht)}))));
  client.process_assoc_request(bench_.frame_at(2, assoc_request(ssid_and_rates())));
  client.process_assoc_request(bench_.frame_at(3, assoc_request(ssid_and_rates("guest"))));
  ASSERT_EQ(client.capabilities.size(), 2u);
  EXPECT_EQ(value_of(client.capabilities.at("lab"), "802.11n"), "Supported (2ss)");
  EXPECT_EQ(value_of(client.capabilities.at("guest"), "802.11n"), "Not reported");
  EXPECT_EQ(client.manufacturer, "Acme");
  EXPECT_EQ(client.events.size(), 3u);
}

// Stations of one model send the same request: their profile is held once.
TEST_F(ProfiledRequests, StationsWithTheSameProfileShareItsCapabilities) {
  Bytes ht(26, 0);
  ht[3] = 0xff;
  const Bytes same = assoc_request(concat({ssid_and_rates(), element(45, ht)}));
  Client& first = bench_.client(mac("a4:5e:60:00:00:01"));
  Client& second = bench_.client(mac("a4:5e:60:00:00:02"));
  Client& other = bench_.client(mac("a4:5e:60:00:00:03"));
  first.process_assoc_request(bench_.frame_at(1, same));
  second.process_assoc_request(bench_.frame_at(2, same));
  other.process_assoc_request(bench_.frame_at(3, assoc_request(ssid_and_rates())));
  const auto& kept = first.capabilities.at("lab").list();
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(&second.capabilities.at("lab").list(), &kept);
  EXPECT_NE(&other.capabilities.at("lab").list(), &kept);
  EXPECT_EQ(value_of(other.capabilities.at("lab"), "802.11n"), "Not reported");
  EXPECT_EQ(bench_.context().capability_pool.distinct(), 2u);
}

TEST_F(ProfiledRequests, RequestTheProfilerCannotReadIsAnExceptionAndChangesNothing) {
  // The table does not know this station, so the vendor elements are searched.
  const MacAddress unknown = mac("00:99:88:01:02:03");
  Client& client = bench_.client(unknown);
  client.manufacturer = "Before";
  const Bytes short_vendor = element(221, {0x00, 0x50});
  client.process_assoc_request(
      bench_.frame_at(1, assoc_request(concat({ssid_and_rates(), short_vendor}), false, ap, unknown)));
  ASSERT_EQ(bench_->exceptions.size(), 1u);
  EXPECT_NE(bench_->exceptions[0].text.find("Client::process_assoc_request"), std::string::npos);
  EXPECT_EQ(client.manufacturer, "Before");
  EXPECT_TRUE(client.capabilities.empty());
  EXPECT_TRUE(client.events.empty());
}

// ---- FT PMKR1Name ----------------------------------------------------------------------------------------

struct PmkrCase {
  const char* name;
  bool pmkr0name;
  bool reassoc;
  Bytes pmkid;
  Bytes ft_element;
  ClientEvents check_events;  // after the request's own event
  std::vector<std::string> invalid;
};

TEST(ValidatePmkr1Name, FtReassociationIsCheckedAgainstTheFtAuthentication) {
  const Bytes expected = from_hex(pmkr1name_hex);
  const Bytes other(16, 0x11);
  const Bytes with_r1kh = fast_bss_transition(concat({element(1, r1kh_id), element(3, {'r', '0'})}));
  const PmkrCase cases[] = {
      {"PMKID is the expected PMKR1Name", true, true, expected, with_r1kh,
       {{Id::info, std::string("Valid FT PMKR1Name from client: ") + pmkr1name_hex}}, {}},
      {"PMKID differs", true, true, other, with_r1kh,
       {{Id::error, std::string("Invalid FT PMKR1Name from client: 11111111111111111111111111111111, Expected: ") +
                        pmkr1name_hex}},
       {}},
      {"no FT authentication before", false, true, other, with_r1kh, {}, {}},
      {"an association request is not checked", true, false, other, with_r1kh, {}, {}},
      {"no R1KH-ID", true, true, other, fast_bss_transition(element(3, {'r', '0'})), {}, {}},
      {"no Fast BSS Transition element", true, true, other, {}, {},
       {"Frame with missing field Fast BSS Transition element"}},
  };
  for (const PmkrCase& c : cases) {
    RecordBench bench;
    bench.record(ap);
    Client& client = bench.client();
    if (c.pmkr0name) {
      client.PMKR0Name.emplace();
      std::copy(pmkr0name.begin(), pmkr0name.end(), client.PMKR0Name->begin());
    }
    const Bytes elements = concat({ssid_and_rates(), rsn({4}, {c.pmkid}), element(54, {0x34, 0x12, 0x01}), c.ft_element});
    client.process_assoc_request(bench.frame_at(1, assoc_request(elements, c.reassoc)), c.reassoc);
    ClientEvents events = events_of(client);
    ASSERT_FALSE(events.empty()) << c.name;
    events.erase(events.begin());
    EXPECT_EQ(events, c.check_events) << c.name;
    EXPECT_EQ(bench.invalid_reasons(), c.invalid) << c.name;
  }
}

TEST(ValidatePmkr1Name, FtReassociationWithoutPmkidIsAMissingField) {
  RecordBench bench;
  bench.record(ap);
  Client& client = bench.client();
  client.PMKR0Name.emplace();
  const Bytes elements = concat({ssid_and_rates(), rsn({4}, {}, std::nullopt, true),
                                 fast_bss_transition(element(1, r1kh_id))});
  client.process_assoc_request(bench.frame_at(1, assoc_request(elements, true)), true);
  EXPECT_EQ(bench.invalid_reasons(), std::vector<std::string>{"Frame with missing field PMKID list"});
  EXPECT_EQ(client.events.size(), 1u);
}

// ---- Authentication events --------------------------------------------------------------------------------

TEST(AuthEvents, EachOperationRaisesItsEventMovesTheStateAndCounts) {
  struct Case {
    const char* name;
    void (Client::*operation)(std::string, const EventMark&);
    Id event;
    std::string state;
    int tx, rx;
  };
  const Case cases[] = {
      {"request", &Client::add_auth_request_event, Id::auth_req, "Dot11 Auth pending", 1, 0},
      {"success", &Client::add_auth_response_success_event, Id::auth_resp_suc, "Dot11 Auth completed", 0, 1},
      {"failure", &Client::add_auth_response_fail_event, Id::auth_resp_fail, "Dot11 Auth failed", 0, 1},
  };
  for (const Case& c : cases) {
    RecordBench bench;
    bench.record(ap);
    Client& client = bench.client();
    bench.frame_at(1, auth_frame(ap, sta, ap, 1));
    (client.*c.operation)("text", {.kind = EventMark::Kind::auth_response, .message = 2, .code = 17});
    EXPECT_EQ(events_of(client), (ClientEvents{{c.event, "text"}})) << c.name;
    // The mark the handler gives is the one the verdict reads.
    EXPECT_EQ(client.events.back().mark().message, 2) << c.name;
    EXPECT_EQ(client.events.back().mark().code, 17) << c.name;
    EXPECT_EQ(client.get_state(), c.state) << c.name;
    EXPECT_EQ(client.auth_tx_count, c.tx) << c.name;
    EXPECT_EQ(client.auth_rx_count, c.rx) << c.name;
  }
}

TEST(AuthEvents, NoResponseEventFollowsTheFifthRequest) {
  RecordBench bench;
  Client& client = bench.client();
  for (uint16_t i = 0; i < 5; ++i) {
    bench.frame_at(i, auth_frame(ap, sta, ap, i));
    client.add_auth_request_event("Auth Open System");
  }
  const ClientEvents events = events_of(client);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4].first, Id::auth_req);
  EXPECT_EQ(events[5].first, Id::no_auth_response);
  EXPECT_EQ(client.auth_tx_count, 5);
}

}  // namespace
