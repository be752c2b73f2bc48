#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/processing_job.h"
#include "app/terminal_progress.h"
#include "vocabulary/constants.h"

#ifdef TARNWICK_HAVE_GUI
#include "app/gui/main_window.h"
#endif

using namespace tarnwick;

namespace {

int run_headless(const CommandLine& cl) {
  // Only the debug switch reaches the job on this path; -v, -bc and -fc are
  // checked by the parser but the job runs with the record's defaults.
  Options options;
  options.debug = cl.debug;
  std::cout << "*** Processing input file" << std::endl;
  Progress progress;
  // A progress line on standard error when it is a terminal; never on the log lines.
  auto bar = TerminalProgress::start_if_terminal(progress);
  process_file(0, nullptr, *cl.input_file, options, &progress);
  bar.reset();
  std::cout << "*** Done" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_command_line(program, args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text;
    return exit->status;
  }
  const auto& cl = std::get<CommandLine>(parsed);
  if (cl.version) {
    std::cout << _version << std::endl;
    return 0;
  }
  if (cl.input_file) return run_headless(cl);
#ifdef TARNWICK_HAVE_GUI
  return run_desktop_window(argc, argv);
#else
  std::cerr << "This build has no desktop window; use -i FILE\n";
  return 1;
#endif
}
