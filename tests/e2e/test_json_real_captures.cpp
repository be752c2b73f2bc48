// The JSON document of real captures (../shared/captures; skipped where the
// folder is absent, failing when CI is set): every document validates against
// the schema, the events are those of the workbook's client and BSSID sheets,
// and the program writes the document with --json.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "report/json_export.h"
#include "report/xls_export.h"
#include "shell_command.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
using nlohmann::json;

namespace {

// Real captures of different kinds: FT and SAE, an SSID in GBK bytes (beacons
// only, no client), a client's whole visit with power save and data.
struct RealCapture {
  const char* name;
  bool has_clients;
};
const RealCapture captures[] = {
    {"wifi-example-captures/wpa3-with-ft-support.pcapng", true},
    {"aircrack-ng/Chinese-SSID-Name.pcap", false},
    {"wireshark-wiki/wpa-Induction.pcap", true},
};

std::string script(const char* name) {
  return "/usr/bin/python3 " + quoted_path(std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "tests/e2e" / name);
}

// Options as the program sets them without switches.
Options program_defaults() {
  Options options;
  options.debug = false;
  return options;
}

TEST(JsonRealCaptures, EveryDocumentValidatesAgainstTheSchema) {
  for (const auto& [name, has_clients] : captures) TARNWICK_REQUIRE_SHARED(shared_capture(name));
  TempDir dir;
  std::string documents;
  for (const auto& [name, has_clients] : captures) {
    const WirelessCompanion engine(shared_capture(name).string(), program_defaults());
    ASSERT_FALSE(engine.critical_error) << name;
    const auto path = dir / (std::filesystem::path(name).stem().string() + ".json");
    write_json_report(engine, path.string());
    documents += " " + quoted_path(path);

    const json d = json::parse(read_text_file(path));
    EXPECT_EQ(d["file"]["frames"], engine.context().frame.number) << name;
    EXPECT_FALSE(d["bssids"].empty()) << name;
    EXPECT_EQ(!d["clients"].empty(), has_clients) << name;
  }
  const auto [status, problems] = run_command(script("validate_json.py") + documents + " 2>&1");
  EXPECT_EQ(status, 0) << problems;
}

TEST(JsonRealCaptures, EventsAreThoseOfTheWorkbookSheets) {
  for (const char* name : {"wireshark-wiki/wpa-Induction.pcap", "wifi-example-captures/wpa3-with-ft-support.pcapng"}) {
    TARNWICK_REQUIRE_SHARED(shared_capture(name));
    TempDir dir;
    const Options options = program_defaults();
    const WirelessCompanion engine(shared_capture(name).string(), options);
    const auto workbook = dir / "capture.xlsx", document = dir / "capture.json";
    xls_export(engine, workbook.string(), options.debug, options.verbose, nullptr, options.filter_probing);
    write_json_report(engine, document.string());
    const auto [status, out] = run_command(script("compare_json_workbook.py") + " " + quoted_path(workbook) + " " +
                                           quoted_path(document) + " 2>&1");
    EXPECT_EQ(status, 0) << name << "\n" << out;
    // Something was compared: sheets and rows.
    int sheets = 0, rows = 0;
    EXPECT_EQ(std::sscanf(out.c_str(), "sheets %d rows %d", &sheets, &rows), 2) << out;
    EXPECT_GT(sheets, 1) << name;
    EXPECT_GT(rows, 10) << name;
  }
}

TEST(JsonRealCaptures, ProgramWritesTheDocumentWithJson) {
  const char* name = "wifi-example-captures/wpa3-with-ft-support.pcapng";
  TARNWICK_REQUIRE_SHARED(shared_capture(name));
  TempDir dir;
  std::filesystem::copy_file(shared_capture(name), dir / "ft.pcapng");
  const std::string program = shell_quoted(program_under_test());
  const auto [status, out] =
      run_command(program + " -i " + quoted_path(dir / "ft.pcapng") + " --json " + quoted_path(dir / "ft.json") + " 2>&1");
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(dir / "ft.pcapng.xlsx") || std::filesystem::exists(dir / "ft.xlsx")) << out;
  const auto [valid, problems] = run_command(script("validate_json.py") + " " + quoted_path(dir / "ft.json") + " 2>&1");
  EXPECT_EQ(valid, 0) << problems;

  // "-": the document alone on standard output.
  const auto [to_stdout, text] = run_command(program + " -i " + quoted_path(dir / "ft.pcapng") + " --json - 2>/dev/null");
  ASSERT_EQ(to_stdout, 0);
  json from_file = json::parse(read_text_file(dir / "ft.json"));
  json from_stdout = json::parse(text);
  // Only the processing time may differ between two runs.
  from_file["file"].erase("processing_time_s");
  from_stdout["file"].erase("processing_time_s");
  EXPECT_EQ(from_stdout, from_file);
}

// Every capture of the corpus, analysed by the program in batch mode (a copy,
// since each workbook is written beside its capture): one document per
// capture, each valid against the schema.
TEST(JsonRealCaptures, EveryCorpusDocumentValidates) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  TempDir dir;
  const auto captures = dir / "captures", documents = dir / "json";
  size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const auto copy = captures / std::filesystem::relative(entry.path(), root);
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(entry.path(), copy);
    ++count;
  }
  ASSERT_GT(count, 0u);
  const auto [status, out] = run_command(shell_quoted(program_under_test()) + " -i " + quoted_path(captures) + " --json " +
                                         quoted_path(documents) + " -j 2 2>&1");
  EXPECT_EQ(status, 0) << out;
  std::string paths;
  size_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(documents)) {
    paths += " " + quoted_path(entry.path());
    ++written;
  }
  EXPECT_EQ(written, count);
  const auto [valid, problems] = run_command(script("validate_json.py") + paths + " 2>&1");
  EXPECT_EQ(valid, 0) << problems;
}

// Rows made up after the frame loop without a frame of their own (the
// "Buffered Time" warning of a client that slept after an earlier buffering
// period closed) carry neither frame nor filter; the analysis's composed
// texts no trailing blank.
TEST(JsonRealCaptures, MadeUpRowsAndComposedTexts) {
  const char* name = "wireshark-wiki/Network_Join_Nokia_Mobile.pcap";
  TARNWICK_REQUIRE_SHARED(shared_capture(name));
  TempDir dir;
  const WirelessCompanion engine(shared_capture(name).string(), program_defaults());
  ASSERT_FALSE(engine.critical_error);
  const auto path = dir / "nokia.json";
  write_json_report(engine, path.string());
  const json d = json::parse(read_text_file(path));
  size_t buffered = 0;
  for (const json& client : d["clients"])
    for (const json& event : client["events"]) {
      if (event["text"] == "Buffered Time" && event["frame"].is_null()) {
        EXPECT_TRUE(event["display_filter"].is_null()) << event.dump();
        ++buffered;
      }
      EXPECT_TRUE(event["frame"].is_null() || event["frame"].get<int64_t>() > 0) << event.dump();
      const std::string info = event["info"];
      EXPECT_TRUE(info.empty() || info.back() != ' ') << event.dump();
    }
  EXPECT_GT(buffered, 0u);
  for (const json& bssid : d["bssids"])
    for (const auto& [field, value] : bssid["security"].items())
      if (value.is_string()) {
        EXPECT_NE(value.get<std::string>().back(), ' ') << field << " " << value;
      }
}

}  // namespace
