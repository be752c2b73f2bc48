// Wi-Fi 7 devices in a capture written from crafted frames: an AP MLD with
// links on 5 and 6 GHz (and a second AP MLD), three client MLDs. The first
// sets up both links, completes the handshake, sends data on both, then on
// one; the second has its 6 GHz link refused; the third reassociates to the
// other AP MLD. The workbook and the JSON document show three clients (not
// six), their links and statuses, and one roam.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/workbook_facts.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "fixtures/mlo_builder.h"
#include "report/json_export.h"
#include "report/xls_export.h"
#include "unit/roam_test_support.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support;
using nlohmann::json;

namespace {

constexpr uint32_t linktype_radiotap = 127;

struct ApLink {
  MacAddress bssid;
  uint8_t link_id;
  uint16_t frequency;
  uint8_t channel;
  uint8_t operating_class;
};
struct ApMldSetup {
  MacAddress mld;
  ApLink links[2];
};

const ApMldSetup ap1{mac("02:aa:00:00:00:00"),
                     {{mac("02:aa:00:00:00:10"), 0, 5180, 36, 128}, {mac("02:aa:00:00:00:20"), 1, 6135, 37, 131}}};
const ApMldSetup ap2{mac("02:bb:00:00:00:00"),
                     {{mac("02:bb:00:00:00:10"), 0, 5745, 149, 128}, {mac("02:bb:00:00:00:20"), 1, 6295, 69, 131}}};

struct ClientSetup {
  MacAddress mld;
  MacAddress links[2];
};
const ClientSetup phone{mac("02:c1:00:00:00:00"), {mac("02:c1:00:00:00:01"), mac("02:c1:00:00:00:02")}};
const ClientSetup tablet{mac("02:c2:00:00:00:00"), {mac("02:c2:00:00:00:01"), mac("02:c2:00:00:00:02")}};
const ClientSetup laptop{mac("02:c3:00:00:00:00"), {mac("02:c3:00:00:00:01"), mac("02:c3:00:00:00:02")}};

class Capture {
 public:
  void add(double time, const ApLink& link, const Bytes& frame) {
    records_.push_back({time, radiotap(frame, {.frequency = link.frequency, .signal_dbm = -50})});
  }

  // A beacon of one link: its Basic Multi-Link element and the other link in the neighbour report.
  void beacon(double time, const ApMldSetup& ap, int i, const Bytes& extra = {}) {
    const ApLink& own = ap.links[i];
    const ApLink& other = ap.links[1 - i];
    const Bytes elements =
        concat({ssid_element("lab7"), element(1, {0x8c, 0x12, 0x98, 0x24}), element(3, {own.channel}),
                roams::rsn(roams::akm_psk),
                reduced_neighbor_report({{.operating_class = other.operating_class, .channel = other.channel,
                                          .bssid = other.bssid, .mld_id = 0, .link_id = other.link_id}}),
                basic_multi_link({.mld_address = ap.mld, .link_id = own.link_id, .change_count = 0,
                                  .mld_capabilities = 0x0001}),
                extra});
    add(time, own, management_frame(8, broadcast, own.bssid, own.bssid, beacon_body(100, elements)));
  }

  // Authentication, the (re)association exchange asking for both links
  // (`refused`: the AP's status for the second), then the 4-way handshake,
  // all on the first link.
  void join(double t, const ClientSetup& c, const ApMldSetup& ap, uint16_t refused = 0, bool reassoc = false,
            const MacAddress* from_bssid = nullptr) {
    const ApLink& first = ap.links[0];
    const MacAddress& sta = c.links[0];
    add(t, first, management_frame(11, first.bssid, sta, first.bssid, auth_body(0, 1, 0)));
    add(t + 0.001, first, management_frame(11, sta, first.bssid, first.bssid, auth_body(0, 2, 0)));
    Bytes request{0x31, 0x04, 0x0a, 0x00};
    if (reassoc) append_mac(request, *from_bssid);
    request = concat({request, ssid_element("lab7"), element(1, {0x8c, 0x12, 0x98, 0x24}), roams::rsn(roams::akm_psk),
                      eht_capabilities(0x02, {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}),
                      basic_multi_link({.mld_address = c.mld, .eml_capabilities = 0x0001, .mld_capabilities = 0x0001,
                                        .profiles = {{.link_id = 1, .sta_address = c.links[1]}}})});
    add(t + 0.002, first, management_frame(reassoc ? 2 : 0, first.bssid, sta, first.bssid, request));
    const Bytes response_ml = basic_multi_link(
        {.mld_address = ap.mld, .link_id = 0, .change_count = 0,
         .profiles = {{.link_id = 1, .sta_address = ap.links[1].bssid, .status = refused}}});
    add(t + 0.003, first,
        management_frame(reassoc ? 3 : 1, sta, first.bssid, first.bssid, assoc_response_body(0, 1, response_ml)));
    static constexpr uint16_t key_info[] = {0, 0x008a, 0x010a, 0x13ca, 0x030a};
    for (int m = 1; m <= 4; ++m) {
      const Bytes key = eapol_key(key_info[m], m == 2 || m == 3 ? Bytes(22, 0x30) : Bytes{});
      add(t + 0.010 + 0.001 * m, first,
          m % 2 ? downlink_data(0, key, 0, 0, sta, first.bssid) : uplink_data(0, key, 0, 0, sta, first.bssid));
    }
  }

  // Protected data both ways on one link.
  void data(double t, const ClientSetup& c, const ApMldSetup& ap, int link) {
    const ApLink& l = ap.links[link];
    const MacAddress& sta = c.links[link];
    add(t, l, uplink_data(seq_, ccmp_body(++pn_), 0, protected_bit, sta, l.bssid));
    add(t + 0.0005, l, downlink_data(seq_++, ccmp_body(++pn_), 0, protected_bit, sta, l.bssid));
  }

  void write(const std::filesystem::path& path) const { write_pcap(path, linktype_radiotap, records_); }

 private:
  std::vector<PcapRecord> records_;
  uint16_t seq_ = 1;
  uint64_t pn_ = 1;
};

json link_json(const json& client, int i) { return client["mld"]["links"][i]; }

const json* client_of(const json& document, const MacAddress& mld) {
  for (const json& c : document["clients"])
    if (c.contains("mld") && c["mld"]["address"] == mld.to_string()) return &c;
  return nullptr;
}

std::string text(const std::string& value) { return "s \"" + value + "\""; }

TEST(MloCapture, ThreeClientMldsTheirLinksAndOneRoam) {
  Capture capture;
  for (int i = 0; i < 2; ++i) {
    capture.beacon(100.0 + 0.01 * i, ap1, i);
    capture.beacon(100.1 + 0.01 * i, ap2, i);
  }
  // The phone: both links, data on both, then all on the 6 GHz link.
  capture.join(101.0, phone, ap1);
  capture.data(102.0, phone, ap1, 0);
  capture.data(102.1, phone, ap1, 1);
  capture.data(103.0, phone, ap1, 1);
  capture.data(104.0, phone, ap1, 1);
  // The tablet: the 6 GHz link refused (status 17), data on 5 GHz.
  capture.join(105.0, tablet, ap1, 17);
  capture.data(106.0, tablet, ap1, 0);
  // The laptop: both links with the first AP MLD (data on 5 GHz only), then
  // a reassociation to the second AP MLD and data on both of its links.
  capture.join(107.0, laptop, ap1);
  capture.data(108.0, laptop, ap1, 0);
  capture.join(110.0, laptop, ap2, 0, true, &ap1.links[0].bssid);
  capture.data(111.0, laptop, ap2, 0);
  capture.data(111.5, laptop, ap2, 1);
  // Beacons again: the BSSIDs stay per link. The second AP MLD announces
  // the removal of its 6 GHz link (twice: one event).
  const Bytes removal = reconfiguration_multi_link(
      ap2.mld, {{.link_id = 1, .complete = false, .sta_address = ap2.links[1].bssid, .reconfiguration = 0}});
  for (int i = 0; i < 2; ++i) {
    capture.beacon(112.0 + 0.01 * i, ap1, i);
    capture.beacon(112.1 + 0.01 * i, ap2, i, removal);
  }

  TempDir dir;
  capture.write(dir / "mlo.pcap");
  auto previous = Logger::set_sink([](auto, auto) {});
  const WirelessCompanion engine((dir / "mlo.pcap").string(), Options{});
  xls_export(engine, (dir / "mlo.xlsx").string());
  write_json_report(engine, (dir / "mlo.json").string());
  Logger::set_sink(previous);
  ASSERT_FALSE(engine.critical_error);
  const json document = json::parse(read_text_file(dir / "mlo.json"));

  // Three clients, one record each; no frame was counted invalid.
  EXPECT_EQ(document["clients"].size(), 3u);
  EXPECT_EQ(document["file"]["processing_errors"]["invalid_frames"], 0) << document["file"]["invalid_frames"];
  EXPECT_EQ(document["file"]["processing_errors"]["exceptions"], 0) << document["file"]["exceptions"];

  struct LinkWant {
    int link_id;
    std::string band;
    int channel;
    MacAddress address, bssid;
    std::string status;
  };
  struct ClientWant {
    const ClientSetup& setup;
    const ApMldSetup& ap;
    LinkWant links[2];
    size_t roams;
  };
  const std::string refused = "refused: Status 17: " + std::string(get_status_code(17));
  const ClientWant wants[] = {
      {phone, ap1,
       {{0, "5GHz", 36, phone.links[0], ap1.links[0].bssid, "accepted"},
        {1, "6GHz", 37, phone.links[1], ap1.links[1].bssid, "accepted"}},
       0},
      {tablet, ap1,
       {{0, "5GHz", 36, tablet.links[0], ap1.links[0].bssid, "accepted"},
        {1, "6GHz", 37, tablet.links[1], ap1.links[1].bssid, refused}},
       0},
      {laptop, ap2,
       {{0, "5GHz", 149, laptop.links[0], ap2.links[0].bssid, "accepted"},
        {1, "6GHz", 69, laptop.links[1], ap2.links[1].bssid, "removed"}},
       1},
  };
  for (const ClientWant& want : wants) {
    SCOPED_TRACE(want.setup.mld.to_string());
    const json* client = client_of(document, want.setup.mld);
    ASSERT_NE(client, nullptr);
    const json& c = *client;
    EXPECT_EQ(c["address"], want.setup.links[0].to_string());
    EXPECT_EQ(c["mld"]["ap_mld"], want.ap.mld.to_string());
    EXPECT_EQ(c["mld"]["emlsr"], true);
    EXPECT_EQ(c["mld"]["emlmr"], false);
    EXPECT_EQ(c["mld"]["max_simultaneous_links"], 2);
    ASSERT_EQ(c["mld"]["links"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const LinkWant& l = want.links[i];
      const json link = link_json(c, i);
      EXPECT_EQ(link["link_id"], l.link_id) << i;
      EXPECT_EQ(link["band"], l.band) << i;
      EXPECT_EQ(link["channel"], l.channel) << i;
      EXPECT_EQ(link["address"], l.address.to_string()) << i;
      EXPECT_EQ(link["bssid"], l.bssid.to_string()) << i;
      EXPECT_EQ(link["status"], l.status) << i;
    }
    EXPECT_EQ(c["roams"].size(), want.roams);
    // The handshake ran on the first link: the client reached it.
    EXPECT_EQ(c["verdict"]["outcome"], "joined") << c["verdict"];
  }

  // The phone's frames on both links count on its one record: data on the
  // 5 GHz link once, on the 6 GHz link three times (each both ways).
  const json& phone_json = *client_of(document, phone.mld);
  EXPECT_EQ(link_json(phone_json, 0)["data_frames"], json::parse(R"({"tx":3,"rx":3})"));  // two of them EAPOL
  EXPECT_EQ(link_json(phone_json, 1)["data_frames"], json::parse(R"({"tx":3,"rx":3})"));
  EXPECT_EQ(phone_json["mld"]["all_links"]["data_frames"], json::parse(R"({"tx":6,"rx":6})"));

  // The client reads as Wi-Fi 7 in its capabilities and in the console summary.
  const std::string be = "Supported (2ss), MCS 0-13, [X] 320 MHz, [X] 4096-QAM (MCS 12-13)";
  bool be_capability = false;
  for (const json& per_ssid : phone_json["capabilities"])
    for (const json& capability : per_ssid["capabilities"])
      be_capability |= capability["key"] == "dot11be" && capability["value"] == be;
  EXPECT_TRUE(be_capability) << phone_json["capabilities"];
  std::ostringstream summary;
  engine.print_results(summary, Options{});
  EXPECT_NE(summary.str().find("\tWi-Fi 7 802.11be: " + be + "\n"), std::string::npos) << summary.str();
  EXPECT_NE(summary.str().find("\tMLD address: " + phone.mld.to_string() + ", AP MLD: " + ap1.mld.to_string()),
            std::string::npos);

  auto events_named = [](const json& c, const std::string& text) {
    std::vector<std::string> infos;
    for (const json& e : c["events"])
      if (e["text"] == text) infos.push_back(e["info"]);
    return infos;
  };
  EXPECT_TRUE(events_named(phone_json, "MLO link refused").empty());
  // Each event names its link: the handshake ran on the 5 GHz link.
  for (const json& e : phone_json["events"])
    if (e["text"] == "EAPoL 4-way Complete") {
      EXPECT_EQ(e["link"], "Link 0 (5GHz, channel 36)");
    }
  EXPECT_TRUE(events_named(phone_json, "MLO link unused").empty());
  const json& tablet_json = *client_of(document, tablet.mld);
  EXPECT_EQ(events_named(tablet_json, "MLO link refused"),
            std::vector<std::string>{"Link 1 (6GHz, channel 37) refused: Status 17: " + std::string(get_status_code(17))});
  // The laptop's 6 GHz link with the first AP MLD carried nothing before it left.
  const json& laptop_json = *client_of(document, laptop.mld);
  EXPECT_EQ(events_named(laptop_json, "MLO link unused"),
            std::vector<std::string>{"Link 1 (6GHz, channel 37) carried no frame after its setup"});

  EXPECT_EQ(events_named(laptop_json, "MLO link removed"),
            std::vector<std::string>{"Link 1 (6GHz, channel 69) removed by the AP MLD " + ap2.mld.to_string() +
                                     " (multi-link reconfiguration)"});
  EXPECT_EQ(link_json(laptop_json, 1)["status"], "removed");

  // One roam: the laptop's, naming both AP MLDs.
  ASSERT_EQ(document["roams"].size(), 1u);
  const json& roam = document["roams"][0];
  EXPECT_EQ(roam["from_bssid"], ap1.links[0].bssid.to_string());
  EXPECT_EQ(roam["to_bssid"], ap2.links[0].bssid.to_string());
  EXPECT_EQ(roam["from_ap_mld"], ap1.mld.to_string());
  EXPECT_EQ(roam["to_ap_mld"], ap2.mld.to_string());
  EXPECT_EQ(roam["outcome"], "Completed");
  EXPECT_EQ(roam["method"], "PSK");

  // Four BSSIDs, each with its AP MLD and the other link.
  ASSERT_EQ(document["bssids"].size(), 4u);
  for (const json& b : document["bssids"]) {
    SCOPED_TRACE(b["bssid"].dump());
    ASSERT_TRUE(b.contains("mld"));
    ASSERT_EQ(b["mld"]["other_links"].size(), 1u);
    EXPECT_NE(b["mld"]["other_links"][0]["bssid"], b["bssid"]);
  }

  // The document validates against the schema.
  const std::string validate = "/usr/bin/python3 '" + std::string(std::getenv("TARNWICK_SOURCE_DIR")) +
                               "/tests/e2e/validate_json.py' '" + (dir / "mlo.json").string() + "' 2>&1";
  FILE* pipe = popen(validate.c_str(), "r");
  std::string problems;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) problems.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << problems;

  // The workbook: three client sheets, the phone's MLD section and the BSSID's AP MLD.
  const WorkbookFacts book = read_workbook(dir / "mlo.xlsx");
  size_t client_sheets = 0;
  for (const std::string& name : book.sheet_names()) client_sheets += name.rfind("Client-", 0) == 0;
  EXPECT_EQ(client_sheets, 3u);
  const std::string sheet = xlsx::sheet_name("Client-", phone.links[0].to_string());
  bool mld_row = false, link_row = false;
  for (const std::string& line : book.starting_with("cell " + sheet + "!")) {
    mld_row |= line.ends_with(" " + text(phone.mld.to_string()));
    link_row |= line.ends_with(" " + text(phone.links[1].to_string()));
  }
  EXPECT_TRUE(mld_row);
  EXPECT_TRUE(link_row);
  bool ap_mld_fact = false;
  for (const std::string& line : book.starting_with("cell " + xlsx::sheet_name("BSSID-", ap1.links[0].bssid.to_string())))
    ap_mld_fact |= line.ends_with(" " + text(ap1.mld.to_string()));
  EXPECT_TRUE(ap_mld_fact);
}

}  // namespace
