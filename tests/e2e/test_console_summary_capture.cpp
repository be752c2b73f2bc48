// `tarnwick-gui -i FILE -s` on real captures: the workbook is written, and
// standard output holds the console summary alone (the log lines go to
// standard error, so `-s > summary.txt` keeps only the summary). The output is compared with
// the reviewed key lines of expected/<capture>.summary.txt: every line there
// must appear, in that order, exactly (a line ending in '*' matches by the
// text before it). Only key lines are kept (header, BSSID blocks, client block
// heads, authentication, association and handshake rows), so events that the
// analysis gains later do not break the test; changes to the lines kept are
// reviewed and the file updated.
//
// The captures: a WPA2-PSK handshake that completes (one AP, one client), and
// a PMKID capture with three beaconing BSSIDs and thirteen reported clients,
// two of which associate and then fail the 4-way handshake (a wrong key: M1,
// M2, M1 again, then a deauthentication with reason 15).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "fixtures/capture_builder.h"
#include "shell_command.h"

using namespace tarnwick::fixtures;
using namespace tarnwick::testing;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string run_program(const std::string& args) {
  const std::string command = "TZ=UTC " + shell_quoted(program_under_test()) + " " + args + " 2>/dev/null";
  const CommandRun run = run_command(command);
  EXPECT_EQ(run.status, 0) << command;
  return run.out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

bool matches(const std::string& expected, const std::string& line) {
  if (!expected.empty() && expected.back() == '*') return line.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  return line == expected;
}

struct SummaryCase {
  const char* name;
  const char* capture;   // under the shared captures folder
  const char* expected;  // under tests/e2e/expected
};

class ConsoleSummaryCapture : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ConsoleSummaryCapture, KeyLinesInOrder) {
  const auto& c = GetParam();
  const auto capture = shared_capture(c.capture);
  if (!std::filesystem::exists(capture)) {
    if (std::getenv("CI")) FAIL() << capture << " missing: the shared captures are required under CI";
    GTEST_SKIP() << capture << " not available (the shared captures folder is absent)";
  }
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream file(std::filesystem::path(source) / "tests/e2e/expected" / c.expected);
  ASSERT_TRUE(file) << "expected text missing: " << c.expected;
  std::stringstream text;
  text << file.rdbuf();
  const auto expected = lines_of(text.str());
  ASSERT_GT(expected.size(), 20u);

  TempDir dir;
  const auto name = capture.filename().string();
  const auto input = dir / name;
  std::filesystem::copy_file(capture, input);
  const auto out = lines_of(run_program("-i '" + input.string() + "' -s"));

  // The workbook is still written.
  EXPECT_TRUE(std::filesystem::exists(dir / (name + ".xlsx")));
  // Standard output is the summary from its first line, with no log line in it.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), expected.front()) << joined(out);
  for (const auto& line : out) {
    EXPECT_NE(line.rfind("*** ", 0), 0u) << line;
    EXPECT_EQ(line.find("INFO - "), std::string::npos) << line;
  }
  size_t at = 0;
  for (const auto& line : expected) {
    while (at < out.size() && !matches(line, out[at])) ++at;
    ASSERT_LT(at, out.size()) << "missing, or out of order: [" << line << "]\n--- output:\n" << joined(out);
    ++at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealCaptures, ConsoleSummaryCapture,
    ::testing::Values(SummaryCase{"Wpa2PskHandshake", "aircrack-ng/wpa2-psk-linksys.cap",
                                  "wpa2-psk-linksys.summary.txt"},
                      SummaryCase{"SeveralBssidsAndClients", "HEIGVD-SWI23-Labo3-WPA/PMKID_handshake.pcap",
                                  "PMKID_handshake.summary.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleSummarySettings, CommandLineSettingsReachTheSummaryOnly) {
  const auto capture = shared_capture("aircrack-ng/wpa2-psk-linksys.cap");
  if (!std::filesystem::exists(capture)) {
    if (std::getenv("CI")) FAIL() << capture << " missing: the shared captures are required under CI";
    GTEST_SKIP() << capture << " not available (the shared captures folder is absent)";
  }
  TempDir dir;
  const auto input = dir / "wpa2-psk-linksys.cap";
  std::filesystem::copy_file(capture, input);
  const std::string quoted = "'" + input.string() + "'";
  auto has = [](const std::vector<std::string>& out, const std::string& prefix) {
    return std::any_of(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };

  // Without -s nothing is summarised, whatever the thresholds.
  const auto plain = lines_of(run_program("-i " + quoted + " -bc 1 -fc 1 -v"));
  EXPECT_FALSE(has(plain, "File results"));
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.back(), "*** Done");

  // 85 beacons and a few hundred frames are below these thresholds; the
  // client is listed all the same, for its join attempt.
  const auto strict = lines_of(run_program("-i " + quoted + " -s -bc 100 -fc 1000"));
  EXPECT_TRUE(has(strict, "File results"));
  EXPECT_FALSE(has(strict, "BSSID: "));
  EXPECT_TRUE(has(strict, "Client mac: 00:13:ce:55:98:ef"));
  EXPECT_TRUE(has(strict, "Total Not reported BSSIDs (not enough beacons) : 1"));
  EXPECT_FALSE(has(strict, "Total Not reported Clients"));

  // -v lists the two beacon losses one by one instead of collapsing them.
  const auto collapsed = lines_of(run_program("-i " + quoted + " -s"));
  const auto verbose = lines_of(run_program("-i " + quoted + " -s -v"));
  auto loss_rows = [](const std::vector<std::string>& out) {
    return std::count_if(out.begin(), out.end(), [](const std::string& l) {
      return l.find("     Beacon loss ") != std::string::npos && l.rfind(" >>>>>>", 0) != 0;
    });
  };
  EXPECT_TRUE(has(collapsed, " >>>>>>     Beacon loss"));
  EXPECT_EQ(loss_rows(collapsed), 1);
  EXPECT_FALSE(has(verbose, " >>>>>>"));
  EXPECT_EQ(loss_rows(verbose), 2);
}

}  // namespace
