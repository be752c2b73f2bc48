#pragma once
// The command line, parsed the way Python's argparse does it (including the
// two-letter single-dash options -bc and -fc, which common C++ parsers take
// for two flags): -h prints help and exits 0, a usage error exits 2.
// -i takes one or more paths (and may be repeated), each a capture file or a
// folder of captures, or "-" alone: one capture read from standard input.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/standard_input.h"
#include "crypto/key_entries.h"
#include "records/options.h"

namespace tarnwick {

struct CommandLine {
  bool version = false;
  std::vector<std::string> input_files{};  // -i, in the order given
  int beacon_count = 10;
  int frame_count = 3;
  bool verbose = false;
  bool debug = false;
  bool summary = false;  // -s: console summary after the job, under -bc, -fc, -v and -d
  std::optional<int> jobs{};         // -j: captures analysed at once (at least 1)
  std::optional<std::string> json{};  // --json: a file, "-" (standard output) or, with several captures, a folder
  std::optional<std::string> output{};  // -o: the workbook's file (or a folder it goes into), with several captures a folder
  bool no_workbook = false;             // --no-workbook: only what --json and -s ask for
  std::vector<std::string> window_files{};  // captures named without -i: the window opens and runs them
  bool merge = false;                   // --merge: the -i captures analysed as one capture of the site
  std::vector<KeyEntry> keys{};          // -k and --keys, in the order given
  bool keys_file_readable_by_others = false;  // --keys names a file others may read

  bool headless() const { return !input_files.empty(); }
};

// Whether the -i paths make a run of several captures: more than one path, or
// a folder (even a folder holding one capture). A single capture file keeps
// the one-job run with its own output.
bool several_captures(const std::vector<std::string>& input_files);

// What parsing ended in: the options, or text to print and an exit status
// (help → standard output, 0; usage error → standard error, 2).
struct ParseExit {
  int status;
  std::string text;
};

std::variant<CommandLine, ParseExit> parse_command_line(const std::string& program,
                                                        const std::vector<std::string>& args);

// What the console summary of -s shows: the job's options with the command
// line's beacon and frame thresholds and its -v (the job itself keeps the
// defaults for those; -d reaches both).
Options summary_options(const CommandLine& cl, Options job);

}  // namespace tarnwick
