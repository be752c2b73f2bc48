// The program as a user runs it: `tarnwick-gui -i FILE` and friends.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "app/processing_job.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

struct ProgramRun {
  int status;
  std::string out;
};

// Runs the program with arguments (already shell-quoted) and collects stdout.
ProgramRun run_program(const std::string& args) {
  const char* program = std::getenv("TARNWICK_PROGRAM");
  std::string command = std::string(program ? program : "tarnwick-gui") + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, VersionPrintsExactly) {
  auto run = run_program("-V");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0.18\n");
}

TEST(Program, UsageErrorBeforeAnyProcessing) {
  auto run = run_program("-i x.pcap -bc ten");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
}

// The exit status says the input was refused (every failure, with its
// reason on standard error, is in test_failures.cpp).
TEST(Program, TextFileIsRefused) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "not a capture\n";
  auto run = run_program("-i '" + (dir / "notes.txt").string() + "'");
  EXPECT_EQ(run.status, exit_input_unreadable);
  const std::vector<std::string> expected = {
      "*** Processing input file",
      "INFO - Checking file type...",
      "ERROR - *** Unknown File type, it should be 802.11 native, Radiotap, Omnipeek, Prism, or PeekRemote(AP sniffer).",
      "ERROR - Invalid File provided",
      "ERROR - \tPlease provide wireless capture file",
      "*** Done"};
  EXPECT_EQ(text_lines(run.out), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt.xlsx"));
}

TEST(Program, MissingFileIsRefused) {
  auto run = run_program("-i /nonexistent/capture.pcap");
  EXPECT_EQ(run.status, exit_input_unreadable);
  EXPECT_NE(run.out.find("ERROR - *** Cannot read the file: No such file or directory\n"), std::string::npos);
  EXPECT_NE(run.out.find("ERROR - Invalid File provided\n"), std::string::npos);
}

TEST(ProcessingJob, ReportPathKeepsTheInputExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/site/capture.pcapng", "/data/site/capture.pcapng.xlsx"},
      {"trace", "trace.xlsx"},
      {"dir/capture.pcap.gz", "dir/capture.pcap.gz.xlsx"},
      {"-", "stdin.xlsx"}};  // standard input, with -o naming a folder
  for (auto [in, out] : cases) EXPECT_EQ(report_path_for(in), out);
}

TEST(ProcessingJob, QueueMessageForAnUnreadableFile) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "not a capture\n";
  JobQueue queue;
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, &queue, (dir / "notes.txt").string(), Options{});
  Logger::set_sink(previous);
  EXPECT_EQ(queue.try_get(),
            "0 ::: error | Unrecognized file format. Please check file type. Click here for more information");
  EXPECT_FALSE(queue.try_get());
}

}  // namespace
