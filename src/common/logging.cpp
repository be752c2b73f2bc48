#include "common/logging.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    case LogLevel::critical: return "CRITICAL";
  }
  return "NOTSET";
}

void Logger::log(LogLevel level, std::string_view message) const {
  if (!enabled(level)) return;
  std::string line = fmt::format("{} - {}", level_name(level), message);
  std::lock_guard lock(sink_mutex());
  if (auto& sink = current_sink()) {
    sink(name_, line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Logger& Logger::channel(const std::string& name) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<Logger>> channels;
  std::lock_guard lock(m);
  auto& slot = channels[name];
  if (!slot) slot = std::make_unique<Logger>(name);
  return *slot;
}

LogSink Logger::set_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

void Logger::send_to_standard_error() {
  set_sink([](std::string_view, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  });
}

}  // namespace tarnwick
