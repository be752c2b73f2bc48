// The console summary of a finished engine: header, BSSID and client blocks,
// the collapsing of repeated BSSID events, the probe-response rows of client
// timelines, the thresholds, the footer and the failure line; and the -s
// switch that asks for it on the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr double t0 = 1'700'000'000.0;  // Tue, 14 Nov 2023 22:13:20 UTC; the tests run with TZ=UTC
const std::string stars(50, '*');
const std::string hyphens(100, '-');
const MacAddress ap = fixtures::mac("00:11:22:33:44:51");
const MacAddress sta = fixtures::mac("a4:5e:60:01:02:03");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An engine that read nothing, filled by hand.
// What -bc, -fc and -v set; the job's other options keep their defaults.
struct Shown {
  int beacon_count = min_beacons;
  int frame_count = min_client_frames;
  bool verbose = false;
};

class Summary {
 public:
  Summary() : engine_(Options{}, &quiet_) {
    engine_.type = file_type_radiotap;
    engine_.start_time = 100.0;
    engine_.end_time = 101.234;
    context().frame.bssid = ap;
  }

  RecordContext& context() { return engine_.context(); }
  WirelessCompanion& engine() { return engine_; }

  // A valid BSSID with `beacons` beacons.
  BSSID& bssid(const MacAddress& mac = ap, int64_t beacons = 10) {
    BSSID& b = context().get_or_create_bssid(mac);
    b.valid = true;
    b.ssid = "lab";
    b.beacon_count = beacons;
    b.channel = 6;
    return b;
  }
  Client& client(const MacAddress& mac = sta) { return context().get_or_create_client(mac); }

  // The current frame: number and time.
  void at(int64_t frame, double seconds = 0) {
    context().frame.number = static_cast<uint64_t>(frame);
    context().frame.time = t0 + seconds;
  }

  std::vector<std::string> print(Shown shown = {}) {
    Options options;
    options.beacon_count = shown.beacon_count;
    options.frame_count = shown.frame_count;
    options.verbose = shown.verbose;
    std::ostringstream out;
    engine_.print_results(out, options);
    return lines_of(out.str());
  }

 private:
  Logger quiet_{"console-summary-test", LogLevel::critical};
  WirelessCompanion engine_;
};

const std::vector<std::string> empty_header = {
    stars, "File results", "Total frames: 0", "File Type: Radio Tap", "Processing time: 1.23 seconds", stars,
    "Total BSSIDs seen:0", "Total Clients seen:0", stars, "Processing Errors: 0", stars};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The lines after the first one equal to `from` (exclusive), up to the first
// one equal to `to` or the end.
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
  std::vector<std::string> out;
  auto it = std::find(lines.begin(), lines.end(), from);
  if (it == lines.end()) return out;
  for (++it; it != lines.end() && *it != to; ++it) out.push_back(*it);
  return out;
}

std::string sp(size_t n) { return std::string(n, ' '); }

const std::string bssid_header =
    "Direction | Type" + sp(31) + "| Severity" + sp(2) + "| Frame" + sp(4) + "| Time" + sp(28) + "|  Info";
const std::string client_header = "Direction | Type" + sp(26) + "| Severity" + sp(2) + "| BSSID" + sp(12) +
                                  "| Frame" + sp(4) + "| Time" + sp(28) + "|  Info";
const std::string time_text = "Tue, 14 Nov 2023 22:13:20.000000  ";

std::string arrows(Event_Direction::Code code) { return std::string(Event_Direction::print_direction(code)); }

// The histogram figures are printed as the shortest decimal that reads back the same.
std::string shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

TEST(ConsoleSummary, NothingRecorded) {
  Summary s;
  EXPECT_EQ(s.print(), with(empty_header, {" *** No clients or APs found in file "}));
}

TEST(ConsoleSummary, HeaderCountsRecordsAndExceptions) {
  Summary s;
  s.at(192);
  s.context().get_or_create_bssid(ap);  // not valid: counted in the header, never printed
  s.client().add_event(Client_Events_ID::probing);
  s.context().exceptions.push_back({3, "failure"});
  const auto lines = s.print();
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[2], "Total frames: 192");
  EXPECT_EQ(lines[6], "Total BSSIDs seen:1");
  EXPECT_EQ(lines[7], "Total Clients seen:1");
  EXPECT_EQ(lines[9], "Processing Errors: 1");
  // Neither the invalid BSSID nor the quiet client is printed; only the client is "not reported".
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 11, lines.end()),
            std::vector<std::string>{"Total Not reported Clients (not enough frames) : 1"});
}

TEST(ConsoleSummary, Thresholds) {
  struct Case {
    const char* name;
    int64_t beacons;
    int probes;
    int events;
    Shown shown;
    bool bssid_printed;
    bool client_printed;
  };
  const Case cases[] = {
      {"defaults, 9 beacons, 2 probes and 1 event", 9, 2, 1, {}, false, false},
      {"defaults, 10 beacons, 3 probes", 10, 3, 1, {}, true, true},
      {"defaults, 3 events", 10, 0, 3, {}, true, true},
      {"-bc 50 -fc 10", 49, 9, 9, {.beacon_count = 50, .frame_count = 10}, false, false},
      {"-bc 5 -fc 1", 5, 0, 1, {.beacon_count = 5, .frame_count = 1}, true, true},
  };
  for (const auto& c : cases) {
    Summary s;
    s.bssid(ap, c.beacons);
    Client& client = s.client();
    client.probe_count = c.probes;
    for (int i = 0; i < c.events; ++i) client.add_event(Client_Events_ID::probing);
    const auto lines = s.print(c.shown);
    const bool bssid_printed = std::find(lines.begin(), lines.end(), "BSSID: " + ap.to_string()) != lines.end();
    const bool client_printed =
        std::find(lines.begin(), lines.end(), "Client mac: " + sta.to_string()) != lines.end();
    EXPECT_EQ(bssid_printed, c.bssid_printed) << c.name;
    EXPECT_EQ(client_printed, c.client_printed) << c.name;
    const bool bssid_footer =
        std::find(lines.begin(), lines.end(), "Total Not reported BSSIDs (not enough beacons) : 1") != lines.end();
    const bool client_footer =
        std::find(lines.begin(), lines.end(), "Total Not reported Clients (not enough frames) : 1") != lines.end();
    EXPECT_EQ(bssid_footer, !c.bssid_printed) << c.name;
    EXPECT_EQ(client_footer, !c.client_printed) << c.name;
  }
}

TEST(ConsoleSummary, FullBssidBlock) {
  Summary s;
  BSSID& b = s.bssid(ap, 12);
  b.security = "WPA2";
  b.security_rsn_encryption = "CCMP";
  b.security_rsn_authentication = "PSK";
  b.security_rsn_group_cipher = "CCMP";
  b.pmf_capable = true;
  b.qbss_min = 3;
  b.qbss_max = 40;
  b.station_count_max = 7;
  b.station_count_min = 1;
  b.ap_name = "lobby";
  b.jumps = 2;
  b.jump_max = 1.5;
  b.interval_change = 1;
  b.rate_change = {40, 41, 42};
  for (double level : {-60.0, -61.5, -70.0, -50.0}) update(b.beacon_spreadbin, level);
  s.at(7);
  b.add_event(BSSID_Events_ID::first_beacon);
  const auto block = between(s.print(), "BSSID: 00:11:22:33:44:51", stars);
  const std::vector<std::string> expected = {
      "\tSSID: lab",
      "\tSecurity: WPA2",
      "\t\tEncryption: CCMP",
      "\t\tAuth: PSK",
      "\t\tGroup key: CCMP",
      "\t\tPMF supported/optional",
      "\tChannel Reported in Beacon: 6",
      "\tBeacon Frames Count: 12",
      "\tQBSS Max: 40",
      "\tQBSS Min: 3",
      "\tStations connected Max: 7",
      "\tStations connected Min: 1",
      "\tAP name: lobby",
      "\tBeacon loss Jumps: 2",
      "\tBeacon largest loss: 1.5",
      "\tBeacon Interval Change: 1",
      "\tRate IE changes across frames: 3",
      "\tBeacon power levels details:",
      "\t\tMean: -60.375",
      "\t\tMin: -70",
      "\t\tMax: -50",
      "\t\t5%: " + shortest(*spreadbin::quantile(b.beacon_spreadbin, 0.05)),
      "\t\t25%: " + shortest(*spreadbin::quantile(b.beacon_spreadbin, 0.25)),
      "\t\t50%: " + shortest(*spreadbin::quantile(b.beacon_spreadbin, 0.5)),
      "\t\t75%: " + shortest(*spreadbin::quantile(b.beacon_spreadbin, 0.75)),
      "\t\t95%: " + shortest(*spreadbin::quantile(b.beacon_spreadbin, 0.95)),
      "\tEvent Flow: ",
      bssid_header,
      " " + arrows(Event_Direction::from_device) + "     First Beacon" + sp(23) + " Info" + sp(6) + "  " + sp(8) +
          "7  " + time_text + "  ",
  };
  EXPECT_EQ(block, expected);
}

TEST(ConsoleSummary, SecurityLines) {
  struct Case {
    const char* name;
    std::string security;
    bool wpa;
    bool capable;
    bool required;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"open", "", false, true, true, {"\tSecurity: Open"}},
      {"WPA only, no PMF", "WPA", true, false, false,
       {"\tSecurity: WPA", "\t\tWPA Encryption: TKIP", "\t\tWPA Auth: PSK", "\t\tWPA Group key: TKIP"}},
      {"PMF required", "WPA3", false, true, true, {"\tSecurity: WPA3", "\t\tPMF supported and required"}},
      {"PMF required but not capable", "WPA3", false, false, true,
       {"\tSecurity: WPA3", "\t\tPMF Invalid setting (required, but not supported)"}},
  };
  for (const auto& c : cases) {
    Summary s;
    BSSID& b = s.bssid();
    b.security = c.security;
    if (c.wpa) {
      b.security_wpa_encryption = "TKIP";
      b.security_wpa_authentication = "PSK";
      b.security_wpa_group_cipher = "TKIP";
    }
    b.pmf_capable = c.capable;
    b.pmf_required = c.required;
    const auto block = between(s.print(), "\tSSID: lab", "\tChannel Reported in Beacon: 6");
    EXPECT_EQ(block, c.expected) << c.name;
  }
}

// The BSSID rows' frame numbers, with "+N@F" for a collapsed run of N ending at frame F.
std::vector<std::string> bssid_flow(const std::vector<std::string>& lines) {
  std::vector<std::string> flow;
  static const std::regex row(R"((\d+)  (?:Tue, |\s{32}  Last event count:(\d+)$))");
  for (const auto& line : between(lines, bssid_header, stars)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) {
      flow.push_back("unparsed: " + line);
      continue;
    }
    flow.push_back(m[2].matched ? "+" + m[2].str() + "@" + m[1].str() : m[1].str());
  }
  return flow;
}

TEST(ConsoleSummary, RepeatedBssidEventsCollapseUnlessVerbose) {
  using B = BSSID_Events_ID;
  struct Case {
    const char* name;
    std::vector<B> ids;  // event k at frame 10 * (k + 1)
    bool verbose;
    std::vector<std::string> flow;
  };
  const Case cases[] = {
      {"five beacon losses", {B::beacon_loss, B::beacon_loss, B::beacon_loss, B::beacon_loss, B::beacon_loss},
       false, {"10", "+5@50"}},
      {"five beacon losses, verbose",
       {B::beacon_loss, B::beacon_loss, B::beacon_loss, B::beacon_loss, B::beacon_loss}, true,
       {"10", "20", "30", "40", "50"}},
      {"runs broken by another event",
       {B::beacon_loss, B::beacon_loss, B::first_beacon, B::beacon_loss, B::high_cu, B::high_cu},
       false, {"10", "+2@20", "30", "40", "50", "+2@60"}},
      {"no repeats", {B::beacon_loss, B::first_beacon}, false, {"10", "20"}},
  };
  for (const auto& c : cases) {
    Summary s;
    BSSID& b = s.bssid();
    for (size_t k = 0; k < c.ids.size(); ++k) {
      s.at(static_cast<int64_t>(10 * (k + 1)));
      b.add_event(c.ids[k]);
    }
    EXPECT_EQ(bssid_flow(s.print({.verbose = c.verbose})), c.flow) << c.name;
  }
}

TEST(ConsoleSummary, CollapsedRunRow) {
  Summary s;
  BSSID& b = s.bssid();
  for (int frame : {10, 20, 30, 40, 50}) {
    s.at(frame);
    b.add_event(BSSID_Events_ID::beacon_loss);
  }
  const auto flow = between(s.print(), bssid_header, stars);
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(flow[1], " >>>>>>     Beacon loss" + sp(24) + " Warning" + sp(3) + "  " + sp(7) + "50  " + sp(32) +
                         "  Last event count:5");
}

TEST(ConsoleSummary, ClientBlock) {
  Summary s;
  Client& c = s.client();
  c.last_state = client_state_probing;
  c.ssid_probed.emplace("lab", SSID("lab"));
  c.ssid_probed.at("lab").times = 4;
  c.ssid_probed.emplace("Null", SSID("Null"));
  c.auth_tx_count = 2;
  c.assoc_tx_count = 1;
  c.stats_data_from_client = 5;
  s.at(3);
  c.add_event(Client_Events_ID::auth_req, "Open System");
  const auto lines = s.print();
  const auto block = between(lines, hyphens, "");
  const std::vector<std::string> expected = {
      "Client mac: a4:5e:60:01:02:03",
      // No verdict decided (no post-processing here): the default one.
      "\tVerdict: no_attempt (no_join_attempt, confidence low): No join attempt captured",
      "\tCapture missed: unknown (no data frames)",
      // Nor a network-access outcome.
      "\tNetwork access: no_traffic: No data exchanged after the join",
      "\tState: " + std::string(*client_state_name(client_state_probing)),
      "\tTotal SSID probed: 2",
      "\t\tSSID: lab, times 4",
      "\t\tSSID: Null, times 1",
      "\tFrame Stats: ",
      "\t\tDot11 Auth Requests: 2",
      "\t\tAssociation Requests: 1",
      "\t\tReassociation Requests: 0",
      "\t\tMulti-retry TX events: 0",
      "Client Stats:\tData Frames from client: 5",
      "\tData frames to client: 0",
      "\tRetransmissions to client: 0",
      "\tRetransmissions from client: 0",
      "\tInvalid Frames: 0",
  };
  EXPECT_EQ(block, expected);
  EXPECT_EQ(between(lines, "", "~"),
            (std::vector<std::string>{
                "Event Flow: ", client_header,
                " " + arrows(Event_Direction::from_device) + "     Auth request" + sp(18) + " Info" + sp(6) +
                    " 00:11:22:33:44:51  " + sp(8) + "3  " + time_text + "  Open System"}));
}

// Type column and info of the client's rows ("Total Responses" rows only).
std::vector<std::string> client_flow(const std::vector<std::string>& lines) {
  std::vector<std::string> flow;
  for (const auto& line : between(lines, client_header, "~")) {
    auto total = line.find("Total Responses:");
    if (total != std::string::npos) {
      const bool closing = line.rfind(" <<<<<<     Probe responses", 0) == 0;
      flow.push_back((closing ? "closing " : "") + line.substr(total));
      EXPECT_NE(line.find("Info" + sp(6) + " NA" + sp(15) + "  " + sp(8) + "0  NA" + sp(30) + "  "), std::string::npos)
          << line;
    } else {
      // Text column: after the arrows and five blanks, 30 wide.
      const auto start = line.find("     ") + 5;
      std::string text = line.substr(start, 30);
      flow.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
  }
  return flow;
}

TEST(ConsoleSummary, ProbeResponsesAreCountedNotListed) {
  using C = Client_Events_ID;
  struct Case {
    const char* name;
    std::vector<C> ids;
    std::vector<std::string> flow;
  };
  const Case cases[] = {
      {"two responses between events",
       {C::probing, C::probe_response, C::probe_response, C::auth_req},
       {"Probe request", "Total Responses:2", "Auth request"}},
      {"responses at the end", {C::probing, C::probe_response}, {"Probe request", "closing Total Responses:1"}},
      {"two batches", {C::probe_response, C::auth_req, C::probe_response, C::probe_response, C::probe_response},
       {"Total Responses:1", "Auth request", "closing Total Responses:3"}},
      {"none", {C::probing, C::auth_req}, {"Probe request", "Auth request"}},
  };
  for (const auto& c : cases) {
    Summary s;
    Client& client = s.client();
    for (size_t k = 0; k < c.ids.size(); ++k) {
      s.at(static_cast<int64_t>(k + 1));
      client.add_event(c.ids[k]);
    }
    EXPECT_EQ(client_flow(s.print({.frame_count = 1})), c.flow) << c.name;
  }
}

TEST(ConsoleSummary, ProbeResponseRowsUseTheCatalogue) {
  Summary s;
  Client& client = s.client();
  for (auto id : {Client_Events_ID::probe_response, Client_Events_ID::auth_req, Client_Events_ID::probe_response}) {
    s.at(1);
    client.add_event(id);
  }
  const auto flow = between(s.print({.frame_count = 1}), client_header, "~");
  ASSERT_EQ(flow.size(), 3u);
  const std::string tail = " Info" + sp(6) + " NA" + sp(15) + "  " + sp(8) + "0  NA" + sp(30) + "  Total Responses:1";
  EXPECT_EQ(flow[0], " " + arrows(Event_Direction::to_device) + "     Probe response" + sp(16) + tail);
  EXPECT_EQ(flow[2], " <<<<<<     Probe responses" + sp(15) + tail);
}

TEST(ConsoleSummary, FailureEndsTheSummaryKeepingWhatWasPrinted) {
  Summary s;
  s.bssid();
  Client& client = s.client();
  client.last_state = 99;  // no name
  client.probe_count = 5;
  const auto lines = s.print();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Error while displaying results");
  // The client's head (address, verdict, capture completeness, network
  // access) was printed.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5], "Client mac: a4:5e:60:01:02:03");
  EXPECT_THAT(lines, ::testing::Contains("BSSID: 00:11:22:33:44:51"));
  EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("Not reported"))));
}

TEST(ConsoleSummary, EngineWithoutCaptureTypeStopsAtTheType) {
  Summary s;
  s.engine().type.reset();
  s.engine().critical_error = true;
  EXPECT_EQ(s.print(), (std::vector<std::string>{stars, "File results", "Total frames: 0",
                                                 "Error while displaying results"}));
}

TEST(SummarySwitch, ParsesAndCarriesTheSummarySettings) {
  struct Case {
    std::vector<std::string> args;
    bool summary;
  };
  const Case cases[] = {{{"-i", "x"}, false}, {{"-s", "-i", "x"}, true}, {{"--summary"}, true}, {{"-sv"}, true}};
  for (const auto& c : cases) {
    auto parsed = parse_command_line("tarnwick-gui", c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<CommandLine>(parsed).summary, c.summary) << ::testing::PrintToString(c.args);
  }
  auto parsed = parse_command_line("tarnwick-gui", {"-s", "-bc", "50", "-fc", "7", "-v", "-d", "-i", "x"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  Options job;
  job.debug = false;
  job.flood_single_count = 20;
  const Options shown = summary_options(std::get<CommandLine>(parsed), job);
  EXPECT_EQ(shown.beacon_count, 50);
  EXPECT_EQ(shown.frame_count, 7);
  EXPECT_TRUE(shown.verbose);
  EXPECT_TRUE(shown.debug);
  EXPECT_EQ(shown.flood_single_count, 20);
}

}  // namespace
