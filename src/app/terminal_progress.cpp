#include "app/terminal_progress.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick {
namespace {

constexpr int bar_cells = 30;
constexpr double bytes_per_mb = 1e6;
// Back to the start of the line and erase it: leaves the cursor where a
// log line can begin.
constexpr std::string_view erase_line = "\r\x1b[K";

std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

std::string progress_line(uint64_t frames, uint64_t done, uint64_t total, double elapsed_seconds) {
  const double rate = elapsed_seconds > 0 ? double(done) / bytes_per_mb / elapsed_seconds : 0.0;
  if (total == 0)
    return fmt::format("{:12} frames {:10.1f} MB read {:8.1f} MB/s", frames, double(done) / bytes_per_mb, rate);
  done = std::min(done, total);
  const int percent = static_cast<int>(done * 100 / total);
  const int filled = static_cast<int>(done * bar_cells / total);
  const std::string bar = std::string(size_t(filled), '#') + std::string(size_t(bar_cells - filled), '-');
  std::string left = "--:--";
  if (done == total) {
    left = duration_text(0);
  } else if (rate > 0) {
    left = duration_text(double(total - done) / bytes_per_mb / rate);
  }
  return fmt::format("[{}] {:3}% {:8.1f} MB/s {:>8} left", bar, percent, rate, left);
}

TerminalProgress::TerminalProgress(const Progress& progress, std::FILE* out, std::chrono::milliseconds interval)
    : progress_(progress), out_(out), interval_(interval), started_(std::chrono::steady_clock::now()) {
  previous_sink_ = Logger::set_sink([this](std::string_view channel, std::string_view line) {
    write_log_line(channel, line);
  });
  {
    std::lock_guard lock(mutex_);
    draw();
  }
  thread_ = std::thread([this] { run(); });
}

TerminalProgress::~TerminalProgress() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // A copy: a log line in flight on another thread may still be using ours.
  LogSink restore;
  {
    std::lock_guard lock(mutex_);
    restore = previous_sink_;
  }
  Logger::set_sink(std::move(restore));
  std::lock_guard lock(mutex_);
  erase();
}

std::unique_ptr<TerminalProgress> TerminalProgress::start_if_terminal(const Progress& progress) {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  return std::make_unique<TerminalProgress>(progress, stderr);
}

void TerminalProgress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) draw();
}

void TerminalProgress::draw() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const std::string line = progress_line(progress_.frames.load(std::memory_order_relaxed),
                                         progress_.done.load(std::memory_order_relaxed),
                                         progress_.total.load(std::memory_order_relaxed), elapsed);
  std::fputs(fmt::format("\r{}\x1b[K", line).c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void TerminalProgress::erase() {
  if (!drawn_) return;
  std::fwrite(erase_line.data(), 1, erase_line.size(), out_);
  std::fflush(out_);
  drawn_ = false;
}

void TerminalProgress::write_log_line(std::string_view channel, std::string_view line) {
  std::lock_guard lock(mutex_);
  erase();
  if (previous_sink_) {
    previous_sink_(channel, line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tarnwick
