#include "app/processing_job.h"

#include <filesystem>

#include <fmt/format.h>

#include "report/xls_export.h"

namespace tarnwick {

Logger& shell_logger() { return Logger::channel("tarnwick.shell"); }

std::string report_path_for(const std::string& in_file) {
  const std::filesystem::path input(in_file);
  return (input.parent_path() / (input.filename().string() + ".xlsx")).string();
}

void process_file(int work_id, JobQueue* gui_queue, const std::string& in_file, const Options& options,
                  Progress* progress) {
  Logger& log = shell_logger();
  try {
    WirelessCompanion engine(in_file, options, nullptr, progress);
    if (engine.critical_error) {
      log.error("Invalid File provided");
      log.error("\tPlease provide wireless capture file");
      if (gui_queue) gui_queue->put(fmt::format("{}{}{}", work_id, job_error_tail, wrong_file.text));
      return;
    }
    const std::string out_file = report_path_for(in_file);
    log.info(fmt::format(" - {:<25}: {}", "Writing XLS  output to file", out_file));
    xls_export report(engine, out_file, options.debug, options.verbose, nullptr, options.filter_probing);
    log.info("XLSX Generation Done");
    if (gui_queue) gui_queue->put(fmt::format("{}{}", work_id, job_done_tail));
  } catch (const std::exception& e) {
    if (gui_queue) gui_queue->put(fmt::format("{}{}{}", work_id, job_error_tail, unknown_error.text));
    log.error(fmt::format("Error processing file:{}", e.what()));
  }
}

}  // namespace tarnwick
