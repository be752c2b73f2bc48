#pragma once
// Silences the engine's log lines for the life of the object: corpus tests
// analyse hundreds of captures whose warnings would drown the test output.
#include "common/logging.h"

namespace tarnwick::testing {

class QuietLog {
 public:
  QuietLog() : previous_(Logger::set_sink([](auto, auto) {})) {}
  ~QuietLog() { Logger::set_sink(previous_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  LogSink previous_;
};

}  // namespace tarnwick::testing
