// bench-findings CAPTURE
// What the window's findings cost once the engine has read a capture: the
// time to copy them out of the engine, how many clients and timeline rows
// they hold, and the process's peak resident memory before and after.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "app/job_findings.h"
#include "common/logging.h"
#include "engine/wireless_companion.h"
#include "records/options.h"

namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CAPTURE\n", argv[0]);
    return 2;
  }
  try {
    tarnwick::Logger::set_sink([](std::string_view, std::string_view) {});
    const tarnwick::Options options;
    const tarnwick::WirelessCompanion engine(argv[1], options);
    if (engine.critical_error) {
      std::fprintf(stderr, "bench-findings: %s could not be read\n", argv[1]);
      return 1;
    }
    const double before = peak_rss_mb();
    const auto start = std::chrono::steady_clock::now();
    const tarnwick::JobFindings findings = tarnwick::findings_of(engine, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t rows = 0, left_out = 0;
    for (const auto& client : findings.clients) {
      rows += client.timeline.size();
      left_out += client.timeline_rows_left_out;
    }
    std::printf("%s: %llu frames, %zu clients listed, %zu timeline rows (%zu left out) copied in %.3f s; "
                "peak RSS %.1f MB before, %.1f MB after\n",
                argv[1], static_cast<unsigned long long>(findings.frames), findings.clients.size(), rows, left_out,
                seconds, before, peak_rss_mb());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-findings: %s\n", e.what());
    return 1;
  }
  return 0;
}
