// The headless path's terminal progress bar: its text, and that it leaves
// the log lines whole and the terminal line clean.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include <unistd.h>
#include <string>
#include <vector>

#include "app/terminal_progress.h"

using namespace tarnwick;

namespace {

struct LineCase {
  const char* name;
  uint64_t frames, done, total;
  double elapsed;
  const char* expected;
};

const LineCase line_cases[] = {
    {"nothing read yet", 0, 0, 100'000'000, 0, "[------------------------------]   0%      0.0 MB/s    --:-- left"},
    {"a quarter", 9000, 25'000'000, 100'000'000, 5, "[#######-----------------------]  25%      5.0 MB/s     0:15 left"},
    {"all read", 36000, 100'000'000, 100'000'000, 10, "[##############################] 100%     10.0 MB/s     0:00 left"},
    {"hours left", 360, 1'000'000, 4'000'000'000, 1, "[------------------------------]   0%      1.0 MB/s  1:06:39 left"},
    {"size unknown", 4096, 5'000'000, 0, 2, "        4096 frames        5.0 MB read      2.5 MB/s"},
    {"long stream", 123'456'789'012, 987'654'321'098, 0, 100,
     "123456789012 frames   987654.3 MB read   9876.5 MB/s"},
};

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ShowsShareRateAndTimeLeft) {
  const auto& c = GetParam();
  const std::string line = progress_line(c.frames, c.done, c.total, c.elapsed);
  EXPECT_EQ(line, c.expected);
  EXPECT_LT(line.size(), 80u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(line_cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int ch; (ch = std::fgetc(file)) != EOF;) text.push_back(char(ch));
  return text;
}

TEST(TerminalProgress, ErasesItselfBeforeEachLogLine) {
  std::vector<std::string> logged;
  auto previous = Logger::set_sink([&](std::string_view, std::string_view line) { logged.emplace_back(line); });
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  Progress progress;
  progress.total = 200;
  progress.done = 50;
  {
    // No tick within the test: only the first line is drawn.
    TerminalProgress bar(progress, terminal, std::chrono::hours(1));
    Logger::channel("tarnwick").info("Parsing file...");
  }
  Logger::set_sink(previous);

  const std::string drawn = contents(terminal);
  std::fclose(terminal);
  EXPECT_EQ(logged, std::vector<std::string>{"INFO - Parsing file..."});  // the log line went on, whole
  ASSERT_EQ(drawn.rfind("\r[", 0), 0u) << drawn;
  EXPECT_NE(drawn.find("  25% "), std::string::npos) << drawn;
  // Drawn once, erased once before the log line; nothing left to erase at the end.
  const std::string erase = "\r\x1b[K";
  EXPECT_EQ(drawn.size() - drawn.rfind(erase), erase.size());
  EXPECT_EQ(drawn.find(erase), drawn.rfind(erase));
}

TEST(TerminalProgress, ClearsTheLineWhenItEnds) {
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  Progress progress;
  { TerminalProgress bar(progress, terminal, std::chrono::hours(1)); }
  const std::string drawn = contents(terminal);
  std::fclose(terminal);
  EXPECT_EQ(drawn.rfind("\r", 0), 0u);
  EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\x1b[K");
}

TEST(TerminalProgress, NoBarWhenStandardErrorIsNotATerminal) {
  // Under the test runner standard error is a pipe or a file.
  if (::isatty(2)) GTEST_SKIP() << "standard error is a terminal";
  Progress progress;
  EXPECT_EQ(TerminalProgress::start_if_terminal(progress), nullptr);
}

}  // namespace
