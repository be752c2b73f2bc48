// The JSON document: the engine runs on small captures written here, the
// document is read back with a strict parser and checked against the schema
// by tests/e2e/validate_json.py; the fields, the escaping of odd bytes, the
// display filters of single and folded rows, which records are listed, and
// how a file is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/roam.h"
#include "report/json_export.h"
#include "test_environment.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using nlohmann::json;

namespace {

constexpr uint32_t linktype_radiotap = 127;
const MacAddress ap = mac("00:11:22:33:44:50");
const MacAddress sta = mac("a4:5e:60:01:02:03");
const MacAddress sta2 = mac("a4:5e:60:01:02:04");
const Bytes rates{0x82, 0x84, 0x8b, 0x96};

// 2023-11-14T22:13:20Z
constexpr double t0 = 1700000000.0;

Bytes probe_request(const MacAddress& from, uint16_t sequence) {
  return management_frame(4, broadcast, from, broadcast, concat({ssid_element("lab"), element(1, rates)}), 0,
                          sequence);
}

// Runs `program` with `argument`; its exit status and output.
std::pair<int, std::string> run_script(const std::string& script, const std::string& argument) {
  const std::string command = "/usr/bin/python3 '" + std::string(std::getenv("TARNWICK_SOURCE_DIR")) + "/" + script +
                              "' " + argument + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return {pclose(pipe), out};
}

// The engine over frames written as a pcap, and its document: written to a
// file by write_json_report, validated against the schema, parsed strictly.
struct Analysis {
  TempDir dir;
  std::unique_ptr<WirelessCompanion> engine;
  json document;

  Analysis(const std::vector<PcapRecord>& frames, Options options = {}, const std::string& name = "capture.pcap") {
    // Heard on channel 6 at -50 dBm.
    std::vector<PcapRecord> heard;
    for (const PcapRecord& f : frames)
      heard.push_back({f.time, radiotap(f.bytes, {.frequency = 2437, .signal_dbm = -50})});
    write_pcap(dir / name, linktype_radiotap, heard);
    engine = std::make_unique<WirelessCompanion>((dir / name).string(), options);
    write();
  }

  // Writes the document again (after a test changed the records).
  void write() {
    const auto path = dir / "capture.json";
    write_json_report(*engine, path.string());
    const auto [status, problems] = run_script("tests/e2e/validate_json.py", "'" + path.string() + "'");
    EXPECT_EQ(status, 0) << problems;
    document = json::parse(read_text_file(path));  // throws on invalid UTF-8
  }

  const json& client(const MacAddress& address) const {
    for (const json& c : document["clients"])
      if (c["address"] == address.to_string()) return c;
    throw std::runtime_error("no client " + address.to_string());
  }
  const json& bssid(const MacAddress& address) const {
    for (const json& b : document["bssids"])
      if (b["bssid"] == address.to_string()) return b;
    throw std::runtime_error("no BSSID " + address.to_string());
  }
};

// A beacon, three probe requests, three authentication requests to the AP and
// its success response.
std::vector<PcapRecord> probing_then_auth() {
  return {
      {t0, beacon(ap, "lab", 0, element(3, {6}))},  // DS parameter set: channel 6
      {t0 + 0.25, probe_request(sta, 1)},
      {t0 + 0.5, probe_request(sta, 2)},
      {t0 + 0.75, probe_request(sta, 3)},
      {t0 + 1.000001, auth_frame(ap, sta, ap, 4)},
      {t0 + 1.1, auth_frame(ap, sta, ap, 5)},
      {t0 + 1.2, auth_frame(ap, sta, ap, 6)},
      {t0 + 1.3, auth_frame(sta, ap, ap, 7, 0, 0, 2, 0)},
  };
}

Options every_client() {
  Options options;
  options.frame_count = 0;
  return options;
}

TEST(JsonDocument, FileStatisticsAndGenerator) {
  Analysis run(probing_then_auth(), every_client());
  const json& d = run.document;
  EXPECT_EQ(d["format_version"], std::string(json_format_version));
  EXPECT_EQ(d["generator"], (json{{"name", "Tarnwick"}, {"version", std::string(_version)}}));
  const json& file = d["file"];
  EXPECT_EQ(file["name"], (run.dir / "capture.pcap").string());
  EXPECT_EQ(file["type"], run.engine->get_file_type());
  EXPECT_EQ(file["size"], std::filesystem::file_size(run.dir / "capture.pcap"));
  EXPECT_EQ(file["frames"], 8);
  EXPECT_EQ(file["first_frame_time"], "2023-11-14T22:13:20.000000Z");
  EXPECT_EQ(file["last_frame_time"], "2023-11-14T22:13:21.300000Z");
  EXPECT_NEAR(file["duration_s"].get<double>(), 1.3, 1e-6);
  EXPECT_EQ(file["bssids_seen"], 1);
  EXPECT_EQ(file["clients_seen"], 1);
  EXPECT_EQ(file["processing_errors"]["invalid_frames"], 0);
  EXPECT_FALSE(file["critical_error"].get<bool>());
}

TEST(JsonDocument, InvalidFramesByReasonAddUpToTheirCounter) {
  Bytes cut = auth_frame(ap, sta, ap, 1);
  cut.resize(20);
  Bytes no_ssid = management_frame(4, broadcast, sta, broadcast, element(1, rates), 0, 2);
  Analysis run({{t0, beacon(ap, "lab")}, {t0 + 1, cut}, {t0 + 2, cut}, {t0 + 3, no_ssid}}, every_client());
  const json& file = run.document["file"];
  ASSERT_EQ(file["invalid_frames"].size(), 2u) << file.dump();
  EXPECT_EQ(file["invalid_frames"][0]["count"], 2);
  EXPECT_EQ(file["invalid_frames"][0]["reason"].get<std::string>().rfind("Missing field ", 0), 0u);
  EXPECT_EQ(file["invalid_frames"][1], (json{{"reason", "No SSID IE"}, {"count", 1}}));
  EXPECT_EQ(file["processing_errors"]["invalid_frames"], 3);
}

TEST(JsonDocument, BssidAsItsSheetShowsIt) {
  Analysis run(probing_then_auth(), every_client());
  const json& b = run.bssid(ap);
  EXPECT_EQ(b["ssid"], "lab");
  EXPECT_EQ(b["security"]["summary"], "Open");
  EXPECT_TRUE(b["security"]["pmf"].is_null());
  EXPECT_EQ(b["beacons"]["count"], run.engine->context().find_bssid(ap)->beacon_count);
  EXPECT_EQ(b["event_counts"]["total"], run.engine->context().find_bssid(ap)->events.size());
  const json& channels = run.document["channels"];
  ASSERT_FALSE(channels.empty());
  bool listed = false;
  for (const json& c : channels)
    for (const json& m : c["bssids"])
      listed = listed || (m == ap.to_string() && c["channel"] == 6 && c["frequency"] == 2437);
  EXPECT_TRUE(listed) << channels.dump();
  EXPECT_EQ(b["channel"], 6);
}

// Every event carries its frame, UTC time, catalogue name and severity, and a
// filter for its frame; a folded run's summary row a filter for the run.
TEST(JsonDocument, ClientEventsWithTheirDisplayFilters) {
  Analysis run(probing_then_auth(), every_client());
  const json& events = run.client(sta)["events"];
  ASSERT_GE(events.size(), 5u) << events.dump(1);

  // The three probes are folded under a made-up row giving their number.
  for (int i = 0; i < 3; ++i) {
    const json& probe = events[i];
    EXPECT_EQ(probe["frame"], 2 + i);
    EXPECT_TRUE(probe["hidden"].get<bool>());
    EXPECT_TRUE(probe["run"].is_null());
    EXPECT_EQ(probe["display_filter"], "frame.number == " + std::to_string(2 + i));
    EXPECT_EQ(probe["severity"], events[0]["severity"]);
    EXPECT_EQ(probe["direction"], "From");
  }
  EXPECT_EQ(events[0]["time"], "2023-11-14T22:13:20.250000Z");
  const json& summary = events[3];
  EXPECT_FALSE(summary["hidden"].get<bool>());
  EXPECT_EQ(summary["text"], events[0]["text"]);
  EXPECT_EQ(summary["info"], "Consecutive requests:3");
  EXPECT_EQ(summary["frame"], 4);    // the run's last frame, as on the sheet
  EXPECT_TRUE(summary["time"].is_null());  // "NA" on the sheet
  EXPECT_TRUE(summary["bssid"].is_null());
  EXPECT_EQ(summary["run"], (json{{"first_frame", 2}, {"last_frame", 4}, {"rows", 3}}));
  EXPECT_EQ(summary["display_filter"], "frame.number >= 2 && frame.number <= 4");

  // The first authentication request, a single row.
  const json& auth = events[4];
  EXPECT_EQ(auth["frame"], 5);
  EXPECT_EQ(auth["time"], "2023-11-14T22:13:21.000001Z");
  EXPECT_EQ(auth["bssid"], ap.to_string());
  EXPECT_EQ(auth["signal_dbm"], -50);
  EXPECT_FALSE(auth["hidden"].get<bool>());
  EXPECT_EQ(auth["display_filter"], "frame.number == 5");
}

// The BSSID sheet shows the first row of a run of one kind and a summary row
// with the run's last frame; the repeats are listed hidden.
TEST(JsonDocument, BssidRunsFoldedAsOnTheSheet) {
  Analysis run(probing_then_auth(), every_client());
  const json& events = run.bssid(ap)["events"];
  std::vector<const json*> auth_rows;
  for (const json& e : events)
    if (e["frame"].is_number() && e["frame"] >= 5 && e["frame"] <= 7) auth_rows.push_back(&e);
  ASSERT_EQ(auth_rows.size(), 4u) << events.dump(1);  // three requests and the summary
  EXPECT_FALSE((*auth_rows[0])["hidden"].get<bool>());
  EXPECT_EQ((*auth_rows[0])["display_filter"], "frame.number == 5");
  EXPECT_TRUE((*auth_rows[1])["hidden"].get<bool>());
  EXPECT_TRUE((*auth_rows[2])["hidden"].get<bool>());
  const json& summary = *auth_rows[3];
  EXPECT_EQ(summary["frame"], 7);
  EXPECT_EQ(summary["info"], "Previous event repeat count:3");
  EXPECT_EQ(summary["text"], (*auth_rows[0])["text"]);
  EXPECT_EQ(summary["display_filter"], "frame.number >= 5 && frame.number <= 7");
  EXPECT_EQ(summary["run"]["rows"], 3);
}

// A row made up after the frame loop keeps the time of the row it was made
// from, which the timeline holds as local text; the document gives it in UTC
// whatever the machine's zone.
TEST(JsonDocument, MadeUpRowsKeepTheirTimeInUtcInEveryZone) {
  const std::vector<PcapRecord> late_response = {
      {t0, beacon(ap, "lab")},
      {t0 + 1, auth_frame(ap, sta, ap, 1)},
      {t0 + 1.5, auth_frame(sta, ap, ap, 2, 0, 0, 2, 0)},  // past the longest expected delay
  };
  for (const char* zone : {"America/New_York", "Asia/Kolkata", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    Analysis run(late_response, every_client());
    const json& events = run.client(sta)["events"];
    ASSERT_EQ(events.size(), 3u) << zone << events.dump(1);
    EXPECT_EQ(events[1]["time"], "2023-11-14T22:13:21.500000Z") << zone;
    EXPECT_EQ(events[2]["text"], "Auth response delay") << zone;
    EXPECT_EQ(events[2]["time"], events[1]["time"]) << zone;
    EXPECT_EQ(events[2]["display_filter"], "frame.number == 3") << zone;
  }
}

TEST(JsonDocument, ListsTheClientsTheWorkbookLists) {
  struct Case {
    const char* name;
    int frame_count;
    bool filter_probing;
    std::vector<std::string> listed;
    int left_out;
  };
  const Case cases[] = {
      {"every client", 0, false, {sta.to_string(), sta2.to_string()}, 0},
      {"at least three frames", 3, false, {sta.to_string()}, 1},
      {"probers filtered", 0, true, {sta.to_string()}, 1},
  };
  auto frames = probing_then_auth();
  frames.push_back({t0 + 2, probe_request(sta2, 9)});
  for (const Case& c : cases) {
    Options options;
    options.frame_count = c.frame_count;
    options.filter_probing = c.filter_probing;
    Analysis run(frames, options);
    std::vector<std::string> listed;
    for (const json& client : run.document["clients"]) listed.push_back(client["address"]);
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(run.document["clients_left_out"], c.left_out) << c.name;
    EXPECT_EQ(run.document["file"]["clients_seen"], 2) << c.name;
  }
}

TEST(JsonDocument, ClientCountersAndProbedSsids) {
  Analysis run(probing_then_auth(), every_client());
  const json& c = run.client(sta);
  EXPECT_EQ(c["ssids_probed"], json::parse(R"([{"ssid":"lab","times":3,"responses":0}])"));
  EXPECT_EQ(c["counters"]["auth_requests"]["tx"], 3);
  EXPECT_EQ(c["counters"]["auth_requests"]["rx"], 1);  // the AP's response
  EXPECT_EQ(c["highest_state"], run.engine->context().find_client(sta)->get_highest_state().value());
  EXPECT_TRUE(c["roams"].is_array());
  EXPECT_TRUE(run.document["roams"].is_array());
}

// Roams as the records hold them: per client in their order, and across the
// clients slowest first, those without a time taken last.
TEST(JsonDocument, RoamsPerClientAndSlowestFirst) {
  Analysis run(probing_then_auth(), every_client());
  Client& client = *run.engine->context().find_client(sta);
  const MacAddress other = mac("00:11:22:33:44:60");
  Roam failed;
  failed.start_time = t0 + 5;
  failed.start_frame = 20;
  failed.to_bssid = other;
  failed.to_ssid = "lab";
  failed.to_channel = 36;
  failed.method = RoamMethod::ft_over_the_air;
  failed.outcome = RoamOutcome::failed;
  failed.detail = "Status 53: Invalid PMKID";
  Roam quick = failed;
  quick.start_time = t0 + 10;
  quick.start_frame = 30;
  quick.end_time = t0 + 10.0425;
  quick.end_frame = 34;
  quick.from_bssid = ap;
  quick.from_ssid = "lab";
  quick.from_channel = 6;
  quick.outcome = RoamOutcome::completed;
  quick.detail.clear();
  Roam slow = quick;
  slow.start_time = t0 + 20;
  slow.start_frame = 40;
  slow.end_time = t0 + 20.5;
  slow.end_frame = 47;
  slow.method = RoamMethod::psk;
  client.roams = {failed, quick, slow};
  run.write();

  const json& roams = run.client(sta)["roams"];
  ASSERT_EQ(roams.size(), 3u);
  EXPECT_FALSE(roams[0].contains("client"));
  EXPECT_EQ(roams[0]["start_time"], "2023-11-14T22:13:25.000000Z");
  EXPECT_TRUE(roams[0]["end_time"].is_null());
  EXPECT_TRUE(roams[0]["end_frame"].is_null());
  EXPECT_TRUE(roams[0]["from_bssid"].is_null());
  EXPECT_TRUE(roams[0]["from_channel"].is_null());
  EXPECT_EQ(roams[0]["to_bssid"], other.to_string());
  EXPECT_EQ(roams[0]["method"], roam_method_name(RoamMethod::ft_over_the_air));
  EXPECT_EQ(roams[0]["outcome"], roam_outcome_name(RoamOutcome::failed));
  EXPECT_EQ(roams[0]["detail"], "Status 53: Invalid PMKID");
  EXPECT_TRUE(roams[0]["duration_ms"].is_null());
  EXPECT_EQ(roams[0]["display_filter"], "frame.number == 20");
  EXPECT_EQ(roams[1]["from_bssid"], ap.to_string());
  EXPECT_EQ(roams[1]["from_channel"], 6);
  EXPECT_EQ(roams[1]["end_time"], "2023-11-14T22:13:30.042500Z");
  EXPECT_DOUBLE_EQ(roams[1]["duration_ms"].get<double>(), 42.5);
  EXPECT_TRUE(roams[1]["detail"].is_null());
  EXPECT_EQ(roams[1]["display_filter"], "frame.number >= 30 && frame.number <= 34");

  std::vector<int> order;
  for (const json& r : run.document["roams"]) {
    EXPECT_EQ(r["client"], sta.to_string());
    order.push_back(r["start_frame"]);
  }
  EXPECT_EQ(order, (std::vector<int>{40, 30, 20}));
}

// Names from the capture and the file name are bytes: quotes, backslashes and
// control characters are escaped, bytes that are not UTF-8 replaced, and the
// document stays valid JSON.
TEST(JsonDocument, OddBytesGiveValidJson) {
  const std::string ssid = std::string("a\"b\\c") + '\x01' + "\xc3\xa9";  // é in UTF-8
  const std::string file_name = std::string("caf\xe9 \"1\".pcap");        // é in Latin-1
  Analysis run({{t0, beacon(ap, ssid)}, {t0 + 1, probe_request(sta, 1)}}, every_client(), file_name);
  EXPECT_EQ(run.bssid(ap)["ssid"], run.engine->context().find_bssid(ap)->ssid);
  EXPECT_NE(run.bssid(ap)["ssid"].get<std::string>().find("a\"b\\c"), std::string::npos);
  const std::string name = run.document["file"]["name"];
  const std::string shown = "/caf\xef\xbf\xbd \"1\".pcap";  // U+FFFD for the Latin-1 byte
  ASSERT_GE(name.size(), shown.size());
  EXPECT_EQ(name.substr(name.size() - shown.size()), shown);
  const std::string text = read_text_file(run.dir / "capture.json");
  EXPECT_NE(text.find(R"(a\"b\\c\u0001)"), std::string::npos);
}

// The schema is strict enough to catch a document that lost or changed a field.
TEST(JsonSchema, RejectsDocumentsThatBreakTheFormat) {
  Analysis run(probing_then_auth(), every_client());
  const std::vector<std::pair<const char*, std::function<void(json&)>>> breaks = {
      {"no version", [](json& d) { d.erase("format_version"); }},
      {"major version 2", [](json& d) { d["format_version"] = "2.0"; }},
      {"frame as text", [](json& d) { d["clients"][0]["events"][0]["frame"] = "2"; }},
      {"local time", [](json& d) { d["clients"][0]["events"][0]["time"] = "2023-11-14 22:13:20"; }},
      {"filter of another tool", [](json& d) { d["bssids"][0]["events"][0]["display_filter"] = "frame == 1"; }},
      {"event without info", [](json& d) { d["bssids"][0]["events"][0].erase("info"); }},
      {"upper-case MAC", [](json& d) { d["clients"][0]["address"] = "A4:5E:60:01:02:03"; }},
      {"unknown severity", [](json& d) { d["clients"][0]["events"][0]["severity"] = "Notice"; }},
      {"negative count", [](json& d) { d["file"]["frames"] = -1; }},
  };
  for (const auto& [name, change] : breaks) {
    json broken = run.document;
    change(broken);
    const auto path = run.dir / "broken.json";
    std::ofstream(path) << broken.dump();
    const auto [status, problems] = run_script("tests/e2e/validate_json.py", "'" + path.string() + "'");
    EXPECT_NE(status, 0) << name;
  }
}

TEST(JsonReport, FileAppearsOnlyComplete) {
  Analysis run(probing_then_auth(), every_client());
  const auto path = run.dir / "capture.json";
  EXPECT_FALSE(std::filesystem::exists(run.dir / "capture.json.part"));
  std::ostringstream direct;
  write_json(*run.engine, direct);
  EXPECT_EQ(read_text_file(path), direct.str());

  // A directory in the way: the rename fails, the temporary goes, the error
  // names the path, and what was there stays.
  const auto blocked = run.dir / "blocked.json";
  std::filesystem::create_directory(blocked);
  std::ofstream(blocked / "keep") << "x";
  try {
    write_json_report(*run.engine, blocked.string());
    ADD_FAILURE() << "no error for a directory in the way";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(blocked.string()), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(run.dir / "blocked.json.part"));
  EXPECT_TRUE(std::filesystem::exists(blocked / "keep"));

  // A folder that does not exist.
  const auto missing = run.dir / "no" / "such" / "x.json";
  EXPECT_THROW(write_json_report(*run.engine, missing.string()), std::runtime_error);
}

TEST(JsonReport, DashWritesToStandardOutput) {
  Analysis run(probing_then_auth(), every_client());
  ::testing::internal::CaptureStdout();
  write_json_report(*run.engine, "-");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(json::parse(out), run.document);
}

TEST(JsonReport, UnreadableCaptureStillGivesAValidDocument) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "hello\n";
  WirelessCompanion engine((dir / "notes.txt").string(), Options{});
  ASSERT_TRUE(engine.critical_error);
  const auto path = dir / "notes.json";
  write_json_report(engine, path.string());
  const auto [status, problems] = run_script("tests/e2e/validate_json.py", "'" + path.string() + "'");
  EXPECT_EQ(status, 0) << problems;
  const json d = json::parse(read_text_file(path));
  EXPECT_TRUE(d["file"]["critical_error"].get<bool>());
  EXPECT_TRUE(d["file"]["first_frame_time"].is_null());
  EXPECT_TRUE(d["clients"].empty());
  EXPECT_EQ(d["file"]["exceptions"].size(), 1u);
}

}  // namespace
