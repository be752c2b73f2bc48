#include <gtest/gtest.h>

#include "app/command_line.h"

using namespace tarnwick;

namespace {

std::variant<CommandLine, ParseExit> parse(std::vector<std::string> args) {
  return parse_command_line("tarnwick-gui", args);
}

TEST(CommandLine, AcceptsEveryOptionInShortAndLongForm) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-V"}, {.version = true}},
      {{"--version"}, {.version = true}},
      {{"-i", "cap.pcap"}, {.input_file = "cap.pcap"}},
      {{"--input-file", "cap.pcap"}, {.input_file = "cap.pcap"}},
      {{"--input-file=cap.pcap"}, {.input_file = "cap.pcap"}},
      {{"-icap.pcap"}, {.input_file = "cap.pcap"}},
      {{"-bc", "50", "-fc", "7"}, {.beacon_count = 50, .frame_count = 7}},
      {{"--beacon-count", "-5"}, {.beacon_count = -5}},
      {{"-v", "-d"}, {.verbose = true, .debug = true}},
      {{"-vd"}, {.verbose = true, .debug = true}},
      {{"--verbose", "--debug", "-i", "x"}, {.input_file = "x", .verbose = true, .debug = true}},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << ::testing::PrintToString(c.args);
    const auto& cl = std::get<CommandLine>(result);
    EXPECT_EQ(cl.version, c.expected.version);
    EXPECT_EQ(cl.input_file, c.expected.input_file);
    EXPECT_EQ(cl.beacon_count, c.expected.beacon_count);
    EXPECT_EQ(cl.frame_count, c.expected.frame_count);
    EXPECT_EQ(cl.verbose, c.expected.verbose);
    EXPECT_EQ(cl.debug, c.expected.debug);
  }
}

TEST(CommandLine, UsageErrorsExitWithStatusTwo) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-bc", "ten"}, "argument -bc/--beacon-count: invalid int value: 'ten'"},
      {{"-fc", "3.5"}, "argument -fc/--frame-count: invalid int value: '3.5'"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"-i"}, "argument -i/--input-file: expected one argument"},
      {{"-i", "-v"}, "argument -i/--input-file: expected one argument"},
      {{"stray"}, "unrecognized arguments: stray"},
  };
  for (const auto& [args, message] : cases) {
    auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << message;
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text.rfind("usage: tarnwick-gui [-h] [-V] [-i INPUT_FILE] [-bc BEACON_COUNT]", 0), 0u);
    EXPECT_NE(exit.text.find(std::string("tarnwick-gui: error: ") + message + "\n"), std::string::npos) << exit.text;
  }
}

TEST(CommandLine, HelpListsTheOptionsAndExitsZero) {
  auto result = parse({"-i", "x", "-h"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  const auto& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.status, 0);
  for (const char* text : {"\nTarnwick\n", "-bc BEACON_COUNT, --beacon-count BEACON_COUNT",
                           "Minimum beacon frames heard  per BSSD to report it, default is 10",
                           "Minimum frames heard per client to report it, default is 10",
                           "File to be procesed, either OTA capture, from sniffer mode APs, or CAPWAP",
                           "\nexit status:\n  0  the workbook was written\n", "  3  the input cannot be read",
                           "  4  the capture holds no 802.11 frame", "  5  the workbook could not be written"})
    EXPECT_NE(exit.text.find(text), std::string::npos) << text;
}

}  // namespace
