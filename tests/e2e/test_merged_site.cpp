// A site captured by several adapters, read as one: a simulated site's
// capture split per channel with tshark (one channel in two parts, so its
// frames are heard twice) and parts shifted with editcap, merged back. The
// merged analysis must be the original's (clients, events, verdicts, roams,
// counters), each part's clock offset recovered within 1 ms, and every frame
// counted once. Also the set from the command line and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/processing_job.h"
#include "e2e/workbook_facts.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "report/json_export.h"
#include "shell_command.h"
#include "synth_world.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
using Json = nlohmann::json;

namespace {

// A small site: three APs with a 2.4 GHz radio on channels 1, 6 and 11 and a
// 5 GHz radio on 36, 40 and 44, clients joining, exchanging data, half of
// them steered to another AP, some leaving.
class MergedSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    synth::Scenario scenario;
    scenario.seed = 11;
    scenario.access_points = 3;
    scenario.ssids_per_radio = 1;
    scenario.stations = 12;
    scenario.probers = 3;
    scenario.join_window_s = 2;
    scenario.roam_fraction = 0.5;
    scenario.leave_fraction = 0.1;
    scenario.roam_after_s = 1;
    scenario.roam_within_s = 5;
    scenario.duration_s = 10;
    synth::RadiotapPcapWriter out(original().string());
    synth::synthesize(scenario, out);
    out.close();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path original() { return *dir_ / "site.pcap"; }

  // The frames of the original that `filter` selects, their times shifted by `shift` seconds.
  static std::string part(const std::string& name, const std::string& filter, double shift) {
    const auto selected = *dir_ / (name + ".unshifted.pcap");
    const auto path = *dir_ / (name + ".pcap");
    EXPECT_EQ(run_command("tshark -r " + quoted_path(original()) + " -Y '" + filter + "' -F pcap -w " + quoted_path(selected) +
                          " 2>&1")
                  .status,
              0);
    EXPECT_EQ(run_command("editcap -t " + std::to_string(shift) + " " + quoted_path(selected) + " " + quoted_path(path) + " 2>&1")
                  .status,
              0);
    return path.string();
  }

  static TempDir* dir_;
};

TempDir* MergedSite::dir_ = nullptr;

Json results_of(const WirelessCompanion& engine) {
  std::ostringstream out;
  write_json(engine, out);
  return Json::parse(out.str());
}

// What depends on which file was read and when: the file's name, size and
// processing time, the sources and which one an event came from, and the
// running frame numbers (frames at the same microsecond on two channels may
// come in either order).
void drop_file_facts(Json& value) {
  if (value.is_object()) {
    for (const char* key : {"name", "size", "processing_time_s", "sources", "source", "join_source", "frame", "display_filter",
                            "first_frame", "last_frame", "frames_filter"}) {
      value.erase(key);
    }
    for (auto& [key, member] : value.items()) drop_file_facts(member);
  } else if (value.is_array()) {
    for (auto& member : value) drop_file_facts(member);
  }
}

// The first place where two documents differ, as a JSON pointer; empty when equal.
std::string first_difference(const Json& a, const Json& b, const std::string& at = "") {
  if (a.type() != b.type()) return at;
  if (a.is_object()) {
    for (auto& [key, member] : a.items()) {
      if (!b.contains(key)) return at + "/" + key;
      if (auto d = first_difference(member, b[key], at + "/" + key); !d.empty()) return d;
    }
    return a.size() == b.size() ? "" : at;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (auto d = first_difference(a[i], b[i], at + "/" + std::to_string(i)); !d.empty()) return d;
    }
    return a.size() == b.size() ? "" : at;
  }
  return a == b ? "" : at;
}

struct PartSpec {
  const char* filter;  // tshark display filter on the original
  double shift;        // seconds added to the part's times
};

struct SplitCase {
  const char* name;
  std::vector<PartSpec> parts;
  const char* later_clocks;  // how the parts after the first are aligned: "common frames" or "own time stamps"
};

class MergedSiteSplits : public MergedSite, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(MergedSiteSplits, MergedAnalysisIsTheOriginals) {
  const auto& c = GetParam();
  auto quiet = Logger::set_sink([](auto, auto) {});
  std::vector<std::string> parts;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    parts.push_back(part(std::string(c.name) + "-" + std::to_string(i), c.parts[i].filter, c.parts[i].shift));
  }
  WirelessCompanion whole(original().string(), Options{});
  WirelessCompanion merged(parts, Options{});
  Logger::set_sink(quiet);
  ASSERT_FALSE(merged.critical_error);

  Json expected = results_of(whole), got = results_of(merged);
  ASSERT_TRUE(got.contains("sources"));
  const Json sources = got["sources"];
  EXPECT_EQ(got["file"]["frames"], expected["file"]["frames"]) << "every frame once";
  // Each event names the capture it came from; every capture that heard
  // frames no other did gave some (a copy heard twice is kept from the
  // first capture when the signals are equal).
  std::vector<size_t> events_from(c.parts.size());
  for (const auto& client : got["clients"]) {
    for (const auto& event : client["events"]) {
      if (!event.contains("source")) continue;
      const auto source = event["source"].get<size_t>();
      ASSERT_LT(source, c.parts.size());
      ++events_from[source];
    }
  }
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (sources[i]["frames_only_here"].get<uint64_t>() > 0) {
      EXPECT_GT(events_from[i], 0u) << "part " << i;
    }
  }
  // Which capture heard each client's join: the source of its last
  // (re)association request, each joining client under one capture.
  std::map<std::string, std::string> joined_from;
  for (const auto& client : got["clients"]) {
    for (const auto& event : client["events"]) {
      if (event["text"] == "Assoc request" || event["text"] == "Reassoc request") {
        joined_from[client["address"]] = sources[event["source"].get<size_t>()]["file"];
      }
    }
  }
  std::map<std::string, std::string> joins_heard, join_source;
  for (const auto& source : sources) {
    for (const auto& client : source["joins_heard"]) joins_heard[client] = source["file"];
  }
  for (const auto& client : got["clients"]) {
    if (client.contains("join_source")) join_source[client["address"]] = sources[client["join_source"].get<size_t>()]["file"];
  }
  EXPECT_FALSE(joined_from.empty());
  EXPECT_EQ(joins_heard, joined_from);
  EXPECT_EQ(join_source, joined_from);
  // The summary says it too, under each client and per source.
  std::ostringstream summary;
  merged.print_results(summary, Options{});
  for (const auto& [client, file] : joined_from) {
    const auto block = summary.str().find("Client mac: " + client);
    ASSERT_NE(block, std::string::npos) << client;
    const auto said = summary.str().find("Join heard by: ", block);
    ASSERT_NE(said, std::string::npos) << client;
    EXPECT_EQ(summary.str().compare(said + 15, file.size() + 1, file + "\n"), 0) << client;
    EXPECT_LT(said, summary.str().find("Event Flow", block)) << client;
  }
  // Per source, every client whose join it heard, listed or not.
  for (const auto& source : sources) {
    const auto line = summary.str().find("Source " + source["file"].get<std::string>() + ": ");
    ASSERT_NE(line, std::string::npos);
    const auto count = summary.str().find("joins heard: ", line);
    ASSERT_NE(count, std::string::npos);
    EXPECT_GE(std::stoul(summary.str().substr(count + 13)), source["joins_heard"].size()) << source["file"];
  }
  drop_file_facts(expected);
  drop_file_facts(got);
  EXPECT_EQ(first_difference(expected, got), "");
  EXPECT_EQ(first_difference(got, expected), "");
  EXPECT_GT(expected["clients"].size(), 5u);
  EXPECT_GT(expected["roams"].size(), 0u);

  ASSERT_EQ(sources.size(), c.parts.size());
  EXPECT_EQ(sources[0]["clock"], "reference");
  for (size_t i = 1; i < c.parts.size(); ++i) {
    EXPECT_EQ(sources[i]["clock"], c.later_clocks) << i;
    EXPECT_NEAR(sources[i]["clock_offset_s"].get<double>(), c.parts[i].shift - c.parts[0].shift, 0.001) << i;
  }
  uint64_t read = 0;
  for (const auto& source : sources) read += source["frames"].get<uint64_t>();
  if (std::string(c.later_clocks) == "common frames") {
    EXPECT_GT(read, got["file"]["frames"].get<uint64_t>());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, MergedSiteSplits,
    ::testing::Values(
        // Channel 6 in both parts; the second part's clock 2.5 s ahead.
        SplitCase{"two_parts_sharing_channel_6",
                  {{"radiotap.channel.freq <= 2437", 0}, {"radiotap.channel.freq >= 2437", 2.5}},
                  "common frames"},
        // The third part shares channels 36 to 44 only with the second: its
        // clock is found through it.
        SplitCase{"three_parts_chained",
                  {{"radiotap.channel.freq < 5000", 0},
                   {"radiotap.channel.freq >= 5000 || radiotap.channel.freq == 2412", -1.25},
                   {"radiotap.channel.freq >= 5180 && radiotap.channel.freq <= 5220", 0.75}},
                  "common frames"},
        // Three adapters of one machine on channels no two share: one clock,
        // nothing to align on.
        SplitCase{"one_machine_no_frame_in_common",
                  {{"radiotap.channel.freq == 2412 || radiotap.channel.freq == 5180", 0},
                   {"radiotap.channel.freq == 2437 || radiotap.channel.freq == 5200", 0},
                   {"!(radiotap.channel.freq == 2412 || radiotap.channel.freq == 2437 || radiotap.channel.freq == 5180 || radiotap.channel.freq == 5200)", 0}},
                  "own time stamps"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergedSite, CapturesThatDoNotOverlapInTimeMergeWithAWarning) {
  const auto first = part("first-half", "frame.time_relative < 4", 0);
  const auto second = part("second-half", "frame.time_relative >= 4", 0);
  auto quiet = Logger::set_sink([](auto, auto) {});
  WirelessCompanion merged(std::vector<std::string>{first, second}, Options{});
  Logger::set_sink(quiet);
  ASSERT_FALSE(merged.critical_error);
  bool warned = false;
  for (const auto& note : merged.context().exceptions) warned |= note.text.find("do not overlap in time") != std::string::npos;
  EXPECT_TRUE(warned);
}

// A capture cut short inside a record, as a copy taken while an adapter was
// still writing: its frames up to the cut are analysed with the others', and
// the cut is listed, naming the capture.
TEST_F(MergedSite, ACaptureDamagedPastItsFirstRecordCostsOnlyWhatFollows) {
  const auto whole = part("whole", "radiotap.channel.freq <= 2437", 0);
  const auto cut = part("cut", "radiotap.channel.freq >= 2437", 2.5);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2 + 7);
  auto quiet = Logger::set_sink([](auto, auto) {});
  WirelessCompanion merged(std::vector<std::string>{whole, cut}, Options{});
  Logger::set_sink(quiet);
  ASSERT_FALSE(merged.critical_error);
  ASSERT_EQ(merged.sources.size(), 2u);
  EXPECT_GT(merged.sources[1].frames, 0u);
  EXPECT_FALSE(merged.sources[1].damage.empty());
  bool listed = false;
  for (const auto& note : merged.context().exceptions) {
    listed |= note.text.find(cut) != std::string::npos && note.text.find("damaged after its frame") != std::string::npos;
  }
  EXPECT_TRUE(listed);
}

// The set from the command line: one JSON document with its sources; a
// capture of another link type, or one that cannot be read, stops the set
// naming it, with the exit status of a single capture.
TEST_F(MergedSite, CommandLine) {
  const auto a = part("cli-a", "radiotap.channel.freq <= 2437", 0);
  const auto b = part("cli-b", "radiotap.channel.freq >= 2437", 2.5);
  const std::string program = shell_quoted(program_under_test());
  const auto workbook = *dir_ / "site.xlsx";
  auto run = run_command(program + " -i " + quoted_path(a) + " " + quoted_path(b) + " --merge -o " +
                         quoted_path(workbook) + " --json - 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  const Json document = Json::parse(run.out);
  ASSERT_EQ(document["sources"].size(), 2u);
  EXPECT_EQ(document["sources"][1]["file"], b);
  EXPECT_NEAR(document["sources"][1]["clock_offset_s"].get<double>(), 2.5, 0.001);
  EXPECT_EQ(document["sources"][1]["clock_drift_ppm"], 0.0) << "one clock, split";
  // The workbook names the adapter that heard each join: on the client's
  // sheet, and counted per capture in the contents' Sources table.
  const auto book = read_workbook(workbook);
  size_t joins = 0;
  for (const auto& client : document["clients"]) joins += client.contains("join_source");
  size_t join_lines = 0;
  for (const auto& [ref, value] : book.cells) join_lines += value == "s \"Join heard by\"";
  EXPECT_GT(joins, 0u);
  EXPECT_EQ(join_lines, joins);
  std::string joins_column;
  for (const auto& [ref, value] : book.cells) {
    if (ref.rfind("Contents!", 0) == 0 && value == "s \"Joins heard\"") joins_column = ref;
  }
  ASSERT_FALSE(joins_column.empty());
  const auto digits = joins_column.find_first_of("0123456789");
  const std::string column = joins_column.substr(0, digits);
  const int header_row = std::stoi(joins_column.substr(digits));
  size_t counted = 0;
  for (int row = header_row + 1; row <= header_row + 2; ++row) {
    const auto cell = book.cell(column + std::to_string(row));
    ASSERT_EQ(cell.rfind("n ", 0), 0u) << cell;
    counted += std::stoul(cell.substr(2));
  }
  EXPECT_EQ(counted, joins);
  // The set's document, its sources and the events' source, as the schema describes them.
  const auto json_file = *dir_ / "site.json";
  {
    std::ofstream(json_file) << run.out;
  }
  const std::string validator = std::string(std::getenv("TARNWICK_SOURCE_DIR")) + "/tests/e2e/validate_json.py";
  const auto validated = run_command("python3 " + quoted_path(validator) + " " + quoted_path(json_file) + " 2>&1");
  EXPECT_EQ(validated.status, 0) << validated.out;

  const auto dot11 = *dir_ / "bare.pcap";
  write_pcap(dot11, 105, std::vector<Bytes>{beacon(mac("02:00:00:00:00:01"), "x")});
  const auto empty = *dir_ / "empty.pcap";
  write_pcap(empty, 127, std::vector<Bytes>{});
  const auto text = *dir_ / "notes.pcap";
  std::ofstream(text) << "not a capture\n";
  struct Failure {
    std::string other;
    int status;
    std::string says;  // after "cannot read" or "no analysable frame in", the capture named
  };
  const Failure failures[] = {
      {dot11.string(), exit_input_unreadable, "bare.pcap: " + dot11.string() + " holds Native 802.11 frames"},
      {(*dir_ / "missing.pcap").string(), exit_input_unreadable, "cannot read " + (*dir_ / "missing.pcap").string()},
      {text.string(), exit_input_unreadable, "cannot read " + text.string() + ": not a pcap or pcapng capture"},
      {empty.string(), exit_no_frames, "no analysable frame in " + empty.string()},
  };
  for (const auto& f : failures) {
    auto failed = run_command(program + " -i " + quoted_path(a) + " " + quoted_path(f.other) + " --merge --no-workbook --json " +
                              quoted_path(*dir_ / "x.json") + " 2>&1 >/dev/null");
    EXPECT_EQ(failed.status, f.status) << failed.out;
    EXPECT_NE(failed.out.find(f.says), std::string::npos) << failed.out;
    // As for a single capture of it.
    auto single = run_command(program + " -i " + quoted_path(f.other) + " --no-workbook --json " + quoted_path(*dir_ / "y.json") +
                              " 2>&1 >/dev/null");
    if (f.other != dot11.string()) {
      EXPECT_EQ(single.status, f.status) << single.out;
    }
  }
}

}  // namespace
