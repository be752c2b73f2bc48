#pragma once
// The jobs the window has started: each runs `process_file` on a detached
// worker thread of its own and reports on the window's queue. The window
// keeps a job here until its worker returns, so it knows which reports are
// still being written and whose progress to show.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/job_queue.h"
#include "records/options.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

struct BackgroundJob {
  std::string in_file;
  std::string report_key;  // the report's path, made absolute so two spellings compare equal
  Options options;
  Progress progress;
  std::atomic<bool> ended{false};  // set by the worker after process_file returned
};

class BackgroundJobs {
 public:
  explicit BackgroundJobs(std::shared_ptr<JobQueue> queue) : queue_(std::move(queue)) {}

  // Starts the job on a detached worker. The worker shares ownership of the
  // job and the queue, so neither dies under it if the window goes first.
  const BackgroundJob& start(const std::string& in_file, const Options& options);

  // True when a job that has not ended writes the report that `in_file` would get.
  bool writing_report_of(const std::string& in_file) const;

  // The most recently started job still held (ended or not), or null.
  const BackgroundJob* most_recent() const { return jobs_.empty() ? nullptr : jobs_.back().get(); }

  // Drops the jobs whose worker has returned.
  void forget_ended();

  bool empty() const { return jobs_.empty(); }

 private:
  std::shared_ptr<JobQueue> queue_;
  std::vector<std::shared_ptr<BackgroundJob>> jobs_;
};

// The key under which a report is compared: its path, absolute and normalised.
std::string report_key_for(const std::string& in_file);

// Where the progress bar stands: the share of the file read when its size is
// known, otherwise the cycling position (the bar then only says "busy").
int progress_bar_position(uint64_t done, uint64_t total, int cycle);

// The cycling position one timer tick later: +1, back to 0 after 100.
int next_cycle_position(int cycle);

}  // namespace tarnwick
