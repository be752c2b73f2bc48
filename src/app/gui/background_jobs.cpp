#include "app/gui/background_jobs.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/processing_job.h"

namespace tarnwick {

std::string report_key_for(const std::string& in_file) {
  const std::filesystem::path report(report_path_for(in_file));
  std::error_code ec;
  auto normal = std::filesystem::weakly_canonical(std::filesystem::absolute(report, ec), ec);
  return ec ? report.lexically_normal().string() : normal.string();
}

const BackgroundJob& BackgroundJobs::start(const std::string& in_file, const Options& options) {
  auto job = std::make_shared<BackgroundJob>();
  job->in_file = in_file;
  job->report_key = report_key_for(in_file);
  job->options = options;
  jobs_.push_back(job);
  std::thread([job, queue = queue_] {
    // Marks the end even if something unexpected escapes the job, so the
    // window never waits forever for a worker that is gone.
    struct EndMark {
      BackgroundJob& job;
      ~EndMark() { job.ended.store(true, std::memory_order_release); }
    } end_mark{*job};
    try {
      process_file(0, queue.get(), job->in_file, job->options, &job->progress);
    } catch (...) {
      shell_logger().error("Error processing file:unexpected failure outside the job");
    }
  }).detach();
  return *job;
}

bool BackgroundJobs::writing_report_of(const std::string& in_file) const {
  const std::string key = report_key_for(in_file);
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) {
    return !job->ended.load(std::memory_order_acquire) && job->report_key == key;
  });
}

void BackgroundJobs::forget_ended() {
  std::erase_if(jobs_, [](const auto& job) { return job->ended.load(std::memory_order_acquire); });
}

int progress_bar_position(uint64_t done, uint64_t total, int cycle) {
  if (total == 0) return cycle;
  return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

int next_cycle_position(int cycle) { return cycle >= 100 ? 0 : cycle + 1; }

}  // namespace tarnwick
