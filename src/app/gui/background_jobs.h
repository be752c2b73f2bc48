#pragma once
// The job the window has started: one capture, or several run one after
// another as a batch, on a detached worker thread that reports on the
// window's queue. The window keeps the job until its worker returns and takes
// each capture's findings as it ends; it starts no second job meanwhile.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/job_findings.h"
#include "app/job_queue.h"
#include "app/processing_job.h"
#include "records/options.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

struct JobRequest {
  std::vector<std::string> inputs;  // capture files or folders, as the user gave them
  Options options;                  // the job's own
  Options shown;                    // the thresholds the findings are listed under
  bool json = false;                // a JSON document beside each capture
  bool batch = false;               // several captures, or a folder: a line each
  // Several captures, or a folder, analysed as one capture of the site
  // (--merge): one workbook and JSON document beside the first capture.
  bool merge = false;
};

// One capture of a job, once it has ended.
struct CaptureFindings {
  std::string capture;
  std::string line;  // as the command line prints it for a batch
  JobResult result;
  std::shared_ptr<const JobFindings> findings;  // null when the capture was not analysed
};

class BackgroundJob {
 public:
  explicit BackgroundJob(JobRequest request) : request(std::move(request)) {}

  const JobRequest request;
  Progress progress;  // of the capture being read, reset for each capture
  std::atomic<size_t> capture_count{0};  // known once the folders are searched
  std::atomic<size_t> current_capture{0};
  std::atomic<bool> ended{false};  // set by the worker after its last capture

  // The captures that ended since the last call, in order.
  std::vector<CaptureFindings> take_ended_captures();
  void add_ended_capture(CaptureFindings capture);

 private:
  std::mutex mutex_;
  std::vector<CaptureFindings> ended_captures_;
};

// The JSON document's path for a capture: beside it, named after it.
std::string json_path_for(const std::string& capture);
// A merged set's JSON document: beside its workbook (merged_report_path_for).
std::string merged_json_path_for(const std::string& first_capture);

// Runs every capture of the job, one after another, or the set as one (on
// the worker).
void run_job(BackgroundJob& job, JobQueue& queue);

class BackgroundJobs {
 public:
  explicit BackgroundJobs(std::shared_ptr<JobQueue> queue) : queue_(std::move(queue)) {}

  // Starts the job on a detached worker. The worker shares ownership of the
  // job and the queue, so neither dies under it if the window goes first.
  BackgroundJob& start(JobRequest request);

  // The job started last, until forget() after its worker has returned.
  BackgroundJob* current() const { return job_.get(); }
  void forget() { job_.reset(); }

 private:
  std::shared_ptr<JobQueue> queue_;
  std::shared_ptr<BackgroundJob> job_;
};

// Where the progress bar stands: the share of the file read when its size is
// known, otherwise the cycling position (the bar then only says "busy").
int progress_bar_position(uint64_t done, uint64_t total, int cycle);

// The cycling position one timer tick later: +1, back to 0 after 100.
int next_cycle_position(int cycle);

}  // namespace tarnwick
