#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "fixtures/capture_builder.h"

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
  using Files = std::vector<std::string>;
  const Case cases[] = {
      {{}, {}},
      {{"-V"}, {.version = true}},
      {{"--version"}, {.version = true}},
      {{"-i", "cap.pcap"}, {.input_files = {"cap.pcap"}}},
      {{"--input-file", "cap.pcap"}, {.input_files = {"cap.pcap"}}},
      {{"--input-file=cap.pcap"}, {.input_files = {"cap.pcap"}}},
      {{"-icap.pcap"}, {.input_files = {"cap.pcap"}}},
      {{"-bc", "50", "-fc", "7"}, {.beacon_count = 50, .frame_count = 7}},
      {{"--beacon-count", "-5"}, {.beacon_count = -5}},
      {{"-v", "-d"}, {.verbose = true, .debug = true}},
      {{"-vd"}, {.verbose = true, .debug = true}},
      {{"--verbose", "--debug", "-i", "x"}, {.input_files = {"x"}, .verbose = true, .debug = true}},
      // Several paths after one -i, up to the next option; -i repeated adds to them.
      {{"-i", "a.pcap", "b.pcap", "dir", "-v"}, {.input_files = Files{"a.pcap", "b.pcap", "dir"}, .verbose = true}},
      {{"-i", "a.pcap", "-d", "-i", "b.pcap", "c.pcap"}, {.input_files = Files{"a.pcap", "b.pcap", "c.pcap"}, .debug = true}},
      {{"-ia.pcap", "--input-file=b.pcap"}, {.input_files = Files{"a.pcap", "b.pcap"}}},
      {{"-i", "a.pcap", "b.pcap", "-j", "4"}, {.input_files = Files{"a.pcap", "b.pcap"}, .jobs = 4}},
      {{"-j1", "-i", "a", "b"}, {.input_files = Files{"a", "b"}, .jobs = 1}},
      {{"--jobs=16", "-i", "a", "b"}, {.input_files = Files{"a", "b"}, .jobs = 16}},
      {{"-i", "a.pcap", "--json", "out.json"}, {.input_files = {"a.pcap"}, .json = "out.json"}},
      {{"-i", "a.pcap", "--json", "-"}, {.input_files = {"a.pcap"}, .json = "-"}},
      {{"--json=results", "-i", "a.pcap", "b.pcap"}, {.input_files = Files{"a.pcap", "b.pcap"}, .json = "results"}},
      {{"-s", "-i", "a", "b", "--json", "j", "-j", "2"},
       {.input_files = Files{"a", "b"}, .summary = true, .jobs = 2, .json = "j"}},
      {{"-i", "a.pcap", "-o", "reports/a.xlsx"}, {.input_files = {"a.pcap"}, .output = "reports/a.xlsx"}},
      {{"--output=out", "-i", "a", "b"}, {.input_files = Files{"a", "b"}, .output = "out"}},
      {{"-i", "a.pcap", "--no-workbook", "--json", "a.json"},
       {.input_files = {"a.pcap"}, .json = "a.json", .no_workbook = true}},
      {{"-i", "a", "b", "--no-workbook", "-s"}, {.input_files = Files{"a", "b"}, .summary = true, .no_workbook = true}},
      // Standard input: one capture, its workbook where -o says or none.
      {{"-i", "-", "-o", "r.xlsx"}, {.input_files = {"-"}, .output = "r.xlsx"}},
      {{"-i", "-", "--no-workbook", "--json", "-"}, {.input_files = {"-"}, .json = "-", .no_workbook = true}},
      // Captures without -i (a file manager's "Open With"): the window runs them.
      {{"a.pcapng"}, {.window_files = {"a.pcapng"}}},
      {{"a.pcap", "-v", "dir"}, {.verbose = true, .window_files = Files{"a.pcap", "dir"}}},
      // Several captures as one: one JSON document, so standard output serves.
      {{"-i", "a", "b", "--merge", "--json", "-"}, {.input_files = Files{"a", "b"}, .json = "-", .merge = true}},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << ::testing::PrintToString(c.args);
    const auto& cl = std::get<CommandLine>(result);
    EXPECT_EQ(cl.version, c.expected.version);
    EXPECT_EQ(cl.input_files, c.expected.input_files);
    EXPECT_EQ(cl.beacon_count, c.expected.beacon_count);
    EXPECT_EQ(cl.frame_count, c.expected.frame_count);
    EXPECT_EQ(cl.verbose, c.expected.verbose);
    EXPECT_EQ(cl.debug, c.expected.debug);
    EXPECT_EQ(cl.summary, c.expected.summary);
    EXPECT_EQ(cl.jobs, c.expected.jobs);
    EXPECT_EQ(cl.json, c.expected.json);
    EXPECT_EQ(cl.output, c.expected.output);
    EXPECT_EQ(cl.no_workbook, c.expected.no_workbook);
    EXPECT_EQ(cl.window_files, c.expected.window_files);
    EXPECT_EQ(cl.merge, c.expected.merge);
  }
}

TEST(CommandLine, UsageErrorsExitWithStatusTwo) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-bc", "ten"}, "argument -bc/--beacon-count: invalid int value: 'ten'"},
      {{"-fc", "3.5"}, "argument -fc/--frame-count: invalid int value: '3.5'"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"-i"}, "argument -i/--input-file: expected at least one argument"},
      {{"-i", "-v"}, "argument -i/--input-file: expected at least one argument"},
      {{"-i", "a.pcap", "-v", "stray"}, "unrecognized arguments: stray"},
      {{"-ia.pcap", "b.pcap"}, "unrecognized arguments: b.pcap"},
      {{"-i", "a", "b", "-j", "0"}, "argument -j/--jobs: must be at least 1, not '0'"},
      {{"-i", "a", "b", "-j", "-3"}, "argument -j/--jobs: must be at least 1, not '-3'"},
      {{"-i", "a", "b", "-j", "two"}, "argument -j/--jobs: invalid int value: 'two'"},
      {{"-i", "a", "b", "-j"}, "argument -j/--jobs: expected one argument"},
      {{"-i", "a", "--json"}, "argument --json: expected one argument"},
      {{"--json", "out.json"}, "argument --json: needs -i"},
      {{"-i", "a.pcap", "b.pcap", "--json", "-"},
       "argument --json: '-' (standard output) takes one capture; with several, give a folder"},
      {{"-i", "a.pcap", "--json", "-", "-i", "b.pcap"},
       "argument --json: '-' (standard output) takes one capture; with several, give a folder"},
      {{"-o", "r.xlsx"}, "argument -o/--output: needs -i"},
      {{"-i", "a", "-o"}, "argument -o/--output: expected one argument"},
      {{"-i", "a", "-o", "-"}, "argument -o/--output: the workbook needs a file or a folder, not standard output"},
      {{"-i", "a", "--no-workbook"}, "argument --no-workbook: needs --json or -s, or there is nothing to write"},
      {{"--merge"}, "argument --merge: needs -i"},
      {{"-i", "-", "--merge", "--no-workbook", "-s"}, "argument --merge: merges capture files, not standard input"},
      {{"-i", "a", "--no-workbook", "--json", "j", "-o", "r.xlsx"},
       "argument -o/--output: not allowed with --no-workbook"},
      {{"-i", "-"}, "argument -i/--input-file: '-' (standard input) needs -o PATH or --no-workbook"},
      {{"-i", "-", "--json", "a.json"}, "argument -i/--input-file: '-' (standard input) needs -o PATH"},
      {{"-i", "-", "a.pcap", "-o", "out"}, "argument -i/--input-file: '-' (standard input) is one capture, given alone"},
      {{"-i", "a.pcap", "-i", "-", "-o", "out"},
       "argument -i/--input-file: '-' (standard input) is one capture, given alone"},
  };
  for (const auto& [args, message] : cases) {
    auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << message;
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text.rfind("usage: tarnwick-gui [-h] [-V] [-i INPUT_FILE [INPUT_FILE ...]] [-o PATH] "
                              "[--no-workbook] [-bc BEACON_COUNT]",
                              0),
              0u);
    EXPECT_NE(exit.text.find(std::string("tarnwick-gui: error: ") + message), std::string::npos) << exit.text;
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
                           "-i INPUT_FILE [INPUT_FILE ...], --input-file INPUT_FILE [INPUT_FILE ...]",
                           "-j JOBS, --jobs JOBS", "-o PATH, --output PATH", "\n  --no-workbook         Write no workbook", "\n  --json PATH           Also write the results as a JSON document", "[-j JOBS] [--json PATH]",
                           "\nexit status:\n  0  the workbook", "  3  the input cannot be read",
                           "  4  the capture holds no 802.11 frame", "  5  the workbook or the JSON document could not",
                           "  several captures: 0 when every capture's workbook (and JSON document) was written"})
    EXPECT_NE(exit.text.find(text), std::string::npos) << text;
}

// A folder makes a run of several captures even alone; a file alone keeps the
// one-capture run, where --json - is allowed.
TEST(CommandLine, AFolderCountsAsSeveralCaptures) {
  fixtures::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string file = (dir / "a.pcap").string();
  EXPECT_TRUE(several_captures({folder}));
  EXPECT_TRUE(several_captures({file, file}));
  EXPECT_FALSE(several_captures({file}));
  EXPECT_FALSE(several_captures({}));
  // Standard input is one capture, even beside a folder named "-".
  std::filesystem::create_directory(dir / "-");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(several_captures({"-"}));
  std::filesystem::current_path(previous);

  auto refused = parse({"-i", folder, "--json", "-"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(refused));
  EXPECT_EQ(std::get<ParseExit>(refused).status, 2);
  auto to_folder = parse({"-i", folder, "--json", folder + "/json"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(to_folder));
  EXPECT_EQ(std::get<CommandLine>(to_folder).json, folder + "/json");
}

}  // namespace

namespace {

// Key entries in Wireshark's key-table forms: what each gives, and the faults
// that exit 2 naming the entry's place without showing its key.
TEST(CommandLineKeys, SpecsAreReadInTheKeyTableForms) {
  struct Case {
    std::string entry;
    KeyEntry::Kind kind;
    std::string passphrase;
    std::optional<std::string> ssid;
    size_t key_octets;
  };
  using K = KeyEntry::Kind;
  const Case cases[] = {
      {"wpa-pwd:Induction:Coherer", K::passphrase, "Induction", "Coherer", 0},
      {"wpa-pwd:Induction", K::passphrase, "Induction", std::nullopt, 0},
      {"wpa-pwd:pass%3aword:My%25Net", K::passphrase, "pass:word", "My%Net", 0},
      {"wpa-psk:" + std::string(64, 'a'), K::pmk, "", std::nullopt, 32},
      {"wpa-psk:" + std::string(96, 'F'), K::pmk, "", std::nullopt, 48},
      {"tk:" + std::string(32, '0'), K::tk, "", std::nullopt, 16},
      {"tk:" + std::string(64, '9'), K::tk, "", std::nullopt, 32},
  };
  for (const Case& c : cases) {
    auto result = parse({"-i", "x.pcap", "-k", c.entry});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << c.entry;
    const auto& keys = std::get<CommandLine>(result).keys;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].kind, c.kind) << c.entry;
    EXPECT_EQ(keys[0].passphrase, c.passphrase) << c.entry;
    EXPECT_EQ(keys[0].ssid, c.ssid) << c.entry;
    EXPECT_EQ(keys[0].key.size(), c.key_octets) << c.entry;
  }
}

TEST(CommandLineKeys, BadSpecsExitTwoNamingThePlaceNotTheKey) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
    std::string secret;
  };
  const Case cases[] = {
      {{"-k", "wpa-pwd:Induction", "-k", "wpa-pwd:short:Net"}, "-k 2 (wpa-pwd)", "short"},
      {{"-k", "wpa-pwd:" + std::string(64, 'x')}, "8 to 63 characters", std::string(64, 'x')},
      {{"-k", "wpa-pwd:abc%zzdefgh"}, "'%'", "abc%zzdefgh"},
      {{"-k", "wpa-pwd:longenough:" + std::string(33, 's')}, "1 to 32 octets", "longenough"},
      {{"-k", "wpa-psk:" + std::string(62, 'a')}, "32 or 48", std::string(62, 'a')},
      {{"-k", "wpa-psk:" + std::string(63, 'a') + "g"}, "hex digits", std::string(63, 'a')},
      {{"-k", "tk:0011"}, "16 or 32", "0011"},
      {{"-k", "psk:secretsecret"}, "wpa-pwd:, wpa-psk:, tk:", "secretsecret"},
      // A entry after a mistyped option is not shown either.
      {{"-K", "wpa-pwd:hiddenpassphrase"}, "(a key entry)", "hiddenpassphrase"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-i", "x.pcap"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << c.named;
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.text.find(c.named), std::string::npos) << exit.text;
    EXPECT_EQ(exit.text.find(c.secret), std::string::npos) << exit.text;
  }
}

TEST(CommandLineKeys, AKeysFileIsReadLineByLine) {
  fixtures::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text, std::filesystem::perms perms) {
    const auto path = dir / name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    return path.string();
  };
  using P = std::filesystem::perms;
  const std::string good =
      write("good.txt", "# the site\n\n  wpa-pwd:Induction:Coherer  \nwpa-psk:" + std::string(64, 'b') + "\n",
            P::owner_read | P::owner_write);
  auto result = parse({"-i", "x.pcap", "--keys", good, "-k", "tk:" + std::string(32, 'c')});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(result));
  const CommandLine& cl = std::get<CommandLine>(result);
  ASSERT_EQ(cl.keys.size(), 3u);
  EXPECT_EQ(cl.keys[0].ssid, "Coherer");
  EXPECT_EQ(cl.keys[1].kind, KeyEntry::Kind::pmk);
  EXPECT_EQ(cl.keys[2].kind, KeyEntry::Kind::tk);
  EXPECT_FALSE(cl.keys_file_readable_by_others);

  const std::string shared = write("shared.txt", "wpa-pwd:Induction\n", P::owner_read | P::owner_write | P::others_read);
  result = parse({"-i", "x.pcap", "--keys", shared});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(result));
  EXPECT_TRUE(std::get<CommandLine>(result).keys_file_readable_by_others);

  const std::string bad = write("bad.txt", "wpa-pwd:Induction\n# fine\nwpa-pwd:tiny\n", P::owner_read);
  result = parse({"-i", "x.pcap", "--keys", bad});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_EQ(std::get<ParseExit>(result).status, 2);
  EXPECT_NE(std::get<ParseExit>(result).text.find("bad.txt line 3"), std::string::npos);
  EXPECT_EQ(std::get<ParseExit>(result).text.find("tiny"), std::string::npos);

  result = parse({"-i", "x.pcap", "--keys", (dir / "missing.txt").string()});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_EQ(std::get<ParseExit>(result).status, 2);
}

TEST(CommandLineKeys, LabelsNameTheKeyByItsPlaceInItsKind) {
  std::vector<KeyEntry> entries = {parse_key_entry("wpa-pwd:firstpass:A", "1"),
                                parse_key_entry("wpa-psk:" + std::string(64, 'a'), "2"),
                                parse_key_entry("wpa-pwd:secondpass", "3")};
  number_key_entries(entries);
  EXPECT_EQ(entries[0].label_for("A"), "passphrase 1 for SSID A");
  EXPECT_EQ(entries[1].label_for("A"), "PMK 1");
  EXPECT_EQ(entries[2].label_for("Harbour"), "passphrase 2 for SSID Harbour");
}

}  // namespace
