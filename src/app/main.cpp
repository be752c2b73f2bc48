#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/command_line.h"
#include "app/merged_run.h"
#include "app/processing_job.h"
#include "app/terminal_progress.h"
#include "vocabulary/constants.h"
#include "xlsx/xlsx_workbook.h"

#ifdef TARNWICK_HAVE_GUI
#include "app/gui/main_window.h"
#endif

using namespace tarnwick;

namespace {

int run_headless(const std::string& program, const CommandLine& cl) {
  // Only the debug switch reaches the job on this path; -v, -bc and -fc are
  // checked by the parser but the job runs with the record's defaults.
  Options options;
  options.debug = cl.debug;
  options.keys = cl.keys;
  if (cl.keys_file_readable_by_others)
    std::cerr << program << ": warning: the keys file can be read by other users (chmod 600 it)" << std::endl;
  // -s: -bc, -fc and -v shape the console summary, not the workbook.
  const Options summary = summary_options(cl, options);
  if (several_captures(cl.input_files)) {
    BatchSettings batch{cl.input_files, cl.jobs ? static_cast<unsigned>(*cl.jobs) : default_jobs(), cl.json,
                        options, std::nullopt, cl.output, cl.no_workbook};
    if (cl.summary) batch.summary = summary;
    return run_batch(program, batch, std::cout, std::cerr);
  }
  // One capture: the process ends with the job.
  leave_engines_to_process_exit();
  const std::string& input_file = cl.input_files.front();
  WorkbookTarget workbook{std::nullopt, cl.no_workbook};
  if (cl.output) {
    // -o names the workbook, or an existing folder to put it in.
    std::error_code not_a_folder;
    workbook.path = std::filesystem::is_directory(*cl.output, not_a_folder)
                        ? (std::filesystem::path(*cl.output) / report_name_for(input_file)).string()
                        : *cl.output;
  }
  // With the JSON document or the summary on standard output, everything else
  // the job says goes to standard error, so a script reads only what it asked for.
  const bool results_to_standard_output = cl.json == "-" || cl.summary;
  std::ostream& console = results_to_standard_output ? std::cerr : std::cout;
  if (results_to_standard_output) Logger::send_to_standard_error();
  console << "*** Processing input file" << std::endl;
  Progress progress;
  // A progress line on standard error when it is a terminal; never on the log lines.
  auto bar = TerminalProgress::start_if_terminal(progress);
  const JobResult result =
      process_file(0, nullptr, input_file, options, &progress, cl.summary ? &summary : nullptr, cl.json, workbook);
  bar.reset();
  console << "*** Done" << std::endl;
  // The log lines go to standard output (standard error with -s or --json -);
  // what went wrong goes to standard error too, and the exit status tells a script.
  if (!result.written()) std::cerr << program << ": " << result.reason << std::endl;
  return result.exit_status();
}

#ifdef TARNWICK_HAVE_GUI
// The window needs a display server; without one, the toolkit would abort
// with a message about its platform plugins.
bool display_available() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}
#endif

int no_window(const std::string& program, std::string_view why) {
  std::cerr << program << ": " << why << "; to analyse a capture without the window, run:\n  " << program
            << " -i CAPTURE_FILE\n(" << program << " -h lists the options and the exit status)" << std::endl;
  return exit_failed;
}

// The workbook writer allocates and frees millions of small cells, strings and
// XML nodes. glibc's defaults give freed memory back to the kernel early and
// fault it in again on the next allocation; keeping it costs no extra peak.
void keep_freed_memory() {
  constexpr int top_pad = 64 << 20;
  constexpr int trim_threshold = 512 << 20;
  constexpr int mmap_threshold = 64 << 20;
  mallopt(M_TOP_PAD, top_pad);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
  mallopt(M_MMAP_THRESHOLD, mmap_threshold);
}

// Every streamed sheet of a workbook holds a descriptor until the workbook
// closes, and the soft limit is often 1024 where the hard one is far higher:
// raise it so that long reports stream rather than fall back to memory.
void raise_descriptor_limit() {
  constexpr rlim_t wanted = 65536;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= wanted) return;
  files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(files.rlim_max, wanted);
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory();
  raise_descriptor_limit();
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
  // A job interrupted while it writes leaves no temporary file behind.
  xlsx::remove_temporaries_on_signals();
  if (cl.headless() && cl.merge) {
    leave_engines_to_process_exit();  // one merged set: the process ends with the job
    return run_merged(program, cl, std::cerr);
  }
  if (cl.headless()) return run_headless(program, cl);
#ifdef TARNWICK_HAVE_GUI
  if (!display_available()) return no_window(program, "the window needs a display (DISPLAY is not set)");
  return run_desktop_window(argc, argv, cl.window_files);
#else
  return no_window(program, "this build has no window");
#endif
}
