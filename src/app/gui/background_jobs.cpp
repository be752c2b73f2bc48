#include "app/gui/background_jobs.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/batch_run.h"

namespace tarnwick {
namespace {

void reset(Progress& progress) {
  progress.frames = 0;
  progress.done = 0;
  progress.total = 0;
  progress.finished = false;
}

std::shared_ptr<const JobFindings> findings_if_analysed(const JobResult& result, FindingsWanted& wanted) {
  const bool analysed = result.written() || result.outcome == JobResult::Outcome::report_not_written;
  if (!analysed) return nullptr;
  return std::make_shared<const JobFindings>(std::move(wanted.result));
}

CaptureFindings run_capture(BackgroundJob& job, JobQueue& queue, size_t index, const std::string& capture) {
  const auto started = std::chrono::steady_clock::now();
  FindingsWanted wanted{job.request.shown, {}};
  std::optional<std::string> json;
  if (job.request.json) json = json_path_for(capture);
  CaptureOutcome outcome;
  outcome.index = index;
  outcome.capture = capture;
  outcome.result = process_file(0, &queue, capture, job.request.options, &job.progress, nullptr, json, {}, &wanted);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {capture, capture_line(outcome), outcome.result, findings_if_analysed(outcome.result, wanted)};
}

std::string json_beside(const std::string& workbook) {
  return workbook.substr(0, workbook.size() - std::string_view(".xlsx").size()) + ".json";
}

// The captures of the inputs as one site: one job, one line for the set
// (named by its first capture), after a line for each input that gave none.
void run_merged_set(BackgroundJob& job, JobQueue& queue) {
  CaptureList found = collect_captures(job.request.inputs);
  for (std::string& problem : found.problems)
    job.add_ended_capture({{}, problem, {JobResult::Outcome::input_unreadable, problem, {}}, nullptr});
  if (found.captures.empty()) return;
  job.capture_count = 1;
  const auto started = std::chrono::steady_clock::now();
  const std::string& first = found.captures.front();
  FindingsWanted wanted{job.request.shown, {}};
  std::optional<std::string> json;
  if (job.request.json) json = merged_json_path_for(first);
  CaptureOutcome outcome;
  outcome.capture = first;
  outcome.result = process_set(0, &queue, found.captures, job.request.options, &job.progress, nullptr, json,
                               {}, &wanted);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  job.add_ended_capture({first, capture_line(outcome), outcome.result, findings_if_analysed(outcome.result, wanted)});
}

}  // namespace

std::vector<CaptureFindings> BackgroundJob::take_ended_captures() {
  std::lock_guard lock(mutex_);
  return std::exchange(ended_captures_, {});
}

void BackgroundJob::add_ended_capture(CaptureFindings capture) {
  std::lock_guard lock(mutex_);
  ended_captures_.push_back(std::move(capture));
}

std::string json_path_for(const std::string& capture) { return json_beside(report_path_for(capture)); }

std::string merged_json_path_for(const std::string& first_capture) {
  return json_beside(merged_report_path_for(first_capture));
}

void run_job(BackgroundJob& job, JobQueue& queue) {
  if (job.request.merge) {
    run_merged_set(job, queue);
    return;
  }
  std::vector<std::string> captures = job.request.inputs;
  // A folder gives its captures, as on the command line; a single file is
  // taken as it is.
  if (job.request.batch) {
    CaptureList found = collect_captures(captures);
    captures = std::move(found.captures);
    for (std::string& problem : found.problems)
      job.add_ended_capture({{}, problem, {JobResult::Outcome::input_unreadable, problem, {}}, nullptr});
  }
  job.capture_count = captures.size();
  for (size_t i = 0; i < captures.size(); ++i) {
    reset(job.progress);
    job.current_capture = i;
    job.add_ended_capture(run_capture(job, queue, i, captures[i]));
  }
}

BackgroundJob& BackgroundJobs::start(JobRequest request) {
  auto job = std::make_shared<BackgroundJob>(std::move(request));
  job_ = job;
  std::thread([job, queue = queue_] {
    // Marks the end even if something unexpected escapes the job, so the
    // window never waits forever for a worker that is gone.
    struct EndMark {
      BackgroundJob& job;
      ~EndMark() { job.ended.store(true, std::memory_order_release); }
    } end_mark{*job};
    try {
      run_job(*job, *queue);
    } catch (...) {
      shell_logger().error("Error processing file:unexpected failure outside the job");
    }
  }).detach();
  return *job;
}

int progress_bar_position(uint64_t done, uint64_t total, int cycle) {
  if (total == 0) return cycle;
  return static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

int next_cycle_position(int cycle) { return cycle >= 100 ? 0 : cycle + 1; }

}  // namespace tarnwick
