#pragma once
// One job: a capture file through the analysis engine and, when the engine
// could read it, through the workbook writer. Reports its end as one message
// on the queue when a queue is given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_findings.h"
#include "app/job_queue.h"
#include "common/logging.h"
#include "records/options.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

struct ErrorMessage {
  std::string_view text;
  std::string_view detect;
  std::string_view link;
};

// The two failures the window can explain, in the order the window tests them.
inline constexpr ErrorMessage wrong_file{
    "Unrecognized file format. Please check file type. Click here for more information", "Unrecognized file",
    TARNWICK_HELP_URL_WRONG_FILE};
inline constexpr ErrorMessage unknown_error{
    "Unknown error while processing file. Click here for more information", "Unknown error",
    TARNWICK_HELP_URL_UNKNOWN_ERROR};
inline constexpr const ErrorMessage* error_messages[] = {&wrong_file, &unknown_error};

inline constexpr std::string_view job_done_tail = " ::: done | ";
inline constexpr std::string_view job_error_tail = " ::: error | ";

// The shell's own log channel.
Logger& shell_logger();

// The report's file name: the input's file name with ".xlsx" appended ("stdin.xlsx"
// for standard input, "-"). A name too long for that (the limit is 255 bytes)
// is cut first, at a character boundary.
std::string report_name_for(const std::string& in_file);
// The report path: report_name_for in the input's directory.
std::string report_path_for(const std::string& in_file);

// Where a job writes its workbook: beside the capture (report_path_for)
// unless a path is given, or nowhere with `skip` (--no-workbook).
struct WorkbookTarget {
  std::optional<std::string> path;
  bool skip = false;
};

// Exit status of the program, by how its run ended.
inline constexpr int exit_report_written = 0;
inline constexpr int exit_failed = 1;  // unexpected failure; the window cannot open
inline constexpr int exit_usage = 2;   // unknown option, missing or non-integer value
inline constexpr int exit_input_unreadable = 3;  // missing, unreadable, not a capture, damaged
inline constexpr int exit_no_frames = 4;         // a capture without an 802.11 frame to analyse
inline constexpr int exit_report_not_written = 5;  // the workbook or the JSON document

// What the engine found in a capture it read; all zero when it read none.
struct JobCounts {
  uint64_t frames = 0;
  uint64_t clients = 0;            // client records made, reported or not
  uint64_t client_errors = 0;      // Error events on the reported clients' timelines
  uint64_t processing_errors = 0;  // frames invalid or with a bad FCS, exceptions
  uint64_t without_network = 0;    // reported clients whose network access failed
};

// How a job ended; `reason` (empty on success) is one line saying what
// happened, naming the file.
struct JobResult {
  enum class Outcome { report_written, input_unreadable, no_frames, report_not_written, failed };
  Outcome outcome = Outcome::failed;
  std::string reason;
  JobCounts counts{};

  bool written() const { return outcome == Outcome::report_written; }
  int exit_status() const;
};

// The workbook goes where `workbook` says. With `summary`, the engine's console summary is printed to standard output
// under those settings once the workbook is written. With `json_path`, the
// results are also written as a JSON document there after the workbook ("-":
// to standard output, and then the summary goes to standard error); a
// failure to write it ends the job as `report_not_written`, naming the path.
// With `findings`, what the engine found is copied there once it has read
// the capture, before the workbook is written (a failed workbook keeps them).
JobResult process_file(int work_id, JobQueue* gui_queue, const std::string& in_file, const Options& options,
                       Progress* progress = nullptr, const Options* summary = nullptr,
                       const std::optional<std::string>& json_path = std::nullopt,
                       const WorkbookTarget& workbook = {}, FindingsWanted* findings = nullptr);

// Several captures of one site analysed as one job (WirelessCompanion's
// merged form): one workbook, beside the first capture by default
// (merged_report_path_for), one JSON document. A capture that cannot be read,
// or is of another kind than the first, stops the set; the result names it.
JobResult process_set(int work_id, JobQueue* gui_queue, const std::vector<std::string>& in_files,
                      const Options& options, Progress* progress = nullptr, const Options* summary = nullptr,
                      const std::optional<std::string>& json_path = std::nullopt,
                      const WorkbookTarget& workbook = {}, FindingsWanted* findings = nullptr);

// For a process that ends with its job (the command line's one capture or
// merged set): from now on each job's engine, records and timelines are left
// to the process's end rather than freed record by record, which on a busy
// site is a noticeable share of the run. The window and batch runs go on
// after a job and never call it.
void leave_engines_to_process_exit();

// A merged set's workbook beside its first capture: capture.pcapng gives
// capture.pcapng.merged.xlsx.
std::string merged_report_path_for(const std::string& first_file);

}  // namespace tarnwick
