// Reports where the engineer asks for them (-o, --no-workbook), and captures
// that arrive through a pipe (-i -).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/processing_job.h"
#include "fixtures/capture_builder.h"
#include "shell_command.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// The document without what depends on where the capture came from and how
// long the run took.
Json results_of(const fs::path& json) {
  Json document = Json::parse(read_text_file(json));
  for (const char* varying : {"name", "size", "processing_time_s"}) document["file"].erase(varying);
  return document;
}

// A capture whose type shows only late: 60 Ethernet frames of other traffic,
// then a CAPWAP tunnel of bare 802.11 frames, so the type is found after
// reading well past the first frames.
void write_late_capwap_capture(const fs::path& path) {
  const MacAddress ap = mac("00:11:22:33:44:55"), controller = mac("66:77:88:99:aa:bb");
  std::vector<Bytes> frames(60, ethernet(arp_frame(), 0x0806));
  for (int i = 0; i < 40; ++i)
    frames.push_back(ethernet(ipv4_udp(capwap_tunnel(ipv4_udp(Bytes(20, uint8_t(i)), 9999), ap, controller), 5247)));
  write_pcap(path, 1, frames);
}

TEST(Outputs, WorkbookWhereAskedLeavesTheCaptureFolderAlone) {
  TempDir dir;
  const fs::path share = dir / "share";
  fs::create_directories(share);
  write_late_capwap_capture(share / "site.pcap");
  fs::create_directories(dir / "reports");

  // The capture folder is read-only (a read-only bind mount in a mount
  // namespace of our own, where the system allows one).
  const std::string read_only =
      "unshare -rm bash -c " +
      shell_quoted("mount --bind " + share.string() + " " + share.string() + " && mount -o remount,ro,bind " +
             share.string() + " " + share.string() + " && exec \"$0\" \"$@\"") +
      " ";
  if (std::system(("unshare -rm true 2>/dev/null")) != 0) GTEST_SKIP() << "no mount namespace available";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path expected;
  };
  const Case cases[] = {
      {"a file", {"-o", (dir / "reports" / "site report.xlsx").string()}, dir / "reports" / "site report.xlsx"},
      {"an existing folder", {"-o", (dir / "reports").string()}, dir / "reports" / "site.pcap.xlsx"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-i", (share / "site.pcap").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_program(args, dir.path(), "", read_only);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_TRUE(fs::is_regular_file(c.expected)) << c.name;
    EXPECT_NE(run.out.find("Writing XLS  output to file: " + c.expected.string()), std::string::npos) << run.out;
  }
  EXPECT_EQ(names_in(share), std::set<std::string>{"site.pcap"});
  // Without -o the workbook belongs beside the capture, which is read-only.
  const ProgramRun refused = run_program({"-i", (share / "site.pcap").string()}, dir.path(), "", read_only);
  EXPECT_EQ(refused.status, exit_report_not_written) << refused.err;
  EXPECT_NE(refused.err.find("Read-only file system"), std::string::npos) << refused.err;
}

TEST(Outputs, SeveralCapturesFillTheOutputFolderWithClashingNamesNumbered) {
  TempDir dir;
  for (const char* sub : {"a", "b"}) {
    fs::create_directories(dir / sub);
    write_late_capwap_capture(dir / sub / "site.pcap");
  }
  const fs::path reports = dir / "out" / "reports";  // made, with its parent

  const ProgramRun run = run_program({"-i", (dir / "a").string(), (dir / "b").string(), "-o", reports.string(),
                                      "--json", reports.string(), "-j", "2"},
                                     dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(names_in(reports), (std::set<std::string>{"site.pcap.xlsx", "site.pcap-2.xlsx", "site.pcap.json",
                                                      "site.pcap-2.json"}));
  for (const char* sub : {"a", "b"}) EXPECT_EQ(names_in(dir / sub), std::set<std::string>{"site.pcap"});

  // A file where the folder should be: nothing is analysed.
  std::ofstream(dir / "taken") << "x";
  const ProgramRun refused =
      run_program({"-i", (dir / "a").string(), (dir / "b").string(), "-o", (dir / "taken").string()}, dir.path());
  EXPECT_EQ(refused.status, exit_report_not_written);
  EXPECT_NE(refused.err.find("cannot create the workbook folder " + (dir / "taken").string()), std::string::npos)
      << refused.err;
}

TEST(Outputs, NoWorkbookWritesOnlyTheJsonOrTheSummary) {
  TempDir dir;
  write_late_capwap_capture(dir / "site.pcap");
  const ProgramRun json = run_program({"-i", (dir / "site.pcap").string(), "--no-workbook", "--json",
                                       (dir / "site.json").string()},
                                      dir.path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"site.pcap", "site.json"}));
  EXPECT_EQ(json.out.find("XLS"), std::string::npos) << json.out;

  const ProgramRun summary = run_program({"-i", (dir / "site.pcap").string(), "--no-workbook", "-s"}, dir.path());
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("File results\n"), std::string::npos) << summary.out;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"site.pcap", "site.json"}));
}

// Through a pipe, each kind of capture gives the document its file gives.
TEST(StandardInput, PipedCaptureGivesTheResultsOfItsFile) {
  TempDir dir;
  write_late_capwap_capture(dir / "late-capwap.pcap");
  struct Case {
    const char* name;
    fs::path file;
    std::string through;  // the command between `cat file` and the program
    bool from_corpus = true;
  };
  const fs::path corpus_pcap = shared_capture("aircrack-ng/wpa2-psk-linksys.cap");
  const fs::path corpus_pcapng = shared_capture("wifi-example-captures/wpa3-with-ft-support.pcapng");
  const fs::path corpus_gzip = shared_capture("wireshark-wiki/wpa-eap-tls.pcap.gz");
  const Case cases[] = {
      {"type found after 60 frames", dir / "late-capwap.pcap", "", false},
      {"type found after 60 frames, gzip", dir / "late-capwap.pcap", "gzip -c", false},
      {"pcap", corpus_pcap, ""},
      {"pcapng", corpus_pcapng, ""},
      {"pcapng, gzip", corpus_pcapng, "gzip -1 -c"},
      {"gzip file", corpus_gzip, ""},
  };
  for (const auto& c : cases) {
    if (c.from_corpus) TARNWICK_REQUIRE_SHARED(c.file);
    SCOPED_TRACE(c.name);
    const ProgramRun from_file =
        run_program({"-i", c.file.string(), "--no-workbook", "--json", (dir / "file.json").string()}, dir.path());
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string feed = "cat " + shell_quoted(c.file.string()) + (c.through.empty() ? "" : " | " + c.through);
    const ProgramRun piped = run_program({"-i", "-", "-o", (dir / "piped.xlsx").string(), "--json",
                                          (dir / "piped.json").string()},
                                         dir.path(), feed);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "piped.xlsx"));
    EXPECT_NE(piped.out.find("Estimated processing time:unknown, reading standard input"), std::string::npos);
    const Json expected = results_of(dir / "file.json"), got = results_of(dir / "piped.json");
    EXPECT_GT(expected["file"]["frames"].get<uint64_t>(), 0u);
    EXPECT_EQ(got, expected) << Json::diff(expected, got).dump().substr(0, 400);
    EXPECT_EQ(Json::parse(read_text_file(dir / "piped.json"))["file"]["name"], "-");
  }
}

// A pipe that ends inside a record keeps the frames before it and reports
// the cut as the same bytes in a file are reported.
TEST(StandardInput, PipeEndingEarlyKeepsEveryFrameRead) {
  TempDir dir;
  write_late_capwap_capture(dir / "whole.pcap");
  const auto size = fs::file_size(dir / "whole.pcap");
  const auto gzip_size = [&] {
    std::system(("gzip -c " + shell_quoted((dir / "whole.pcap").string()) + " > " + shell_quoted((dir / "whole.pcap.gz").string()))
                    .c_str());
    return fs::file_size(dir / "whole.pcap.gz");
  }();
  struct Case {
    const char* name;
    fs::path whole;
    uintmax_t keep;
    const char* damage;
  };
  const Case cases[] = {
      {"plain", dir / "whole.pcap", size - 30, "capture cut short"},
      {"gzip", dir / "whole.pcap.gz", gzip_size - 40, "gzip stream cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cut = dir / ("cut" + c.whole.extension().string());
    fs::copy_file(c.whole, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, c.keep);
    const ProgramRun from_file =
        run_program({"-i", cut.string(), "--no-workbook", "--json", (dir / "file.json").string()}, dir.path());
    const ProgramRun piped =
        run_program({"-i", "-", "--no-workbook", "--json", (dir / "piped.json").string()}, dir.path(),
                    "head -c " + std::to_string(c.keep) + " " + shell_quoted(c.whole.string()));
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Json expected = results_of(dir / "file.json"), got = results_of(dir / "piped.json");
    EXPECT_GT(got["file"]["frames"].get<uint64_t>(), 60u);
    EXPECT_EQ(got["file"]["frames"], expected["file"]["frames"]);
    ASSERT_EQ(got["file"]["exceptions"].size(), 1u) << got["file"].dump();
    EXPECT_NE(got["file"]["exceptions"][0]["text"].get<std::string>().find(c.damage), std::string::npos)
        << got["file"]["exceptions"].dump();
    EXPECT_EQ(got, expected) << Json::diff(expected, got).dump().substr(0, 400);
  }
}

TEST(StandardInput, WhatIsNoCaptureIsRefusedNamingStandardInput) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"true", "cannot read standard input: standard input: too short for a capture file (0 bytes)"},
      {"echo not a capture", "cannot read standard input: not a pcap or pcapng capture"},
  };
  for (const auto& [feed, reason] : cases) {
    const ProgramRun run = run_program({"-i", "-", "--no-workbook", "-s"}, dir.path(), feed);
    EXPECT_EQ(run.status, exit_input_unreadable) << feed;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  }
}

}  // namespace
