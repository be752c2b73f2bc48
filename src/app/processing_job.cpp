#include "app/processing_job.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "capture/capture_type.h"
#include "capture/standard_input.h"
#include "report/json_export.h"
#include "report/report_rules.h"
#include "report/xls_export.h"
#include "vocabulary/constants.h"
#include "xlsx/xlsx_workbook.h"

namespace tarnwick {

Logger& shell_logger() { return Logger::channel("tarnwick.shell"); }

namespace {

constexpr size_t max_file_name_bytes = 255;
constexpr std::string_view report_extension = ".xlsx";

// Why the engine could not analyse the file, from what it recorded and what
// the file is.
JobResult unanalysed(const WirelessCompanion& engine, const std::string& in_path) {
  using Outcome = JobResult::Outcome;
  const std::string in_file = input_name(in_path);
  if (auto reason = unreadable_input_reason(in_path)) {
    return {Outcome::input_unreadable, fmt::format("cannot read {}: {}", in_file, *reason)};
  }
  const auto& notes = engine.context().exceptions;
  if (!engine.type) {
    return {Outcome::no_frames,
            fmt::format("no analysable frame in {}: the capture ended before any 802.11 frame in a known "
                        "encapsulation",
                        in_file)};
  }
  if (*engine.type == file_type_unknown && notes.empty()) {
    return {Outcome::no_frames,
            fmt::format("no analysable frame in {}: none of its first {} frames (of a capture of Ethernet "
                        "frames, none of its first {} frames or {} MiB) is an 802.11 frame in a known encapsulation",
                        in_file, frame_taste, capwap_taste_frames, capwap_taste_bytes >> 20)};
  }
  const std::string why = notes.empty() ? "the capture could not be read" : notes.back().text;
  return {Outcome::input_unreadable, fmt::format("cannot read {}: {}", in_file, why)};
}

std::atomic<bool> engines_left_to_exit{false};
// The engine left to the process's end: held here, it stays reachable, so a
// leak checker at exit does not take it for a leak.
WirelessCompanion* engine_left_to_exit = nullptr;

// At the end of a job, takes its engine out of the job's hands when the
// process ends with the job.
class EngineAtJobEnd {
 public:
  explicit EngineAtJobEnd(std::unique_ptr<WirelessCompanion>& engine) : engine_(engine) {}
  EngineAtJobEnd(const EngineAtJobEnd&) = delete;
  EngineAtJobEnd& operator=(const EngineAtJobEnd&) = delete;
  ~EngineAtJobEnd() {
    if (engines_left_to_exit) delete std::exchange(engine_left_to_exit, engine_.release());
  }

 private:
  std::unique_ptr<WirelessCompanion>& engine_;
};

// What one job is asked to do, whichever captures it analyses.
struct JobSettings {
  int work_id;
  JobQueue* gui_queue;
  const std::string& in_file;  // the capture (the first of a merged set): names the reports and failures
  const Options& options;
  const Options* summary;
  const std::optional<std::string>& json_path;
  const WorkbookTarget& workbook;
  FindingsWanted* findings = nullptr;  // the window's copy of what the engine found
};

JobResult run_job(const JobSettings& job, const std::function<std::unique_ptr<WirelessCompanion>()>& analyse);

JobCounts counts_of(const WirelessCompanion& engine) {
  const RecordContext& records = engine.context();
  const ReportedClients reported = reported_clients(records);
  return {records.frame.number, records.clients.size(), reported.errors, records.processing_errors(),
          reported.without_network};
}

}  // namespace

int JobResult::exit_status() const {
  switch (outcome) {
    case Outcome::report_written: return exit_report_written;
    case Outcome::input_unreadable: return exit_input_unreadable;
    case Outcome::no_frames: return exit_no_frames;
    case Outcome::report_not_written: return exit_report_not_written;
    case Outcome::failed: break;
  }
  return exit_failed;
}

std::string report_name_for(const std::string& in_file) {
  if (reads_standard_input(in_file)) return "stdin" + std::string(report_extension);
  std::string name = std::filesystem::path(in_file).filename().string();
  if (name.size() + report_extension.size() > max_file_name_bytes) {
    size_t cut = max_file_name_bytes - report_extension.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name + std::string(report_extension);
}

std::string report_path_for(const std::string& in_file) {
  return (std::filesystem::path(in_file).parent_path() / report_name_for(in_file)).string();
}

JobResult process_file(int work_id, JobQueue* gui_queue, const std::string& in_file, const Options& options,
                       Progress* progress, const Options* summary, const std::optional<std::string>& json_path,
                       const WorkbookTarget& workbook, FindingsWanted* findings) {
  const auto analyse = [&] { return std::make_unique<WirelessCompanion>(in_file, options, nullptr, progress); };
  return run_job({work_id, gui_queue, in_file, options, summary, json_path, workbook, findings}, analyse);
}

JobResult process_set(int work_id, JobQueue* gui_queue, const std::vector<std::string>& in_files,
                      const Options& options, Progress* progress, const Options* summary,
                      const std::optional<std::string>& json_path, const WorkbookTarget& workbook,
                      FindingsWanted* findings) {
  const auto analyse = [&] { return std::make_unique<WirelessCompanion>(in_files, options, nullptr, progress); };
  const std::string first = in_files.empty() ? std::string() : in_files.front();
  WorkbookTarget target = workbook;
  if (!target.skip && !target.path) target.path = merged_report_path_for(first);
  return run_job({work_id, gui_queue, first, options, summary, json_path, target, findings}, analyse);
}

void leave_engines_to_process_exit() { engines_left_to_exit = true; }

std::string merged_report_path_for(const std::string& first_file) {
  const auto path = std::filesystem::path(report_path_for(first_file));
  return (path.parent_path() / (path.stem().string() + ".merged.xlsx")).string();
}

namespace {

JobResult run_job(const JobSettings& job, const std::function<std::unique_ptr<WirelessCompanion>()>& analyse) {
  const int work_id = job.work_id;
  JobQueue* gui_queue = job.gui_queue;
  const std::string& in_file = job.in_file;
  const Options& options = job.options;
  const Options* summary = job.summary;
  const std::optional<std::string>& json_path = job.json_path;
  const WorkbookTarget& workbook = job.workbook;
  FindingsWanted* findings = job.findings;
  using Outcome = JobResult::Outcome;
  Logger& log = shell_logger();
  auto report_error = [&](const std::string& text) {
    if (gui_queue) gui_queue->put(fmt::format("{}{}{}", work_id, job_error_tail, unknown_error.text));
    log.error(fmt::format("Error processing file:{}", text));
  };
  try {
    std::optional<std::string> out_file;
    if (!workbook.skip) out_file = workbook.path.value_or(report_path_for(in_file));
    // Refused before the analysis, which may take long: an earlier report
    // that its owner protected, a folder that cannot be written to.
    if (out_file && !unreadable_input_reason(in_file)) {
      if (auto problem = xlsx::replace_problem(*out_file)) {
        report_error(*problem);
        return {Outcome::report_not_written, *problem};
      }
    }
    auto analysed = analyse();
    const EngineAtJobEnd job_end(analysed);
    WirelessCompanion& engine = *analysed;
    const auto with_counts = [&](JobResult result) {
      result.counts = counts_of(engine);
      return result;
    };
    if (engine.critical_error) {
      log.error("Invalid File provided");
      log.error("\tPlease provide wireless capture file");
      if (gui_queue) gui_queue->put(fmt::format("{}{}{}", work_id, job_error_tail, wrong_file.text));
      // A merged set names the capture that stopped it.
      return with_counts(unanalysed(engine, engine.failed_source.empty() ? in_file : engine.failed_source));
    }
    if (findings) findings->result = findings_of(engine, findings->shown);
    if (out_file) {
      log.info(fmt::format(" - {:<25}: {}", "Writing XLS  output to file", *out_file));
      try {
        xls_export report(engine, *out_file, options.debug, options.verbose, nullptr, options.filter_probing);
      } catch (const std::exception& e) {
        report_error(e.what());
        std::string text = e.what();
        if (text.rfind("xlsx: ", 0) == 0) text.erase(0, 6);
        return with_counts({Outcome::report_not_written, fmt::format("the report was not written: {}", text)});
      }
      log.info("XLSX Generation Done");
      if (findings) findings->result.workbook = *out_file;
    }
    const bool json_to_standard_output = json_path == "-";
    if (json_path) {
      log.info(json_to_standard_output ? std::string(" - Writing JSON output to standard output")
                                       : fmt::format(" - {:<25}: {}", "Writing JSON output to file", *json_path));
      try {
        write_json_report(engine, *json_path);
      } catch (const std::exception& e) {
        report_error(e.what());
        std::string text = e.what();
        if (text.find(*json_path) == std::string::npos) text = *json_path + ": " + text;
        return with_counts({Outcome::report_not_written, "the JSON document was not written: " + text});
      }
      log.info("JSON Generation Done");
    }
    if (gui_queue) gui_queue->put(fmt::format("{}{}", work_id, job_done_tail));
    if (summary) engine.print_results(json_to_standard_output ? std::cerr : std::cout, *summary);
    return with_counts({Outcome::report_written, {}});
  } catch (const std::exception& e) {
    report_error(e.what());
    return {Outcome::failed, fmt::format("processing {} failed: {}", input_name(in_file), e.what())};
  }
}

}  // namespace

}  // namespace tarnwick
