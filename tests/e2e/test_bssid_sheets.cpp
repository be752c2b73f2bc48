// The AP radio and BSSID sheets as openpyxl, an independent reader, finds
// them: facts, security lines, folded timelines, the power charts over their
// hidden data sheets, the summary text box, widths, and links that land on
// sheets that exist. Captures are crafted frame by frame (the timeline is
// known in advance), records are set by hand for the cases no capture makes
// yet (neighbor discovery radios, odd PMF settings), and real captures with
// many BSSIDs check that every link of the contents sheet lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/processing_job.h"
#include "engine/wireless_companion.h"
#include "e2e/workbook_facts.h"
#include "fixtures/capture_builder.h"
#include "records/ap_radio.h"
#include "records/bssid.h"
#include "report/xls_export.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_radiotap = 127;

// "NAME STATE" of the AP radio, BSSID and their data sheets, in workbook order.
std::vector<std::string> bss_sheets(const WorkbookFacts& book) {
  std::vector<std::string> out;
  for (const auto& sheet : book.sheets())
    for (const char* prefix : {"AP_Radio-", "BSSID-", "beacons-", "probes-"})
      if (sheet.rfind(prefix, 0) == 0) out.push_back(sheet);
  return out;
}

// Every in-workbook link to "Contents", an AP radio or a BSSID sheet lands on
// cell A1 of a sheet the workbook has, and every such sheet but "Contents"
// links back from F1. (Client sheets have tests of their own.)
void expect_links_land(const WorkbookFacts& book) {
  const auto names = book.sheet_names();
  auto ours = [](const std::string& name) {
    return name.rfind("Contents", 0) == 0 || name.rfind("AP_Radio-", 0) == 0 || name.rfind("BSSID-", 0) == 0;
  };
  size_t internal = 0;
  for (const auto& line : book.starting_with("link ")) {
    const size_t quote = line.find(" '");
    if (quote == std::string::npos || !ours(line.substr(quote + 2))) continue;
    ++internal;
    const std::string target = line.substr(quote + 2);
    const size_t end = target.find("'!");
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(target.substr(end), "'!A1") << line;
    EXPECT_TRUE(names.count(target.substr(0, end))) << "link to a missing sheet: " << line;
  }
  EXPECT_GT(internal, 0u);
  for (const auto& line : book.starting_with("sheet ")) {
    if (line.find(" visible") == std::string::npos) continue;
    const size_t start = line.find(' ', 6) + 1;
    const std::string name = line.substr(start, line.find(' ', start) - start);
    if (name != "Contents" && ours(name)) {
      EXPECT_TRUE(book.has("link " + name + "!F1 'Contents'!A1")) << name;
    }
  }
}

std::string run_job(const TempDir& dir, const std::vector<PcapRecord>& records, Options options = {}) {
  write_pcap(dir / "capture.pcap", linktype_radiotap, records);
  JobQueue queue;
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, &queue, (dir / "capture.pcap").string(), options);
  Logger::set_sink(previous);
  return queue.try_get().value_or("<no message>");
}

const MacAddress ap1 = mac("00:11:22:33:44:51");
const MacAddress ap2 = mac("00:11:22:33:44:52");
const MacAddress station = mac("00:aa:bb:cc:dd:01");

// PSK with CCMP, management frame protection capable and required.
Bytes protected_rsn() { return rsn_element({.capabilities = 0x00c0}); }

Bytes ap1_elements(uint8_t stations, uint8_t utilization) {
  return concat({ssid_element("lab"), element(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24}),
                 element(3, {6}), protected_rsn(), element(11, {stations, 0, utilization, 0, 0})});
}

Bytes ap1_beacon(uint16_t sequence, uint16_t interval, uint8_t stations, uint8_t utilization) {
  return management_frame(8, broadcast, ap1, ap1, beacon_body(interval, ap1_elements(stations, utilization)), 0,
                          sequence);
}

// AP1 ("lab", protected, BSS load) and AP2 (hidden, open, beacons without a
// signal level) share the radio 00:11:22:33:44:50. AP1's timeline, frame by
// frame: 1 First Beacon; 11, 12, 13 Beacon loss; 14 Malformed Beacon
// (interval change); 15 Beacon loss. Its beacons carry -55 to -50 dBm, its
// two probe responses -60 and -62 dBm. AP2 answers one probe (-70 dBm),
// which reveals its name "guest".
std::vector<PcapRecord> two_bssids_one_radio() {
  auto ap1_at = [](double t, uint16_t seq, int8_t dbm, uint16_t interval = 100, uint8_t stations = 2,
                   uint8_t utilization = 51) {
    return PcapRecord{t, radiotap(ap1_beacon(seq, interval, stations, utilization),
                                  {.frequency = 2437, .signal_dbm = dbm})};
  };
  auto ap2_at = [](double t, uint16_t seq) {
    return PcapRecord{t, radiotap(beacon(ap2, "", seq), {.frequency = 2437})};
  };
  auto probe_response_at = [](double t, uint16_t seq, int8_t dbm) {
    return PcapRecord{t, radiotap(management_frame(5, station, ap1, ap1, beacon_body(100, ap1_elements(2, 51)), 0, seq),
                                  {.frequency = 2437, .signal_dbm = dbm})};
  };
  Dot11Header probe;
  probe.subtype = 4;
  probe.addr1 = broadcast;
  probe.addr2 = station;
  probe.addr3 = broadcast;
  probe.sequence = 1;
  return {
      ap1_at(100.0, 1, -50),
      ap2_at(100.05, 1),
      ap1_at(100.1024, 2, -52, 100, 5, 76),
      ap2_at(100.15, 2),
      ap1_at(100.2048, 3, -55),
      ap2_at(100.25, 3),
      {100.3, radiotap(dot11_frame(probe, concat({ssid_element("lab"), element(1, {0x82, 0x84})})),
                       {.frequency = 2437, .signal_dbm = -40})},
      probe_response_at(100.31, 4, -60),
      probe_response_at(100.32, 5, -62),
      {100.33, radiotap(management_frame(5, station, ap2, ap2,
                                         beacon_body(100, concat({ssid_element("guest"),
                                                                  element(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12,
                                                                              0x18, 0x24}),
                                                                  element(3, {6})})),
                                         0, 4),
                        {.frequency = 2437, .signal_dbm = -70})},
      ap1_at(103.0, 6, -51),
      ap1_at(106.0, 7, -53),
      ap1_at(109.0, 8, -50),
      ap1_at(109.1, 9, -50, 200),
      ap1_at(112.0, 10, -54),
      ap1_at(112.1024, 11, -52),
  };
}

const std::string ap1_sheet = "BSSID-00-11-22-33-44-51";
const std::string ap2_sheet = "BSSID-00-11-22-33-44-52";
const std::string radio_sheet = "AP_Radio-00-11-22-33-44-50";

TEST(BssidSheets, FixtureCaptureRadioAndBssidSheets) {
  TempDir dir;
  ASSERT_EQ(run_job(dir, two_bssids_one_radio()), "0 ::: done | ");
  const auto book = read_workbook(dir / "capture.pcap.xlsx");

  // Radios in map order, then each valid BSSID followed by its data sheets;
  // AP2's beacons have no signal level, hence no beacon data.
  EXPECT_EQ(bss_sheets(book), (std::vector<std::string>{
                                   radio_sheet + " visible", ap1_sheet + " visible",
                                   "beacons-00-11-22-33-44-51 hidden", "probes-00-11-22-33-44-51 hidden",
                                   ap2_sheet + " visible", "probes-00-11-22-33-44-52 hidden"}));
  expect_links_land(book);
  EXPECT_TRUE(book.has("link Contents!B16 " + std::string("'") + ap1_sheet + "'!A1") ||
              book.has("link Contents!B17 " + std::string("'") + ap1_sheet + "'!A1"));

  const std::string arrow_from = "\"\\u1406\\u1406\\u1406\\u1406\\u1406\\u1406\"";
  const std::pair<std::string, std::string> cells[] = {
      // The radio: no name, so the serving channel opens the facts on row 4.
      {radio_sheet + "!A2", "s \"AP Radio: 00:11:22:33:44:50\""},
      {radio_sheet + "!B4", "s \"Serving Channel: \""},
      {radio_sheet + "!C4", "n 6"},
      {radio_sheet + "!C5", "s \"Management Frame\""},
      {radio_sheet + "!B7", "s \"BSSIDs: \""},
      {radio_sheet + "!B8", "s \"Address     \""},
      {radio_sheet + "!E8", "s \"Security\""},
      {radio_sheet + "!B9", "s \"00:11:22:33:44:51\""},
      {radio_sheet + "!C9", "s \"lab\""},
      {radio_sheet + "!D9", "n 6"},
      {radio_sheet + "!B10", "s \"00:11:22:33:44:52\""},
      {radio_sheet + "!C10", "s \"guest\""},  // hidden, named by its probe response
      {radio_sheet + "!E10", "<blank>"},  // open: nothing to summarise
      {radio_sheet + "!B13", "s \"No events registered\""},
      // AP1's facts.
      {ap1_sheet + "!A2", "s \"BSSID: 00:11:22:33:44:51\""},
      {ap1_sheet + "!C4", "s \"lab\""},
      {ap1_sheet + "!D4", "<blank>"},
      {ap1_sheet + "!F4", "s \"Summary Report\""},
      {ap1_sheet + "!B5", "s \"Security:\""},
      {ap1_sheet + "!C5", "s \"WPA2 \""},
      {ap1_sheet + "!B6", "s \"Encryption:\""},
      {ap1_sheet + "!B7", "s \"Auth: \""},
      {ap1_sheet + "!B8", "s \"Group key:\""},
      {ap1_sheet + "!B9", "s \"PMF\""},
      {ap1_sheet + "!C9", "s \"supported and required\""},
      {ap1_sheet + "!B10", "s \"Channel Reported in Beacon: \""},
      {ap1_sheet + "!C10", "n 6"},
      {ap1_sheet + "!C11", "n 9"},
      {ap1_sheet + "!B12", "s \"QBSS Max:\""},
      {ap1_sheet + "!C12", "n 29"},  // 76 / 255
      {ap1_sheet + "!C13", "n 20"},  // 51 / 255
      {ap1_sheet + "!C14", "n 5"},
      {ap1_sheet + "!C15", "n 2"},
      {ap1_sheet + "!B16", "<blank>"},
      {ap1_sheet + "!B17", "s \"Beacon loss Jumps: \""},
      {ap1_sheet + "!C17", "n 4"},
      {ap1_sheet + "!C18", "n 3"},
      // The folded timeline: three losses in a row show the first and a
      // repeat row with the count and the third's frame.
      {ap1_sheet + "!B22", "s \"Event Flow \""},
      {ap1_sheet + "!B23", "s \"Direction\""},
      {ap1_sheet + "!E23", "s \"Frame     \""},
      {ap1_sheet + "!B24", "s " + arrow_from},
      {ap1_sheet + "!C24", "s \"First Beacon\""},
      {ap1_sheet + "!D24", "s \"Info\""},
      {ap1_sheet + "!E24", "n 1"},
      {ap1_sheet + "!F24", "s \"Thu, 01 Jan 1970 00:01:40.000000  \""},
      {ap1_sheet + "!C25", "s \"Beacon loss\""},
      {ap1_sheet + "!E25", "n 11"},
      {ap1_sheet + "!C26", "s \"Beacon loss\""},
      {ap1_sheet + "!D26", "s \"Warning\""},
      {ap1_sheet + "!E26", "n 13"},
      {ap1_sheet + "!F26", "<blank>"},
      {ap1_sheet + "!G26", "s \"Previous event repeat count:3\""},
      {ap1_sheet + "!C27", "s \"Malformed Beacon\""},
      {ap1_sheet + "!G27", "s \"Beacon interval value change\""},
      {ap1_sheet + "!E28", "n 15"},
      {ap1_sheet + "!B29", "<blank>"},
      // AP2: hidden and open, no loss, no QBSS.
      {ap2_sheet + "!C4", "s \"guest\""},
      {ap2_sheet + "!D4", "s \"Hidden\""},
      {ap2_sheet + "!C5", "s \"Open\""},
      {ap2_sheet + "!B6", "s \"Channel Reported in Beacon: \""},
      {ap2_sheet + "!C7", "n 3"},
      {ap2_sheet + "!B10", "s \"Event Flow \""},
      {ap2_sheet + "!C12", "s \"First Beacon\""},
      // Data of the beacon chart: the levels and how often each was heard.
      {"beacons-00-11-22-33-44-51!B1", "s \"Beacon power levels\""},
      {"probes-00-11-22-33-44-51!B1", "s \"Probes power levels\""},
  };
  for (const auto& [ref, value] : cells) EXPECT_EQ(book.cell(ref), value) << ref;
  EXPECT_TRUE(book.cell(ap1_sheet + "!G25").rfind("s \"Beacon loss detected, Time delta:", 0) == 0);

  const char* columns = "BCDEFG";
  const int levels[] = {-55, -54, -53, -52, -51, -50}, heard[] = {1, 1, 1, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    const std::string col(1, columns[i]);
    EXPECT_EQ(book.cell("beacons-00-11-22-33-44-51!" + col + "2"), "n " + std::to_string(levels[i])) << col;
    EXPECT_EQ(book.cell("beacons-00-11-22-33-44-51!" + col + "3"), "n " + std::to_string(heard[i])) << col;
  }
  EXPECT_EQ(book.cell("probes-00-11-22-33-44-51!B2"), "n -62");
  EXPECT_EQ(book.cell("probes-00-11-22-33-44-51!C2"), "n -60");
  EXPECT_EQ(book.cell("probes-00-11-22-33-44-51!D2"), "<blank>");

  // The radio's one-line security of AP1: RSN cipher and AKM, then PMF.
  const std::string security = book.cell(radio_sheet + "!E9");
  EXPECT_EQ(security.rfind("s \"Encryption:", 0), 0u) << security;
  EXPECT_NE(security.find(" Auth:"), std::string::npos) << security;
  EXPECT_NE(security.find(" PMF: supported and required\""), std::string::npos) << security;

  // Severity colours over D1 to the last timeline row; no outline rows.
  for (const char* severity : {"Failure", "Error", "Warning"})
    EXPECT_TRUE(book.has("cf " + ap1_sheet + " D1:D28 cellIs equal \"" + severity + "\"")) << severity;
  EXPECT_TRUE(book.has("cf " + ap2_sheet + " D1:D12 cellIs equal \"Warning\""));
  EXPECT_TRUE(book.starting_with("row " + ap1_sheet).empty());

  // Charts: the beacon chart four rows below the cursor after the timeline
  // (row 29 + 3), the probe chart 16 rows further.
  EXPECT_EQ(book.starting_with("chart " + ap1_sheet),
            (std::vector<std::string>{"chart " + ap1_sheet + " B36 barChart valaxes=1 series=1",
                                      "chart " + ap1_sheet + " B52 barChart valaxes=1 series=1"}));
  EXPECT_TRUE(book.has("chart-series " + ap1_sheet +
                       " B36 0 'beacons-00-11-22-33-44-51'!$B$2:$G$2 'beacons-00-11-22-33-44-51'!$B$3:$G$3"));
  EXPECT_TRUE(book.has("chart-series " + ap1_sheet +
                       " B52 0 'probes-00-11-22-33-44-51'!$B$2:$C$2 'probes-00-11-22-33-44-51'!$B$3:$C$3"));
  EXPECT_TRUE(book.has("chart-titles " + ap1_sheet + " B36 \"Beacon power levels\" \"Power distribution\" legend=0"));
  EXPECT_TRUE(book.has("chart-titles " + ap1_sheet + " B52 \"Probes power levels\" \"Power distribution\" legend=0"));
  // Without beacon levels the probe chart takes the beacon chart's place:
  // four rows below the cursor after the timeline (row 13 + 3).
  EXPECT_EQ(book.starting_with("chart " + ap2_sheet),
            std::vector<std::string>{"chart " + ap2_sheet + " B20 barChart valaxes=1 series=1"});
  EXPECT_TRUE(book.has("chart-series " + ap2_sheet +
                       " B20 0 'probes-00-11-22-33-44-52'!$B$2 'probes-00-11-22-33-44-52'!$B$3"));

  // The summary text box at F5, twice the default width (192 px).
  const auto boxes = book.starting_with("textbox " + ap1_sheet + " F5 ");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(" " + std::to_string(2 * 192 * 9525) + " "), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("\"Total messages: Errors: 0, Warnings: 5, Informational:1"), std::string::npos)
      << boxes[0];

  // Widths: B from row 12 on and as wide as its bold fact labels need
  // ("Channel Reported in Beacon: "), C to G from the "Event Flow " row on
  // (the facts above it do not count) and as wide as their bold headers
  // ("Severity" in D, "SSID" over "guest" on the radio sheet).
  const std::pair<std::string, std::string> widths[] = {
      {"width " + ap1_sheet + " B ", "30"}, {"width " + ap1_sheet + " C ", "16"},
      {"width " + ap1_sheet + " D ", "10"}, {"width " + ap1_sheet + " E ", "10"},
      {"width " + ap1_sheet + " F ", "34"}, {"width " + radio_sheet + " B ", "20"},
      {"width " + radio_sheet + " C ", "6"},
  };
  for (const auto& [prefix, width] : widths)
    EXPECT_EQ(book.starting_with(prefix), std::vector<std::string>{prefix + width}) << prefix;
}

TEST(BssidSheets, VerboseWritesEveryEventAndMovesTheCharts) {
  TempDir dir;
  auto records = two_bssids_one_radio();
  write_pcap(dir / "capture.pcap", linktype_radiotap, records);
  auto previous = Logger::set_sink([](auto, auto) {});
  WirelessCompanion engine((dir / "capture.pcap").string(), Options{});
  xls_export(engine, (dir / "verbose.xlsx").string(), false, true);
  Logger::set_sink(previous);
  const auto book = read_workbook(dir / "verbose.xlsx");

  const std::pair<const char*, const char*> rows[] = {
      {"24", "First Beacon"}, {"25", "Beacon loss"},      {"26", "Beacon loss"},
      {"27", "Beacon loss"},  {"28", "Malformed Beacon"}, {"29", "Beacon loss"},
  };
  const char* frames[] = {"1", "11", "12", "13", "14", "15"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(book.cell(ap1_sheet + "!C" + rows[i].first), std::string("s \"") + rows[i].second + "\"");
    EXPECT_EQ(book.cell(ap1_sheet + "!E" + rows[i].first), std::string("n ") + frames[i]);
  }
  EXPECT_EQ(book.cell(ap1_sheet + "!C30"), "<blank>");
  EXPECT_TRUE(book.has("cf " + ap1_sheet + " D1:D29 cellIs equal \"Warning\""));
  EXPECT_EQ(book.starting_with("chart " + ap1_sheet),
            (std::vector<std::string>{"chart " + ap1_sheet + " B37 barChart valaxes=1 series=1",
                                      "chart " + ap1_sheet + " B53 barChart valaxes=1 series=1"}));
}

// The sheets follow the `valid` flag, which the contents list links by: a
// BSSID with fewer beacons than the console's -bc minimum still has its
// sheet, whatever beacon count the options carry.
TEST(BssidSheets, FewBeaconsStillGiveASheetWhateverTheBeaconCount) {
  for (int beacon_count : {10, 50}) {
    TempDir dir;
    Options options;
    options.beacon_count = beacon_count;
    ASSERT_EQ(run_job(dir, two_bssids_one_radio(), options), "0 ::: done | ");
    const auto book = read_workbook(dir / "capture.pcap.xlsx");
    EXPECT_EQ(bss_sheets(book).size(), 6u) << beacon_count;
    EXPECT_EQ(book.cell(ap2_sheet + "!C7"), "n 3") << beacon_count;
  }
}

// Records set by hand: what no capture of the current engine produces.
class HandMadeRecords : public ::testing::Test {
 protected:
  HandMadeRecords() : engine(Options{}) {}

  BSSID& bssid(const char* text) { return engine.context().get_or_create_bssid(mac(text)); }

  WorkbookFacts write(bool verbose = false) {
    auto previous = Logger::set_sink([](auto, auto) {});
    xls_export(engine, (dir / "hand.xlsx").string(), false, verbose);
    Logger::set_sink(previous);
    return read_workbook(dir / "hand.xlsx");
  }

  TempDir dir;
  WirelessCompanion engine;
};

TEST_F(HandMadeRecords, SecurityLinesFollowTheFieldsThatAreSet) {
  struct Case {
    const char* mac;
    const char* security;
    bool with_suites, pmf_capable, pmf_required;
    std::vector<std::pair<const char*, const char*>> lines;  // B / C from row 5
    const char* radio_summary;                               // E9 of its radio sheet
  };
  const Case cases[] = {
      {"10:00:00:00:00:01", "WPA2 ", true, false, true,
       {{"Security:", "WPA2 "}, {"Encryption:", "CCMP "}, {"Auth: ", "PSK "}, {"Group key:", "CCMP"},
        {"WPA Encryption: ", "TKIP "}, {"WPA Auth: ", "PSK "}, {"WPA Group key: ", "TKIP"},
        {"PMF", "Invalid setting (required, but not supported)"}, {"Channel Reported in Beacon: ", nullptr}},
       "Encryption:CCMP  Auth:PSK  WPA Encryption:TKIP  WPA Auth:PSK "},
      {"20:00:00:00:00:01", "WPA3 ", false, true, false,
       {{"Security:", "WPA3 "}, {"PMF", "supported/optional"}, {"Channel Reported in Beacon: ", nullptr}},
       " PMF: supported/optional"},
      {"30:00:00:00:00:01", "WPA2 ", false, false, false,
       {{"Security:", "WPA2 "}, {"Channel Reported in Beacon: ", nullptr}}, nullptr},
      // Open: whatever the other fields hold, one line.
      {"40:00:00:00:00:01", "", true, true, true,
       {{"Security:", "Open"}, {"Channel Reported in Beacon: ", nullptr}},
       "Encryption:CCMP  Auth:PSK  WPA Encryption:TKIP  WPA Auth:PSK  PMF: supported and required"},
  };
  for (const Case& c : cases) {
    BSSID& b = bssid(c.mac);
    b.valid = true;
    b.ssid = "net";
    b.security = c.security;
    if (c.with_suites) {
      b.security_rsn_encryption = "CCMP ";
      b.security_rsn_authentication = "PSK ";
      b.security_rsn_group_cipher = "CCMP";
      b.security_wpa_encryption = "TKIP ";
      b.security_wpa_authentication = "PSK ";
      b.security_wpa_group_cipher = "TKIP";
    }
    b.pmf_capable = c.pmf_capable;
    b.pmf_required = c.pmf_required;
  }
  // Not valid: no sheet, even with events.
  BSSID& invalid = bssid("50:00:00:00:00:01");
  invalid.add_event(BSSID_Events_ID::beacon_loss, "lost");

  const auto book = write();
  EXPECT_FALSE(book.sheet_names().count("BSSID-50-00-00-00-00-01"));
  for (const Case& c : cases) {
    const std::string sheet = xlsx::sheet_name("BSSID-", c.mac);
    int row = 5;
    for (const auto& [label, value] : c.lines) {
      EXPECT_EQ(book.cell(sheet + "!B" + std::to_string(row)), std::string("s \"") + label + "\"") << sheet << row;
      if (value) {
        EXPECT_EQ(book.cell(sheet + "!C" + std::to_string(row)), std::string("s \"") + value + "\"")
            << sheet << row;
      }
      ++row;
    }
    EXPECT_EQ(book.cell(sheet + "!B" + std::to_string(row)), "s \"Beacon Frames Count: \"") << sheet;
    // Without events, charts or QBSS: nothing under the facts.
    EXPECT_EQ(book.cell(sheet + "!B" + std::to_string(row + 3)), "<blank>") << sheet;
    EXPECT_TRUE(book.starting_with("cf " + sheet).empty()) << sheet;

    std::string radio = xlsx::sheet_name("AP_Radio-", c.mac);
    radio.back() = '0';
    EXPECT_EQ(book.cell(radio + "!E9"), c.radio_summary ? std::string("s \"") + c.radio_summary + "\"" : "<blank>")
        << radio;
  }
  expect_links_land(book);
}

TEST_F(HandMadeRecords, RadioKnownFromNeighborDiscovery) {
  RecordContext& context = engine.context();
  // A radio learnt from its neighbor discovery frames only: three BSSIDs
  // without a record of their own, a name, a serving channel and events.
  AP_Radio& ndp_radio = ap_radio_for_ndp(context, mac("a0:00:00:00:00:03"));
  ndp_radio.add_bssid(mac("a0:00:00:00:00:01"));
  ndp_radio.add_bssid(mac("a0:00:00:00:00:02"));
  ndp_radio.ap_name = "hall-ap";
  ndp_radio.serving_channel = 11;
  context.frame.number = 7;
  context.frame.time = 200.5;
  ndp_radio.add_event(AP_Radio_Events_ID::ndp, "AP NDP seen on channel: 1. TX power: 3. Serving Channel 11");
  ndp_radio.add_event(AP_Radio_Events_ID::rate_mismatch, "", FrameNumber::na(), EventTime("NA"));
  // A radio of a BSSID that is not valid: no name, no events.
  bssid("b0:00:00:00:00:05");

  const auto book = write();
  const std::string ndp = "AP_Radio-a0-00-00-00-00-00", quiet = "AP_Radio-b0-00-00-00-00-00";
  const std::pair<std::string, std::string> cells[] = {
      {ndp + "!B4", "s \"AP Name: \""},
      {ndp + "!C4", "s \"hall-ap\""},
      {ndp + "!C5", "n 11"},
      {ndp + "!C6", "s \"NDP\""},
      {ndp + "!B8", "s \"BSSIDs: \""},
      {ndp + "!B10", "s \"Sourced from NDP\""},
      {ndp + "!C10", "s \"Unknown\""},
      {ndp + "!D10", "n 11"},
      {ndp + "!E10", "s \"Unknown\""},
      {ndp + "!B11", "s \"Sourced from NDP\""},
      {ndp + "!B12", "s \"Sourced from NDP\""},
      {ndp + "!B13", "<blank>"},
      {ndp + "!B15", "s \"Event Flow \""},
      {ndp + "!B16", "s \"Direction      \""},
      {ndp + "!C17", "s \"RRM NDP Frame\""},
      {ndp + "!D17", "s \"Info\""},
      {ndp + "!E17", "n 7"},
      {ndp + "!F17", "s \"Thu, 01 Jan 1970 00:03:20.500000  \""},
      {ndp + "!G17", "s \"AP NDP seen on channel: 1. TX power: 3. Serving Channel 11\""},
      {ndp + "!C18", "s \"Rate Mismatch across BSSIDs\""},
      {ndp + "!D18", "s \"Error\""},
      {ndp + "!E18", "s \"NA\""},
      {ndp + "!F18", "s \"NA\""},
      // An empty info shows the catalogue's action text.
      {ndp + "!G18", "s \"Data rates are not same across WLANs in same radio. Possible AP defect\""},
      {quiet + "!B4", "s \"Serving Channel: \""},
      {quiet + "!C4", "<blank>"},
      {quiet + "!B5", "s \"Found: \""},
      {quiet + "!B7", "s \"BSSIDs: \""},
      {quiet + "!B12", "s \"No events registered\""},
      {quiet + "!B13", "<blank>"},
  };
  for (const auto& [ref, value] : cells) EXPECT_EQ(book.cell(ref), value) << ref;
  // The radio sheets take no timeline folding and no severity colours.
  EXPECT_TRUE(book.starting_with("cf " + ndp).empty());
  // C to G count from the event header: the BSSID table's "Unknown" rows are above it.
  EXPECT_EQ(book.starting_with("width " + ndp + " C "), std::vector<std::string>{"width " + ndp + " C 27"});
  // B as wide as its bold label "Serving Channel: " needs.
  EXPECT_EQ(book.starting_with("width " + ndp + " B "), std::vector<std::string>{"width " + ndp + " B 19"});
  // The radio sheets stand before every BSSID sheet, in map order.
  EXPECT_EQ(bss_sheets(book), (std::vector<std::string>{ndp + " visible", quiet + " visible"}));
  expect_links_land(book);
}

// Real captures with many BSSIDs (valid ones as tshark counts them, see
// test_bssids_real_captures.cpp): every link of the contents sheet lands,
// every valid BSSID has its sheet after the radio sheets.
TEST(BssidSheets, RealCapturesLinkEveryListedBssidToItsSheet) {
  const std::pair<std::string, size_t> captures[] = {{"aircrack-ng/test1.pcap", 7},
                                                     {"airodump-ehn1225/80211-sample1.pcap", 13}};
  std::string missing;
  for (const auto& [path, valid_bssids] : captures) {
    const auto capture = shared_capture(path);
    if (!std::filesystem::exists(capture)) {
      if (std::getenv("CI")) FAIL() << path << " missing under CI";
      missing += " " + path;
      continue;
    }
    TempDir dir;
    std::filesystem::copy_file(capture, dir / "capture.pcap");
    JobQueue queue;
    auto previous = Logger::set_sink([](auto, auto) {});
    process_file(0, &queue, (dir / "capture.pcap").string(), Options{});
    Logger::set_sink(previous);
    ASSERT_EQ(queue.try_get().value_or(""), "0 ::: done | ") << path;
    const auto book = read_workbook(dir / "capture.pcap.xlsx");
    expect_links_land(book);

    size_t listed = 0;
    for (const auto& line : book.starting_with("link Contents!B")) {
      if (line.find("'BSSID-") == std::string::npos) continue;
      ++listed;
      const std::string sheet = line.substr(line.find("'BSSID-") + 1, 23);
      EXPECT_EQ(book.cell(sheet + "!A2").rfind("s \"BSSID: ", 0), 0u) << sheet;
      EXPECT_NE(book.cell(sheet + "!B4"), "<blank>") << sheet;
    }
    size_t sheets = 0;
    bool radio_after_bssid = false;
    for (const auto& name : bss_sheets(book)) {
      if (name.rfind("BSSID-", 0) == 0) ++sheets;
      if (name.rfind("AP_Radio-", 0) == 0 && sheets > 0) radio_after_bssid = true;
    }
    EXPECT_EQ(listed, valid_bssids) << path;
    EXPECT_EQ(sheets, listed) << path;
    EXPECT_FALSE(radio_after_bssid) << path;
  }
  if (!missing.empty()) GTEST_SKIP() << "not available (../shared/captures absent):" << missing;
}

}  // namespace
