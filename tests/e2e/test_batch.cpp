// Many captures in one run: `-i` with several files or a folder, analysed in
// child processes at once, one line per capture, the failures named; and
// --json with one capture and with several.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/batch_run.h"
#include "fixtures/capture_builder.h"
#include "shell_command.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::fixtures;
namespace fs = std::filesystem;

namespace {

// Small real captures that each give a workbook on their own.
const char* const corpus[] = {
    "wifi-example-captures/wpa3-with-ft-support.pcapng",
    "aircrack-ng/n-02.cap",
    "wifi-example-captures/fils-handshake.pcapng",
    "aircrack-ng/capture_wds-01.cap",
    "wifi-example-captures/wpa3_transition_wpa3client_24ghz.pcapng",
    "fragattacks/linux-plain-fromap.pcapng",
    "wireshark-wiki/wpa-eap-tls.pcap.gz",
    "aircrack-ng/test1.pcap",
    "wifi-example-captures/wpa3.pcapng",
    "wifi-example-captures/wireshark-wpa-eap-tls.pcap",
    "airodump-ehn1225/80211-sample.pcap",
    "aircrack-ng/wpa-psk-linksys.cap",
    "aircrack-ng/wpa2-psk-linksys.cap",
    "eapmd5pass/EAPMD5-Challenge-01.cap",
    "wltrace/trace.pcap",
    "wifi-example-captures/wpa3_transition_wpa3client_5ghz.pcapng",
    "airodump-ehn1225/80211-sample1.pcap",
    "wireshark-wiki/http_PPI.cap",
    "wifite2/handshake_not_exists.cap",
    "ProbingPatternsDataset/iPhone12-M_anonymized.pcap",
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The corpus linked into `folder`, some of it one and two levels down.
std::vector<fs::path> link_corpus(const fs::path& folder) {
  std::vector<fs::path> linked;
  for (size_t i = 0; i < std::size(corpus); ++i) {
    const fs::path source = shared_capture(corpus[i]);
    const fs::path sub = i % 3 == 0 ? folder : i % 3 == 1 ? folder / "site-a" : folder / "site-a" / "floor-2";
    fs::create_directories(sub);
    linked.push_back(sub / source.filename());
    fs::create_symlink(source, linked.back());
  }
  return linked;
}

// A classic pcap of one radiotap beacon-less data frame: header enough for
// the folder search, a capture of its own for the analysis.
void write_small_pcap(const fs::path& path) {
  write_pcap(path, 127, std::vector<Bytes>{radiotap(Bytes{0x08, 0x00, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6,
                                                          1, 2, 3, 4, 5, 6, 0, 0})});
}

TEST(Batch, FolderWithOneUnreadableFileNamesItAndWritesEveryOtherWorkbook) {
  for (const char* capture : corpus) TARNWICK_REQUIRE_SHARED(shared_capture(capture));
  TempDir dir;
  const fs::path folder = dir / "captures";
  std::vector<fs::path> captures = link_corpus(folder);
  std::ofstream(folder / "site-a" / "bad.pcap") << "this is not a capture\n";
  // Not captures: a text file, and the outputs of an earlier run.
  std::ofstream(folder / "notes.txt") << "to do\n";
  std::ofstream(folder / "old.pcap.xlsx") << "x";
  std::ofstream(folder / "old.pcap.json") << "{}";

  const ProgramRun run = run_program({"-i", folder.string(), "-j", "2"}, dir.path());

  EXPECT_EQ(run.status, exit_input_unreadable) << run.err;
  const std::string bad = (folder / "site-a" / "bad.pcap").string();
  EXPECT_NE(run.err.find("tarnwick-gui: cannot read " + bad), std::string::npos) << run.err;
  EXPECT_EQ(text_lines(run.err).size(), 1u) << run.err;
  for (const auto& capture : captures) {
    EXPECT_TRUE(fs::exists(capture.string() + ".xlsx")) << capture;
    EXPECT_EQ(count_of(run.out, capture.string() + ": written in "), 1u) << capture;
  }
  EXPECT_FALSE(fs::exists(bad + ".xlsx"));
  EXPECT_FALSE(fs::exists(folder / "notes.txt.xlsx"));
  EXPECT_EQ(count_of(run.out, "notes.txt"), 0u);
  EXPECT_EQ(count_of(run.out, "old.pcap"), 0u);

  const auto out = text_lines(run.out);
  ASSERT_EQ(out.size(), captures.size() + 3) << run.out;  // heading, a line per capture, total
  EXPECT_EQ(out.front(), "*** Processing 21 captures, 2 at a time");
  EXPECT_EQ(out.back().rfind("*** Done: 21 captures in ", 0), 0u) << out.back();
  EXPECT_NE(out.back().find(": 20 written ("), std::string::npos) << out.back();
  EXPECT_TRUE(out.back().ends_with("), 1 failed")) << out.back();
  // The total adds up the lines of the captures written.
  uint64_t frames = 0;
  const std::regex written_line(R"(: written in [0-9.]+ s: (\d+) frames?, )");
  for (const auto& line : out) {
    std::smatch m;
    if (std::regex_search(line, m, written_line)) frames += std::stoull(m[1]);
  }
  EXPECT_GT(frames, 0u);
  EXPECT_NE(out.back().find(" written (" + std::to_string(frames) + " frames, "), std::string::npos) << out.back();
  EXPECT_EQ(count_of(run.out, bad + ": unreadable in "), 1u);
  // No log line of any job reaches the console.
  EXPECT_EQ(count_of(run.out, "INFO - "), 0u);
}

// Each capture's line carries what the one-capture run's summary counts.
TEST(Batch, LineCountsMatchTheCaptureOnItsOwn) {
  const fs::path capture = shared_capture("aircrack-ng/wpa2-psk-linksys.cap");
  TARNWICK_REQUIRE_SHARED(capture);
  TempDir dir;
  fs::create_symlink(capture, dir / "one.cap");
  fs::create_symlink(capture, dir / "two.cap");
  const ProgramRun alone = run_program({"-i", (dir / "one.cap").string(), "-s"}, dir.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  auto value_after = [&](const std::string& label) {
    const size_t at = alone.out.find(label);
    return at == std::string::npos ? std::string("?") : alone.out.substr(at + label.size(), alone.out.find('\n', at) - at - label.size());
  };
  const std::string frames = value_after("Total frames: "), clients = value_after("Total Clients seen:"),
                    processing_errors = value_after("Processing Errors: ");

  const ProgramRun both =
      run_program({"-i", (dir / "one.cap").string(), (dir / "two.cap").string(), "-s"}, dir.path());
  ASSERT_EQ(both.status, 0) << both.err;
  for (const char* name : {"one.cap", "two.cap"}) {
    const std::string head = (dir / name).string() + ": written in ";
    const size_t at = both.out.find(head);
    ASSERT_NE(at, std::string::npos) << both.out;
    const std::string line = both.out.substr(at, both.out.find('\n', at) - at);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(
        line, counts, std::regex(R"(: (\d+) frames?, (\d+) clients?, \d+ client errors?, (\d+) processing errors?(, \d+ clients? without network access)?$)")))
        << line;
    EXPECT_EQ(counts[1], frames) << line;
    EXPECT_EQ(counts[2], clients) << line;
    EXPECT_EQ(counts[3], processing_errors) << line;
    // -s: the capture's summary follows its line, whole.
    EXPECT_EQ(both.out.compare(at + line.size() + 1, 50, std::string(50, '*')), 0) << both.out;
  }
  EXPECT_EQ(count_of(both.out, "File results\n"), 2u);
}

TEST(Batch, JsonWithOneCaptureGoesToTheFileOrToStandardOutput) {
  const fs::path capture = shared_capture("wifi-example-captures/wpa3-with-ft-support.pcapng");
  TARNWICK_REQUIRE_SHARED(capture);
  TempDir dir;
  const fs::path input = dir / "ft.pcapng";
  fs::create_symlink(capture, input);

  const ProgramRun to_file = run_program({"-i", input.string(), "--json", (dir / "ft.json").string()}, dir.path());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(nlohmann::json::accept(read_text_file(dir / "ft.json")));
  EXPECT_TRUE(fs::exists(input.string() + ".xlsx"));
  EXPECT_NE(to_file.out.find("INFO - XLSX Generation Done\n"), std::string::npos);

  // Standard output holds the document alone; the log lines and the summary go to standard error.
  const ProgramRun to_stdout = run_program({"-i", input.string(), "--json", "-", "-s"}, dir.path());
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  nlohmann::json document;
  EXPECT_NO_THROW(document = nlohmann::json::parse(to_stdout.out)) << to_stdout.out.substr(0, 200);
  EXPECT_TRUE(document.is_object());
  for (const char* line : {"*** Processing input file\n", "INFO - Parsing file...\n", "XLSX Generation Done\n",
                           "File results\n", "*** Done\n"})
    EXPECT_NE(to_stdout.err.find(line), std::string::npos) << line;

  // A document that cannot be written fails the run as a report would.
  const std::string unwritable = (dir / "missing-folder" / "ft.json").string();
  const ProgramRun refused = run_program({"-i", input.string(), "--json", unwritable}, dir.path());
  EXPECT_EQ(refused.status, exit_report_not_written);
  EXPECT_NE(refused.err.find(unwritable), std::string::npos) << refused.err;
}

TEST(Batch, JsonWithSeveralCapturesFillsAFolderOneDocumentPerCapture) {
  const fs::path capture = shared_capture("aircrack-ng/wpa-psk-linksys.cap");
  TARNWICK_REQUIRE_SHARED(capture);
  TempDir dir;
  // Two captures of the same name in different folders, and a third.
  for (const char* sub : {"a", "b"}) {
    fs::create_directories(dir / sub);
    fs::create_symlink(capture, dir / sub / "linksys.cap");
  }
  fs::create_symlink(capture, dir / "other.cap");
  const fs::path json = dir / "json" / "nested";

  const ProgramRun run = run_program({"-i", (dir / "a").string(), (dir / "b" / "linksys.cap").string(),
                                      (dir / "other.cap").string(), "--json", json.string(), "-j", "3"},
                                     dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(json)) {
    written.insert(entry.path().filename().string());
    EXPECT_TRUE(nlohmann::json::accept(read_text_file(entry.path()))) << entry.path();
  }
  EXPECT_EQ(written, (std::set<std::string>{"linksys.cap.json", "linksys.cap-2.json", "other.cap.json"}));

  // Standard output is the console, so a document there needs one capture.
  const ProgramRun refused = run_program({"-i", (dir / "a").string(), "--json", "-"}, dir.path());
  EXPECT_EQ(refused.status, exit_usage);
  EXPECT_NE(refused.err.find("takes one capture"), std::string::npos) << refused.err;
}

// A folder gives its captures by name or by their first bytes, sorted, each
// file once; this program's outputs and other files are left out.
TEST(BatchInputs, FolderSearchTakesCapturesByNameOrByContent) {
  TempDir dir;
  const fs::path root = dir / "in";
  fs::create_directories(root / "deep" / "deeper");
  fs::create_directories(root / "empty");
  write_small_pcap(root / "b.pcap");
  write_small_pcap(root / "deep" / "deeper" / "a.pcapng.tmp");  // a pcap by content, whatever its name
  write_small_pcap(root / "deep" / "no-extension");
  std::ofstream(root / "deep" / "capture.PCAP.gz") << "named like a capture";
  std::ofstream(root / "deep" / "logs.gz") << "not a capture";
  std::ofstream(root / "readme.txt") << "not a capture";
  write_small_pcap(root / "b.pcap.xlsx");  // our outputs are never inputs, whatever they hold
  write_small_pcap(root / "b.pcap.json");

  const CaptureList list =
      collect_captures({(root / "b.pcap").string(), root.string(), (root / "empty").string(), "missing.pcap"});
  const std::vector<std::string> expected = {
      (root / "b.pcap").string(),  // given first, not repeated by its folder
      (root / "deep" / "capture.PCAP.gz").string(),
      (root / "deep" / "deeper" / "a.pcapng.tmp").string(),
      (root / "deep" / "no-extension").string(),
      "missing.pcap",  // a file path is taken as given; its job says why it cannot be read
  };
  EXPECT_EQ(list.captures, expected);
  EXPECT_EQ(list.problems, std::vector<std::string>{"cannot read " + (root / "empty").string() +
                                                    ": Is a directory holding no capture file"});
}

TEST(BatchInputs, ReportsInAFolderAreNamedAfterTheirCaptures) {
  const std::vector<std::string> captures = {"/x/a.pcap", "/y/a.pcap", "b.cap", "/z/a.pcap", "/w/a.pcap-2"};
  for (const char* extension : {".json", ".xlsx"}) {
    std::vector<std::string> expected = {"out/a.pcap", "out/a.pcap-2", "out/b.cap", "out/a.pcap-3", "out/a.pcap-2-2"};
    for (auto& path : expected) path += extension;
    EXPECT_EQ(output_paths_in("out", captures, extension), expected);
  }
}

// Each capture runs in its own process: one that aborts or is killed ends
// alone, reported by its signal (a crash, or an interruption for the signals
// that ask a job to stop); what the others print stays with them.
TEST(BatchProcesses, ACrashingCaptureDoesNotStopTheOthers) {
  struct Ending {
    int signal;
    const char* status;  // as the capture's line shows it
    const char* reason;
  };
  const std::map<std::string, Ending> endings = {
      {"abort", {SIGABRT, "crashed", "crashed: killed"}},
      {"killed", {SIGKILL, "crashed", "crashed: killed"}},
      {"interrupted", {SIGINT, "interrupted", "was interrupted"}},
      {"terminated", {SIGTERM, "interrupted", "was interrupted"}},
  };
  const std::vector<std::string> captures = {"a", "abort", "c", "killed", "e", "interrupted", "f", "terminated"};
  const auto job = [&endings](size_t index, const std::string& capture) {
    if (auto ending = endings.find(capture); ending != endings.end()) std::raise(ending->second.signal);
    std::cout << "summary of " << capture << "\n";
    Logger::channel("tarnwick.shell").info("log of " + capture);
    JobResult result{JobResult::Outcome::report_written, {}};
    result.counts.frames = 100 + index;
    return result;
  };
  std::vector<std::string> ended;
  const auto outcomes =
      run_in_processes(captures, 2, job, [&](const CaptureOutcome& outcome) { ended.push_back(outcome.capture); });

  ASSERT_EQ(outcomes.size(), captures.size());
  EXPECT_EQ(std::multiset<std::string>(ended.begin(), ended.end()),
            std::multiset<std::string>(captures.begin(), captures.end()));
  for (size_t i = 0; i < captures.size(); ++i) {
    const CaptureOutcome& outcome = outcomes[i];
    EXPECT_EQ(outcome.capture, captures[i]);
    if (auto ending = endings.find(captures[i]); ending != endings.end()) {
      const int signal = ending->second.signal;
      EXPECT_EQ(outcome.signal, signal);
      EXPECT_EQ(outcome.exit_status(), exit_failed);
      EXPECT_EQ(outcome.result.reason, fmt::format("the analysis of {} {} by signal {} ({})", captures[i],
                                                   ending->second.reason, signal, strsignal(signal)));
      EXPECT_EQ(capture_line(outcome).rfind(captures[i] + ": " + ending->second.status + " in ", 0), 0u)
          << capture_line(outcome);
    } else {
      EXPECT_FALSE(outcome.signal);
      EXPECT_TRUE(outcome.result.written());
      EXPECT_EQ(outcome.result.counts.frames, 100 + i);
      EXPECT_EQ(outcome.output, "summary of " + captures[i] + "\n");
      EXPECT_EQ(outcome.log, "INFO - log of " + captures[i] + "\n");
    }
  }
  EXPECT_EQ(batch_exit_status(outcomes, {}), exit_failed);
}

}  // namespace
