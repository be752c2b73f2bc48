#pragma once
// Log channels: every line is "LEVEL - message" on standard output (or on a
// sink that tests install). Channels differ only by name; all log at debug
// level and up unless a caller raises the level.
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

std::string_view level_name(LogLevel level);

// Receives every emitted line (without the trailing newline).
using LogSink = std::function<void(std::string_view channel, std::string_view line)>;

class Logger {
 public:
  explicit Logger(std::string name, LogLevel level = LogLevel::debug)
      : name_(std::move(name)), level_(level) {}

  const std::string& name() const { return name_; }
  void set_level(LogLevel level) { level_ = level; }
  bool enabled(LogLevel level) const { return level >= level_; }

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view m) const { log(LogLevel::debug, m); }
  void info(std::string_view m) const { log(LogLevel::info, m); }
  void warning(std::string_view m) const { log(LogLevel::warning, m); }
  void error(std::string_view m) const { log(LogLevel::error, m); }
  void critical(std::string_view m) const { log(LogLevel::critical, m); }

  // Process-wide channel by name, created on first use (like `tarnwick`).
  static Logger& channel(const std::string& name);

  // Replaces where lines go (standard output by default); returns the previous sink.
  // An empty sink restores standard output.
  static LogSink set_sink(LogSink sink);
  // Sends the lines to standard error from now on (where standard output is
  // taken: a JSON document written there, a batch child's captured output).
  static void send_to_standard_error();

 private:
  std::string name_;
  LogLevel level_;
};

// Channel names used across the program.
inline constexpr const char* engine_channel = "tarnwick";

}  // namespace tarnwick
