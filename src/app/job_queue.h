#pragma once
// The thread-safe FIFO queue on which a job puts its one result message and
// which the window polls without blocking.
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick {

class JobQueue {
 public:
  void put(std::string message) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(message));
  }
  std::optional<std::string> try_get() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::string m = std::move(items_.front());
    items_.pop_front();
    return m;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> items_;
};

}  // namespace tarnwick
