#include "app/processing_job.h"

#include <filesystem>

#include <fmt/format.h>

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
  } catch (const std::exception& e) {
    if (gui_queue) gui_queue->put(fmt::format("{}{}{}", work_id, job_error_tail, unknown_error.text));
    log.error(fmt::format("Error processing file:{}", e.what()));
  }
}

}  // namespace tarnwick
