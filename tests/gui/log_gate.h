#pragma once
// Collects the log lines of every channel and can hold the thread that logs
// a given line until the test lets it go: a job on a worker thread then
// stands still at a known point (while tasting, before post-processing).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging.h"

namespace tarnwick::testing {

class LogGate {
 public:
  explicit LogGate(std::vector<std::string> gates = {})
      : gates_(std::move(gates)), reached_(gates_.size(), false), released_(gates_.size(), false) {
    previous_ = Logger::set_sink([this](std::string_view, std::string_view line) { on_line(line); });
  }
  ~LogGate() {
    {
      std::lock_guard lock(mutex_);
      released_.assign(released_.size(), true);
    }
    changed_.notify_all();
    Logger::set_sink(previous_);
  }
  LogGate(const LogGate&) = delete;
  LogGate& operator=(const LogGate&) = delete;

  // Waits until some thread logged gate `i`'s line; false after a minute.
  bool wait_reached(size_t i) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return bool(reached_[i]); });
  }
  void release(size_t i) {
    {
      std::lock_guard lock(mutex_);
      released_[i] = true;
    }
    changed_.notify_all();
  }
  size_t count(std::string_view line) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }

 private:
  void on_line(std::string_view line) {
    std::unique_lock lock(mutex_);
    lines_.emplace_back(line);
    for (size_t i = 0; i < gates_.size(); ++i) {
      if (reached_[i] || line != gates_[i]) continue;
      reached_[i] = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return bool(released_[i]); });
      return;
    }
  }

  std::vector<std::string> gates_;
  std::vector<bool> reached_, released_;
  std::vector<std::string> lines_;
  std::mutex mutex_;
  std::condition_variable changed_;
  LogSink previous_;
};

}  // namespace tarnwick::testing
