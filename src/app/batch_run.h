#pragma once
// Many captures in one run: the -i paths expanded to capture files (folders
// searched recursively), each capture analysed by `process_file` in a child
// process of its own, at most N at once, and one line per capture as each
// ends. A child that crashes or aborts takes no other capture with it, and
// the engine needs no thread safety: each child has its own copy of
// everything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/processing_job.h"
#include "records/options.h"

namespace tarnwick {

// Whether a file found in a folder is taken for its name alone: a capture
// extension (.pcap, .pcapng, .cap, .pkt, ...), or one of those followed by .gz.
bool has_capture_extension(const std::filesystem::path& file);

// Whether the file starts like a capture the analysis reads: pcap, pcapng
// (plain or gzip-compressed) or OmniPeek. For the files of a folder whose
// name says nothing.
bool starts_like_capture(const std::string& path);

// The -i paths as capture files, in the order given, each file once. A file
// path is taken as it is (a missing or unreadable one then fails in its own
// job, as in a one-capture run); a folder gives its captures by name or by
// their first bytes, sorted, leaving out this program's own outputs (.xlsx
// and .json). `problems` says why each folder that gave no capture gave none.
struct CaptureList {
  std::vector<std::string> captures;
  std::vector<std::string> problems;
};
CaptureList collect_captures(const std::vector<std::string>& inputs);

// A report's path for each capture (`extension` ".json" or ".xlsx"):
// `folder`/<capture file name><extension>, and for a later capture of a name
// already taken <name>-2<extension>, <name>-3<extension>, ... in input order.
std::vector<std::string> output_paths_in(const std::string& folder, const std::vector<std::string>& captures,
                                         std::string_view extension);

// How one capture's child ended.
struct CaptureOutcome {
  size_t index = 0;  // in the list of captures
  std::string capture;
  JobResult result;                 // as the child reported it; `failed` when it reported nothing
  std::optional<int> signal;        // the signal that killed the child
  double seconds = 0;               // from the start of the child to its end
  std::string output;               // what the child wrote to standard output (the -s summary)
  std::string log;                  // its log lines and standard error

  int exit_status() const { return result.exit_status(); }
};

// The work of one child; runs in the child process, whose standard output
// and log lines the parent collects.
using CaptureJob = std::function<JobResult(size_t index, const std::string& capture)>;

// Runs `job` for every capture, each in a child process, at most `jobs` at
// once; calls `ended` in this process as each child ends (in the order they
// end). Returns the outcomes in the order of `captures`.
std::vector<CaptureOutcome> run_in_processes(const std::vector<std::string>& captures, unsigned jobs,
                                             const CaptureJob& job,
                                             const std::function<void(const CaptureOutcome&)>& ended);

// The line printed for one capture as it ends:
//   <path>: written in 1.25 s: 1234 frames, 5 clients, 3 errors
//   <path>: unreadable in 0.01 s: cannot read <path>: ...
std::string capture_line(const CaptureOutcome& outcome);

// The exit status of a run of several captures: 0 when every capture was
// written, else the highest status among the failures (a crashed child
// counts as exit_failed; a folder without captures as exit_input_unreadable).
int batch_exit_status(const std::vector<CaptureOutcome>& outcomes, const std::vector<std::string>& problems);

struct BatchSettings {
  std::vector<std::string> inputs;          // the -i paths
  unsigned jobs = 1;                        // captures analysed at once
  std::optional<std::string> json_folder;   // --json
  Options options;                          // the job's options
  std::optional<Options> summary;           // -s: the console summary's options
  std::optional<std::string> workbook_folder;  // -o: the workbooks go there instead of beside their captures
  bool no_workbook = false;                 // --no-workbook
};

// Captures at once when -j is not given: one per core.
unsigned default_jobs();

// The whole run: lines on `out`, failures on `err`; returns the exit status.
int run_batch(const std::string& program, const BatchSettings& settings, std::ostream& out, std::ostream& err);

}  // namespace tarnwick
