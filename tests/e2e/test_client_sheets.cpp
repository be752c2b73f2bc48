// The client sheets as openpyxl, an independent reader, finds them: identity,
// probed SSIDs, counters, the timeline with its folded groups (outline level,
// hidden and collapsed rows), severity colours, capabilities per SSID, the
// charts over the hidden "data-" and "tid-" sheets, the summary text box,
// widths and links. Records are set by hand where the layout is the point; a
// crafted capture and two real ones check the road from frames to sheet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/processing_job.h"
#include "e2e/workbook_facts.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "report/xls_export.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

std::string text(const std::string& value) { return "s \"" + value + "\""; }
std::string number(long long value) { return "n " + std::to_string(value); }
// A date-time cell as openpyxl reads it (a number in a date format).
std::string date(const std::string& iso) { return "d \"" + iso + "\""; }

// Every link to a "Client-" sheet or to "Contents" lands on A1 of a sheet
// the workbook has; every client sheet links back from F1, and is followed
// by its hidden "data-" and "tid-" sheets.
void expect_client_links_land(const WorkbookFacts& book) {
  const auto names = book.sheet_names();
  for (const auto& line : book.starting_with("link ")) {
    const size_t quote = line.find(" '");
    if (quote == std::string::npos) continue;
    const std::string target = line.substr(quote + 2);
    if (target.rfind("Client-", 0) != 0 && target.rfind("Contents", 0) != 0) continue;
    const size_t end = target.find("'!");
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(target.substr(end), "'!A1") << line;
    EXPECT_TRUE(names.count(target.substr(0, end))) << "link to a missing sheet: " << line;
  }
  const auto sheets = book.sheets();
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].rfind("Client-", 0) != 0) continue;
    const std::string name = sheets[i].substr(0, sheets[i].rfind(' '));
    const std::string mac = name.substr(7);
    EXPECT_TRUE(book.has("link " + name + "!F1 'Contents'!A1")) << name;
    ASSERT_LT(i + 2, sheets.size()) << name;
    EXPECT_EQ(sheets[i], name + " visible");
    EXPECT_EQ(sheets[i + 1], "data-" + mac + " hidden");
    EXPECT_EQ(sheets[i + 2], "tid-" + mac + " hidden");
  }
}

// Records set by hand on an engine that read no capture.
class HandMadeClients : public ::testing::Test {
 public:
  HandMadeClients() : engine(Options{}) {}

  Client& client(const char* text) { return engine.context().get_or_create_client(mac(text)); }

  // An event of the client at frame `frame`, second 1000 + frame.
  Event& add(Client& c, Client_Events_ID id, int64_t frame, std::string info = {}, bool hide = false) {
    engine.context().frame.number = frame;
    engine.context().frame.time = 1000.0 + static_cast<double>(frame);
    c.add_event(id, std::move(info));
    c.events.back().set_hide(hide);
    return c.events.back();
  }

  WorkbookFacts write(bool debug = false, bool verbose = false, bool filter_probing = false) {
    auto previous = Logger::set_sink([](auto, auto) {});
    xls_export(engine, (dir / "hand.xlsx").string(), debug, verbose, nullptr, filter_probing);
    Logger::set_sink(previous);
    return read_workbook(dir / "hand.xlsx");
  }

  TempDir dir;
  WirelessCompanion engine;
};

// A client with everything a sheet shows: two probed SSIDs, counters, a
// timeline with a folded run of four action frames under their summary row,
// capabilities for two SSIDs (one request without an SSID element), signal
// and rate histograms and a signal series with a second without rate.
void fill_busy_client(HandMadeClients& t, Client& c) {
  c.report = "Total messages: Errors: 1\nSlow join";
  c.ssid_probed.emplace("home", SSID("home"));
  c.ssid_probed.at("home").times = 3;
  c.ssid_probed.at("home").responses = 1;
  c.ssid_probed.emplace("123", SSID("123"));
  c.auth_tx_count = 1;
  c.auth_rx_count = 2;
  c.assoc_tx_count = 3;
  c.assoc_rx_count = 4;
  c.reassoc_tx_count = 5;
  c.reassoc_rx_count = 6;
  c.stats_data_from_client = 70;
  c.stats_data_to_client = 80;
  c.stats_data_retrans_from_client = 9;
  c.stats_data_retrans_to_client = 10;
  c.multi_retry[RetryKey::qos(0, 1)] = 2;
  c.multi_retry[RetryKey::null_frames()] = 3;
  c.capabilities["home"] = std::vector<Capability>{{"802.11k", std::string("Supported"), "dot11k", int64_t{1}},
                            {"", std::string("kept out"), "hidden", int64_t{0}},
                            {"Max Power", int64_t{20}, "max_power", int64_t{20}}};
  c.capabilities[""] = std::vector<Capability>{{"802.11n", std::string("Supported"), "dot11n", int64_t{1}}};
  for (double level : {-60.0, -60.0, -55.0}) update(c.rssi_tx_spreadbin, level);
  for (double rate : {6.0, 54.0}) update(c.data_rx_spreadbin, rate);
  c.tid_to_count = {1, 0, 0, 0, 0, 0, 7, 0};
  c.tid_from_count = {2, 0, 0, 0, 0, 5, 0, 0};
  c.rssi_series = {{1000, -60.0}, {1001, -58.0}, {1002, -57.0}};
  c.rate_series = {{1000, 24.0}, {1002, 54.0}};
  t.add(c, Client_Events_ID::auth_req, 10);
  for (int64_t frame = 11; frame <= 14; ++frame) t.add(c, Client_Events_ID::action_from, frame, "", true);
  t.add(c, Client_Events_ID::action_from, 14, "Consecutive action frames:4");
  t.add(c, Client_Events_ID::psk_auth_error, 15, "");
}

const std::string busy = "Client-00-aa-bb-cc-dd-01";
const std::string quiet = "Client-00-aa-bb-cc-dd-02";

TEST_F(HandMadeClients, SheetLayoutTimelineCapabilitiesAndCharts) {
  Client& c = client("00:aa:bb:cc:dd:01");
  fill_busy_client(*this, c);
  // Five frames received and nothing else: a sheet, but no contents row.
  client("00:aa:bb:cc:dd:02").stats_data_to_client = 5;
  const auto book = write();

  const std::string arrow_from = "\"\\u1406\\u1406\\u1406\\u1406\\u1406\\u1406\"";
  const std::pair<std::string, std::string> cells[] = {
      {busy + "!F1", text("Back to Content Tab")},
      {busy + "!A2", text("Client:     ")},
      {busy + "!B2", text("00:aa:bb:cc:dd:01")},
      {busy + "!B4", text("Manufacturer:")},
      {busy + "!C4", text("Unknown")},
      {busy + "!F4", text("Summary Report")},
      {busy + "!B5", text("State: ")},
      // Probed SSIDs: count, header, one row each (a name of digits stays text).
      {busy + "!B8", text("SSIDs probed")},
      {busy + "!C8", number(2)},
      {busy + "!B9", text("Name")},
      {busy + "!D9", text("Responses")},
      {busy + "!B10", text("home")},
      {busy + "!C10", number(3)},
      {busy + "!D10", number(1)},
      {busy + "!B11", text("123")},
      {busy + "!C11", number(1)},
      {busy + "!B12", "<blank>"},
      // Counters: sent in C, received in D.
      {busy + "!B13", text("Frame Stats: ")},
      {busy + "!C14", text("TX ")},
      {busy + "!D14", text("RX ")},
      {busy + "!B15", text("Dot11 Auth Requests")},
      {busy + "!C15", number(1)},
      {busy + "!D15", number(2)},
      {busy + "!C16", number(3)},
      {busy + "!D16", number(4)},
      {busy + "!B17", text("Reassociation Requests: ")},
      {busy + "!C17", number(5)},
      {busy + "!D17", number(6)},
      {busy + "!C18", number(70)},
      {busy + "!D18", number(80)},
      {busy + "!B19", text("Retries: ")},
      {busy + "!C19", number(9)},
      {busy + "!D19", number(10)},
      {busy + "!B20", text("Multi-retry events: ")},
      {busy + "!C20", number(2)},
      {busy + "!D20", "<blank>"},
      // The timeline.
      {busy + "!B22", text("Event Flow: ")},
      {busy + "!B23", text("Direction")},
      {busy + "!E23", text("BSSID")},
      {busy + "!H23", text("Info")},
      {busy + "!B24", "s " + arrow_from},
      {busy + "!C24", text("Auth request")},
      {busy + "!D24", text("Info")},
      {busy + "!E24", "<blank>"},  // no BSSID in the frame context
      {busy + "!F24", number(10)},
      {busy + "!G24", text("Thu, 01 Jan 1970 00:16:50.000000  ")},
      {busy + "!C25", text("Action frame from client")},
      {busy + "!F25", number(11)},
      // An empty info shows the catalogue's action text.
      {busy + "!H25", text("Client sent protected action frame.")},
      {busy + "!F28", number(14)},
      {busy + "!C29", text("Action frame from client")},
      {busy + "!H29", text("Consecutive action frames:4")},
      {busy + "!C30", text("PSK validation error")},
      {busy + "!D30", text("Error")},
      {busy + "!B31", "<blank>"},
      // Capabilities: the SSID on the row of its first shown record; records
      // without a name are left out; an absent SSID is an empty cell.
      {busy + "!B33", text("Client Capabilities: ")},
      {busy + "!B34", text("SSID")},
      {busy + "!C34", text("Capability")},
      {busy + "!D34", text("State")},
      {busy + "!B35", text("home")},
      {busy + "!C35", text("802.11k")},
      {busy + "!D35", text("Supported")},
      {busy + "!B36", "<blank>"},
      {busy + "!C36", text("Max Power")},
      {busy + "!D36", number(20)},
      {busy + "!B37", "<blank>"},
      {busy + "!C37", text("802.11n")},
      {busy + "!C38", "<blank>"},
      // Chart data: blocks filled only where a histogram has values.
      {"data-00-aa-bb-cc-dd-01!B1", text("Frames TX power levels")},
      {"data-00-aa-bb-cc-dd-01!B2", number(-60)},
      {"data-00-aa-bb-cc-dd-01!C2", number(-55)},
      {"data-00-aa-bb-cc-dd-01!B3", number(2)},
      {"data-00-aa-bb-cc-dd-01!C3", number(1)},
      {"data-00-aa-bb-cc-dd-01!B7", "<blank>"},
      {"data-00-aa-bb-cc-dd-01!B13", "<blank>"},
      {"data-00-aa-bb-cc-dd-01!B19", text("Frames RX rates")},
      {"data-00-aa-bb-cc-dd-01!C20", number(54)},
      {"data-00-aa-bb-cc-dd-01!B23", text("Frames RX rates")},
      // Signal and rate per second; the second without rate keeps its column.
      {"data-00-aa-bb-cc-dd-01!B24", date("1970-01-01T00:16:40")},
      {"data-00-aa-bb-cc-dd-01!C24", date("1970-01-01T00:16:41")},
      {"data-00-aa-bb-cc-dd-01!D24", date("1970-01-01T00:16:42")},
      {"data-00-aa-bb-cc-dd-01!C25", number(-58)},
      {"data-00-aa-bb-cc-dd-01!B26", number(24)},
      {"data-00-aa-bb-cc-dd-01!C26", "<blank>"},
      {"data-00-aa-bb-cc-dd-01!D26", number(54)},
      {"tid-00-aa-bb-cc-dd-01!B1", text("Frames per QoS TID counts")},
      {"tid-00-aa-bb-cc-dd-01!B2", number(0)},
      {"tid-00-aa-bb-cc-dd-01!I2", number(7)},
      {"tid-00-aa-bb-cc-dd-01!H3", number(7)},
      {"tid-00-aa-bb-cc-dd-01!G4", number(5)},
      // The quiet client: no probes, no events.
      {quiet + "!C4", text("Unknown")},
      {quiet + "!F4", "<blank>"},
      {quiet + "!B8", text("No TX probes seen ")},
      {quiet + "!B9", text("Frame Stats: ")},
      {quiet + "!D14", number(5)},
      {quiet + "!B18", text("No Events Registered ")},
      {quiet + "!B19", "<blank>"},
      {"data-00-aa-bb-cc-dd-02!B1", "<blank>"},
  };
  for (const auto& [ref, value] : cells) EXPECT_EQ(book.cell(ref), value) << ref;

  // The folded run: four hidden rows at level 1, the summary row collapsed.
  EXPECT_EQ(book.starting_with("row " + busy + " "),
            (std::vector<std::string>{"row " + busy + " 25 level=1 hidden=1 collapsed=0",
                                      "row " + busy + " 26 level=1 hidden=1 collapsed=0",
                                      "row " + busy + " 27 level=1 hidden=1 collapsed=0",
                                      "row " + busy + " 28 level=1 hidden=1 collapsed=0",
                                      "row " + busy + " 29 level=0 hidden=0 collapsed=1"}));
  for (const char* severity : {"Failure", "Error", "Warning"})
    EXPECT_TRUE(book.has("cf " + busy + " D1:D30 cellIs equal \"" + severity + "\"")) << severity;
  EXPECT_TRUE(book.starting_with("cf " + quiet).empty());
  EXPECT_TRUE(book.starting_with("row " + quiet).empty());

  // Charts: two pairs, the TID chart and the time chart, 15 rows apart.
  const std::string data = "'data-00-aa-bb-cc-dd-01'!", tid = "'tid-00-aa-bb-cc-dd-01'!";
  EXPECT_EQ(book.starting_with("chart " + busy),
            (std::vector<std::string>{"chart " + busy + " B40 barChart valaxes=1 series=1",
                                      "chart " + busy + " G40 barChart valaxes=1 series=1",
                                      "chart " + busy + " B55 barChart valaxes=1 series=1",
                                      "chart " + busy + " G55 barChart valaxes=1 series=1",
                                      "chart " + busy + " B70 barChart valaxes=1 series=2",
                                      "chart " + busy + " B85 scatterChart+scatterChart valaxes=4 series=2"}));
  const std::vector<std::string> series = {
      "chart-series " + busy + " B40 0 " + data + "$B$2:$C$2 " + data + "$B$3:$C$3",
      "chart-series " + busy + " G40 0 " + data + "$B$8 " + data + "$B$9",
      "chart-series " + busy + " B55 0 " + data + "$B$14 " + data + "$B$15",
      "chart-series " + busy + " G55 0 " + data + "$B$20:$C$20 " + data + "$B$21:$C$21",
      "chart-series " + busy + " B70 0 " + tid + "$B$2:$I$2 " + tid + "$B$3:$I$3",
      "chart-series " + busy + " B70 1 " + tid + "$B$2:$I$2 " + tid + "$B$4:$I$4",
      "chart-series " + busy + " B85 0 " + data + "$B$24:$D$24 " + data + "$B$25:$D$25",
      "chart-series " + busy + " B85 1 " + data + "$B$24:$D$24 " + data + "$B$26:$D$26",
  };
  for (const auto& line : series) EXPECT_TRUE(book.has(line)) << line;
  const std::vector<std::string> titles = {
      "chart-titles " + busy + " B40 \"TX Data frame power levels\" \"Power distribution\" legend=0",
      "chart-titles " + busy + " G40 \"No RX frame power information available\" null legend=1",
      "chart-titles " + busy + " B55 \"No TX frame rate information available\" null legend=1",
      "chart-titles " + busy + " G55 \"RX Data rates distribution\" \"Rates distribution\" legend=0",
      "chart-titles " + busy + " B70 \"QoS TID\" \"Frame count distribution\" legend=1",
      "chart-titles " + busy + " B85 \"Rates vs SNR over time\" null legend=0",
      // Time on a value axis: seconds stand as far apart as they are, the
      // rate against the axis on the right.
      "chart-axis " + busy + " B85 valAx pos=b deleted=0 title=null numfmt=\"hh:mm:ss\"",
      "chart-axis " + busy + " B85 valAx pos=r deleted=0 title=\"Rate\" numfmt=\"General\"",
      "chart-series-axis " + busy + " B85 0 scatterChart primary",
      "chart-series-axis " + busy + " B85 1 scatterChart secondary",
      "chart-series-name " + busy + " B70 0 \"RX Client\"",
      "chart-series-name " + busy + " B70 1 \"TX Client\"",
  };
  for (const auto& line : titles) EXPECT_TRUE(book.has(line)) << line;
  // No signal at all: four no-information charts and the TID chart.
  EXPECT_EQ(book.starting_with("chart " + quiet).size(), 5u);
  EXPECT_EQ(book.starting_with("chart-titles " + quiet + " B50 \"QoS TID\"").size(), 1u);

  // The summary box at F5 on every sheet, twice the default width, empty
  // when there is no report.
  EXPECT_EQ(book.starting_with("textbox " + busy + " F5 ").size(), 1u);
  EXPECT_NE(book.starting_with("textbox " + busy + " F5 ").at(0).find(
                " " + std::to_string(2 * 192 * 9525) + " 1143000 \"Total messages: Errors: 1\\nSlow join\""),
            std::string::npos);
  EXPECT_EQ(book.starting_with("textbox " + quiet + " F5 ").size(), 1u);

  // Widths: B from row 1, C and E from the width start row (row 21), F and G
  // from row 1, each at least as wide as its labels in their bold or larger
  // fonts; D widened by its bold header, H keeps the default ("Info" fits).
  const std::pair<std::string, std::string> widths[] = {
      {"width " + busy + " A ", "20"},  // "Client:     " in the 20-point title font
      {"width " + busy + " B ", "27"},  // "Reassociation Requests: " in bold
      {"width " + busy + " C ", "24"},  // "Action frame from client"
      {"width " + busy + " D ", "11"},  // "Responses" in bold
      {"width " + busy + " E ", "7"},   // "BSSID" in bold
      {"width " + busy + " F ", "19"},  // "Back to Content Tab"
      {"width " + busy + " G ", "34"},  // the event time
  };
  for (const auto& [prefix, width] : widths)
    EXPECT_EQ(book.starting_with(prefix), std::vector<std::string>{prefix + width}) << prefix;
  EXPECT_TRUE(book.starting_with("width " + busy + " H ").empty());

  // Contents: the busy client is listed; the quiet one only counted.
  EXPECT_TRUE(book.has("link Contents!H16 '" + busy + "'!A1"));
  EXPECT_EQ(book.cell("Contents!H17"), text("Filtered Clients:"));
  EXPECT_EQ(book.cell("Contents!I17"), number(1));
  expect_client_links_land(book);
}

// -v keeps the groups but opens them; the rows stay at their outline level.
TEST_F(HandMadeClients, VerboseOpensTheFoldedGroups) {
  fill_busy_client(*this, client("00:aa:bb:cc:dd:01"));
  const auto book = write(false, true);
  std::vector<std::string> expected;
  for (int row = 25; row <= 28; ++row)
    expected.push_back("row " + busy + " " + std::to_string(row) + " level=1 hidden=0 collapsed=0");
  EXPECT_EQ(book.starting_with("row " + busy + " "), expected);
  EXPECT_EQ(book.cell(busy + "!C29"), text("Action frame from client"));
}

// Which clients get a sheet, by the counts of the wider test and the -fc and
// probing filters; the contents list links only clients that have one.
TEST_F(HandMadeClients, ReportedClientsFollowFrameCountAndProbingFilter) {
  struct Case {
    const char* mac;
    int probes, data_from, data_to, events;
    bool probing_only;
  };
  const Case clients[] = {
      {"02:00:00:00:00:01", 0, 0, 0, 0, false},  // nothing
      {"02:00:00:00:00:02", 0, 2, 2, 2, false},  // two of each
      {"02:00:00:00:00:03", 0, 0, 3, 0, false},  // three received
      {"02:00:00:00:00:04", 3, 0, 0, 0, false},  // three sent
      {"02:00:00:00:00:05", 0, 0, 0, 3, false},  // three events
      {"02:00:00:00:00:06", 9, 0, 0, 9, true},   // a busy prober
      {"02:00:00:00:00:07", 0, 9, 9, 0, false},  // nine each way
  };
  for (const Case& c : clients) {
    Client& record = client(c.mac);
    record.probe_count = c.probes;
    record.stats_data_from_client = static_cast<uint64_t>(c.data_from);
    record.stats_data_to_client = static_cast<uint64_t>(c.data_to);
    for (int i = 0; i < c.events; ++i) add(record, Client_Events_ID::info, i + 1);
    record.highest_state = c.probing_only ? client_state_probing : client_state_associated;
  }
  struct Run {
    int frame_count;
    bool filter_probing;
    std::string sheets;  // last digits of the clients with a sheet
  };
  const Run runs[] = {{3, false, "34567"}, {3, true, "3457"}, {10, false, ""}, {1, false, "234567"},
                      {0, false, "1234567"}, {2, true, "23457"}};
  for (const Run& run : runs) {
    engine.context().options.frame_count = run.frame_count;
    const auto book = write(false, false, run.filter_probing);
    std::string sheets;
    for (const auto& name : book.sheet_names())
      if (name.rfind("Client-", 0) == 0) sheets += name.back();
    EXPECT_EQ(sheets, run.sheets) << "-fc " << run.frame_count << " filter " << run.filter_probing;
    expect_client_links_land(book);
  }
}

// Sheet names of every kind of address stay within 31 characters, hold no
// forbidden character, and the contents links find them.
TEST_F(HandMadeClients, SheetNamesAreValidForEveryAddress) {
  const char* addresses[] = {"00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff", "01:00:5e:7f:ff:fa", "da:a1:19:00:00:01",
                             "AB:CD:EF:01:23:45"};
  for (const char* address : addresses) {
    Client& c = client(address);
    for (int i = 0; i < 3; ++i) add(c, Client_Events_ID::info, i + 1, "seen");
  }
  const auto book = write();
  size_t client_sheets = 0;
  for (const auto& name : book.sheet_names()) {
    EXPECT_LE(name.size(), 31u) << name;
    EXPECT_EQ(name.find_first_of("[]:*?/\\"), std::string::npos) << name;
    if (name.rfind("Client-", 0) == 0) ++client_sheets;
  }
  EXPECT_EQ(client_sheets, std::size(addresses));
  EXPECT_TRUE(book.sheet_names().count("Client-ab-cd-ef-01-23-45"));
  EXPECT_EQ(book.starting_with("link Contents!H").size(), std::size(addresses));
  expect_client_links_land(book);
}

// A client with 100,000 events: written, and openpyxl still opens it with
// its groups in place.
TEST_F(HandMadeClients, HundredThousandEventsAreWrittenAndReadable) {
  Client& c = client("00:aa:bb:cc:dd:01");
  constexpr int64_t events = 100000;
  for (int64_t frame = 1; frame <= events; ++frame) {
    // Runs of four hidden probe requests under their summary row.
    const bool summary = frame % 5 == 0;
    add(c, Client_Events_ID::probing, frame, summary ? "Consecutive requests:4" : "SSID:home", !summary);
  }
  bool ok = false;
  const auto book = [&] {
    auto previous = Logger::set_sink([](auto, auto) {});
    const auto start = std::chrono::steady_clock::now();
    xls_export(engine, (dir / "large.xlsx").string());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Logger::set_sink(previous);
    std::cout << "[   INFO   ] 100,000 events written in " << took.count() << " s, "
              << std::filesystem::file_size(dir / "large.xlsx") << " bytes\n";
    return read_workbook(dir / "large.xlsx", &ok);
  }();
  ASSERT_TRUE(ok);
  // Timeline rows from 19 (no probed SSIDs above) to 100,018.
  EXPECT_EQ(book.cell(busy + "!B18"), text("Event Flow: "));
  EXPECT_EQ(book.cell(busy + "!F20"), number(1));
  EXPECT_EQ(book.cell(busy + "!F100019"), number(events));
  EXPECT_EQ(book.cell(busy + "!H100019"), text("Consecutive requests:4"));
  EXPECT_EQ(book.starting_with("row " + busy + " ").size(), static_cast<size_t>(events));
  EXPECT_TRUE(book.has("row " + busy + " 100018 level=1 hidden=1 collapsed=0"));
  EXPECT_TRUE(book.has("row " + busy + " 100019 level=0 hidden=0 collapsed=1"));
  EXPECT_TRUE(book.has("cf " + busy + " D1:D100019 cellIs equal \"Error\""));
  EXPECT_EQ(book.starting_with("chart " + busy).size(), 5u);
}

// Many BSSIDs and clients beside them: every reported client has its whole
// sheet, charts and data sheets included, and nothing is said about room
// (the package takes any number of parts; see test_many_clients for more
// than 65,535 of them).
TEST_F(HandMadeClients, EveryClientHasItsChartsBesideManyBssids) {
  for (int i = 0; i < 8200; ++i)
    engine.context().get_or_create_bssid(MacAddress{{0x0a, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)}});
  constexpr int clients = 120;
  for (int i = 0; i < clients; ++i) {
    Client& c = engine.context().get_or_create_client(MacAddress{{0x02, 0, 0, 0, 0, uint8_t(i)}});
    for (int e = 0; e < 3; ++e) add(c, Client_Events_ID::info, e + 1, "seen");
  }
  bool ok = false;
  std::vector<std::string> lines;
  auto previous = Logger::set_sink([&lines](auto, auto text) { lines.emplace_back(text); });
  xls_export(engine, (dir / "parts.xlsx").string());
  Logger::set_sink(previous);
  const auto book = read_workbook(dir / "parts.xlsx", &ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < clients; ++i) {
    const std::string name = xlsx::sheet_name("Client-", MacAddress{{0x02, 0, 0, 0, 0, uint8_t(i)}}.to_string());
    ASSERT_TRUE(book.sheet_names().count(name)) << name;
    EXPECT_EQ(book.cell(name + "!C20"), text("General Info")) << name;
    EXPECT_EQ(book.starting_with("chart " + name + " ").size(), 5u) << name;
    EXPECT_EQ(book.sheet_names().count("data-" + name.substr(7)), 1u) << name;
    EXPECT_EQ(book.starting_with("textbox " + name + " ").size(), 1u) << name;
  }
  EXPECT_EQ(book.starting_with("link Contents!H").size(), static_cast<size_t>(clients));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("room"))));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("too many"))));
}

// ---- from frames -------------------------------------------------------------------------

constexpr uint32_t linktype_radiotap = 127;
const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress station = mac("00:aa:bb:cc:dd:01");

Bytes lab_elements(const std::string& ssid = "lab") {
  return concat({ssid_element(ssid), element(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24}), element(3, {6}),
                 rsn_element({})});
}

// An open-system join to a PSK network, then QoS data both ways with signal
// levels and rates: beacon, probe request and response, authentication,
// association (the request carries SSID, rates and RSN), data.
std::vector<PcapRecord> join_capture(const std::string& ssid = "lab") {
  std::vector<PcapRecord> out;
  const RadioInfo radio{.rate = 108, .frequency = 2437, .signal_dbm = -50};
  auto at = [&](double t, Bytes frame, RadioInfo info) { out.push_back({t, radiotap(frame, info)}); };
  at(100.0, management_frame(8, broadcast, ap, ap, beacon_body(100, lab_elements(ssid)), 0, 1), radio);
  at(100.1, management_frame(4, broadcast, station, broadcast, concat({ssid_element(ssid), element(1, {0x82, 0x84})}),
                             0, 1),
     radio);
  at(100.11, management_frame(5, station, ap, ap, beacon_body(100, lab_elements(ssid)), 0, 2), radio);
  at(100.2, auth_frame(ap, station, ap, 2), radio);
  at(100.21, auth_frame(station, ap, ap, 3, 0, 0, 2, 0), radio);
  Bytes assoc_body{0x11, 0x04, 0x0a, 0x00};
  assoc_body = concat({assoc_body, lab_elements(ssid)});
  at(100.3, management_frame(0, ap, station, ap, assoc_body, 0, 3), radio);
  at(100.31, management_frame(1, station, ap, ap, assoc_response_body(0, 1), 0, 4), radio);
  for (int i = 0; i < 6; ++i) {
    Dot11Header up;
    up.type = 2;
    up.subtype = 8;
    up.flags = 0x41;  // ToDS, protected
    up.addr1 = ap;
    up.addr2 = station;
    up.addr3 = mac("00:11:22:33:44:99");
    up.sequence = static_cast<uint16_t>(10 + i);
    up.qos = 0;
    Bytes ccmp{static_cast<uint8_t>(i + 1), 0, 0, 0x20, 0, 0, 0, 0};
    at(101.0 + i, dot11_frame(up, concat({ccmp, Bytes(24, 0xab)})),
       {.rate = static_cast<uint8_t>(i % 2 ? 48 : 108), .frequency = 2437, .signal_dbm = static_cast<int8_t>(-50 - i)});
    Dot11Header down = up;
    down.flags = 0x42;  // FromDS, protected
    down.addr1 = station;
    down.addr2 = ap;
    down.addr3 = mac("00:11:22:33:44:99");
    down.qos = 6;
    at(101.5 + i, dot11_frame(down, concat({ccmp, Bytes(24, 0xcd)})), {.rate = 108, .frequency = 2437, .signal_dbm = -45});
  }
  return out;
}

// The workbook the job writes for the join capture to a network named `ssid`.
WorkbookFacts join_workbook(const TempDir& dir, const std::string& ssid = "lab") {
  write_pcap(dir / "capture.pcap", linktype_radiotap, join_capture(ssid));
  JobQueue queue;
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, &queue, (dir / "capture.pcap").string(), Options{});
  Logger::set_sink(previous);
  EXPECT_EQ(queue.try_get().value_or("<no message>"), "0 ::: done | ");
  return read_workbook(dir / "capture.pcap.xlsx");
}

TEST(ClientSheetsFromFrames, JoinCaptureGivesACompleteSheet) {
  TempDir dir;
  const auto book = join_workbook(dir);
  expect_client_links_land(book);
  ASSERT_TRUE(book.sheet_names().count(busy));

  // One probed SSID, answered once: the counters start on row 14.
  const std::pair<std::string, std::string> cells[] = {
      {busy + "!B2", text("00:aa:bb:cc:dd:01")},
      {busy + "!C8", number(1)},
      {busy + "!B10", text("lab")},
      {busy + "!C10", number(1)},
      {busy + "!D10", number(1)},
      {busy + "!C14", number(1)},  // authentication requests sent
      {busy + "!D14", number(1)},
      {busy + "!C15", number(1)},  // association requests sent
      {busy + "!C17", number(6)},  // data frames sent
      {busy + "!D17", number(6)},  // and received
      {busy + "!B21", text("Event Flow: ")},
  };
  for (const auto& [ref, value] : cells) EXPECT_EQ(book.cell(ref), value) << ref;

  // The timeline names the join's steps with their BSSID and frame number.
  constexpr int first_event = 23;
  std::vector<std::string> kinds;
  for (int row = first_event; book.cell(busy + "!C" + std::to_string(row)) != "<blank>"; ++row)
    kinds.push_back(book.cell(busy + "!C" + std::to_string(row)));
  for (const char* step : {"Probe request", "Auth request", "Assoc request", "Assoc resp-success"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), text(step)), kinds.end()) << step;
  for (int row = first_event; row < first_event + static_cast<int>(kinds.size()); ++row) {
    const std::string frame = book.cell(busy + "!F" + std::to_string(row));
    EXPECT_TRUE(frame.rfind("n ", 0) == 0) << row << " " << frame;
  }
  const auto auth = std::find(kinds.begin(), kinds.end(), text("Auth request"));
  ASSERT_NE(auth, kinds.end());
  const std::string auth_row = std::to_string(first_event + (auth - kinds.begin()));
  EXPECT_EQ(book.cell(busy + "!E" + auth_row), text("00:11:22:33:44:51"));
  EXPECT_EQ(book.cell(busy + "!F" + auth_row), number(4));

  // The association request's capabilities, under its SSID.
  const auto heading = std::find_if(book.lines.begin(), book.lines.end(), [](const std::string& l) {
    return l.rfind("cell " + busy + "!B", 0) == 0 && l.find("\"Client Capabilities: \"") != std::string::npos;
  });
  ASSERT_NE(heading, book.lines.end());
  const int caps_row = std::stoi(heading->substr(heading->find("!B") + 2));
  EXPECT_EQ(book.cell(busy + "!B" + std::to_string(caps_row + 2)), text("lab"));
  EXPECT_NE(book.cell(busy + "!C" + std::to_string(caps_row + 2)), "<blank>");

  // Signal and rate histograms of both directions and the time chart.
  const auto charts = book.starting_with("chart " + busy);
  ASSERT_EQ(charts.size(), 6u);
  EXPECT_NE(charts[5].find("scatterChart+scatterChart valaxes=4 series=2"), std::string::npos) << charts[5];
  EXPECT_EQ(book.cell("data-00-aa-bb-cc-dd-01!B1"), text("Frames TX power levels"));
  EXPECT_EQ(book.cell("data-00-aa-bb-cc-dd-01!B2"), number(-55));
  EXPECT_EQ(book.cell("data-00-aa-bb-cc-dd-01!G2"), number(-50));
  EXPECT_EQ(book.cell("data-00-aa-bb-cc-dd-01!B23"), text("Frames RX rates"));
  // Row 3 counts frames to the client per TID (all TID 6), row 4 frames from it (TID 0).
  EXPECT_EQ(book.cell("tid-00-aa-bb-cc-dd-01!B3"), number(0));
  EXPECT_EQ(book.cell("tid-00-aa-bb-cc-dd-01!H3"), number(6));
  EXPECT_EQ(book.cell("tid-00-aa-bb-cc-dd-01!B4"), number(6));
}

// A network named by digits keeps its name as written wherever the workbook
// shows it: as a number, "0070" would read 70 and "1e3" 1000. Numbers stay
// numbers beside them.
TEST(ClientSheetsFromFrames, NamesThatLookLikeNumbersStayText) {
  for (const char* name : {"0070", "1e3", "12.50"}) {
    const std::string ssid = name;
    SCOPED_TRACE(ssid);
    TempDir dir;
    const auto book = join_workbook(dir, ssid);

    std::set<std::string> named;  // the cells that hold the name
    for (const auto& [ref, value] : book.cells)
      if (value == text(ssid)) named.insert(ref);
    // The probed SSID, the capabilities' SSID, the BSSID sheet's SSID.
    EXPECT_TRUE(named.count(busy + "!B10")) << ::testing::PrintToString(named);
    EXPECT_EQ(std::count_if(named.begin(), named.end(), [](const std::string& ref) { return ref.starts_with(busy); }),
              2)
        << ::testing::PrintToString(named);
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [](const std::string& ref) { return ref.starts_with("BSSID-"); }))
        << ::testing::PrintToString(named);
    EXPECT_EQ(book.cell("Contents!C4"), text(std::string(_version)));
    EXPECT_EQ(book.cell(busy + "!C17"), number(6));  // data frames sent
  }
}

// ---- real captures -----------------------------------------------------------------------

std::optional<WorkbookFacts> real_capture(const std::string& path, const TempDir& dir) {
  const auto capture = shared_capture(path);
  if (!std::filesystem::exists(capture)) {
    if (std::getenv("CI")) ADD_FAILURE() << path << " missing under CI";
    return std::nullopt;
  }
  const auto copy = dir / capture.filename().string();
  std::filesystem::copy_file(capture, copy);
  JobQueue queue;
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, &queue, copy.string(), Options{});
  Logger::set_sink(previous);
  EXPECT_EQ(queue.try_get().value_or(""), "0 ::: done | ") << path;
  return read_workbook(copy.string() + ".xlsx");
}

std::vector<std::string> column(const WorkbookFacts& book, const std::string& sheet, char col, int from) {
  std::vector<std::string> out;
  for (int row = from; book.cell(sheet + "!" + col + std::to_string(row)) != "<blank>" ||
                       book.cell(sheet + "!C" + std::to_string(row)) != "<blank>";
       ++row)
    out.push_back(book.cell(sheet + "!" + col + std::to_string(row)));
  return out;
}

TEST(ClientSheetsRealCaptures, CompletedHandshake) {
  TempDir dir;
  const auto book = real_capture("wireshark-wiki/wpa-Induction.pcap", dir);
  if (!book) GTEST_SKIP() << "the shared capture is not available (../shared/captures absent)";
  expect_client_links_land(*book);
  const std::string sheet = "Client-00-0d-93-82-36-3a";
  ASSERT_TRUE(book->sheet_names().count(sheet));
  EXPECT_EQ(book->cell(sheet + "!C4"), text("Apple"));
  // The verdict heads the sheet (authentication at frame 78, data both ways
  // from frame 102), the frames the capture missed under the state.
  EXPECT_EQ(book->cell(sheet + "!B3"), text("Verdict:"));
  EXPECT_EQ(book->cell(sheet + "!C3"), text("joined (joined, confidence high): Joined in 203.0 ms"));
  EXPECT_EQ(book->cell(sheet + "!B6"), text("Capture missed:"));
  EXPECT_TRUE(book->cell(sheet + "!C6").find("of the client's data frames") != std::string::npos)
      << book->cell(sheet + "!C6");
  const auto kinds = column(*book, sheet, 'C', 24);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), text("EAPoL 4-way Complete")), kinds.end());
  // Probe exchanges are folded: some rows are hidden under collapsed ones.
  EXPECT_FALSE(book->starting_with("row " + sheet + " ").empty());
  EXPECT_TRUE(std::any_of(book->lines.begin(), book->lines.end(), [&](const std::string& l) {
    return l.rfind("row " + sheet + " ", 0) == 0 && l.ends_with("collapsed=1");
  }));
}

TEST(ClientSheetsRealCaptures, FailedJoin) {
  TempDir dir;
  const auto book = real_capture("chrissanders-packets/3e80211_wpaauthfail.pcapng", dir);
  if (!book) GTEST_SKIP() << "the shared capture is not available (../shared/captures absent)";
  expect_client_links_land(*book);
  // Some client sheet shows an error-severity row in its timeline.
  bool error_row = false;
  for (const auto& name : book->sheet_names()) {
    if (name.rfind("Client-", 0) != 0) continue;
    const auto severities = column(*book, name, 'D', 23);
    if (std::find(severities.begin(), severities.end(), text("Error")) != severities.end()) error_row = true;
  }
  EXPECT_TRUE(error_row);
  // The client's verdict on its sheet, and beside it on Contents.
  const std::string sheet = "Client-ac-cf-5c-78-6c-9c";
  EXPECT_TRUE(book->cell(sheet + "!C3").starts_with("s \"failed (wrong_passphrase_likely, confidence high): "))
      << book->cell(sheet + "!C3");
  bool listed = false;
  for (const auto& [ref, value] : book->cells)
    listed = listed || (ref.starts_with("Contents!N") && value == text("failed: wrong_passphrase_likely"));
  EXPECT_TRUE(listed);
}

// An AP that sends its PMKID in every M1 (frames 466 to 756, each M1 a new
// replay counter; tshark: wlan.rsn.ie.pmkid): counted once per message, not
// per retransmission, under the client's head.
TEST(ClientSheetsRealCaptures, PmkidsOfM1) {
  TempDir dir;
  const auto book = real_capture("HEIGVD-SWI23-Labo3-WPA/PMKID_handshake.pcap", dir);
  if (!book) GTEST_SKIP() << "the shared capture is not available (../shared/captures absent)";
  EXPECT_EQ(book->cell("Client-e4-b2-fb-4b-c1-69!B8"), text("PMKIDs"));
  EXPECT_EQ(book->cell("Client-e4-b2-fb-4b-c1-69!C8"), text("7 in M1 (to 90:4d:4a:dd:4b:94)"));
  EXPECT_EQ(book->cell("Client-90-dd-5d-95-bc-14!C8"), text("13 in M1 (to 90:4d:4a:dd:4b:94)"));
}

}  // namespace
