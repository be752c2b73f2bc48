#pragma once
// A one-line progress bar on a terminal for the headless path: percentage,
// read rate and time left (frames, bytes and rate when the size is unknown), redrawn in place from a thread of its own while
// the job reads the capture. Log lines on standard output stay whole: the
// bar is erased before each one and drawn again on the next tick.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/logging.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

class TerminalProgress {
 public:
  static constexpr std::chrono::milliseconds default_interval{200};

  // Draws the first line at once, then every `interval` until destroyed.
  TerminalProgress(const Progress& progress, std::FILE* out, std::chrono::milliseconds interval = default_interval);
  // Stops drawing and clears the line.
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // A bar on standard error when standard error is a terminal; none otherwise.
  static std::unique_ptr<TerminalProgress> start_if_terminal(const Progress& progress);

 private:
  void run();
  void draw();
  void erase();
  void write_log_line(std::string_view channel, std::string_view line);

  const Progress& progress_;
  std::FILE* out_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point started_;
  LogSink previous_sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

// The bar's text for `frames` and `done` of `total` bytes read in
// `elapsed_seconds` (`total` 0: size unknown, no percentage: the frames and
// bytes read instead). At most 79 columns.
std::string progress_line(uint64_t frames, uint64_t done, uint64_t total, double elapsed_seconds);

}  // namespace tarnwick
