// bench-engine [-n RUNS] [-1] [-v] CAPTURE
// Runs the analysis engine alone (no workbook) over a capture and prints its
// throughput and the process's peak resident memory. With -n, the engine runs
// that many times in this process and the median run is reported. With -1,
// the capture is read on the analysing thread instead of beside it. The CPU
// time (user + system) is printed too: on a shared machine it says more about
// the engine than the wall time does.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/logging.h"
#include "records/options.h"
#include "engine/wireless_companion.h"

namespace {

rusage self_usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double peak_rss_mb() { return static_cast<double>(self_usage().ru_maxrss) / 1024.0; }  // ru_maxrss is in KiB

double cpu_seconds() {
  const rusage u = self_usage();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Run {
  double seconds;
  double cpu_seconds;
  uint64_t frames;
};

Run run_engine(const std::string& path, bool single_thread) {
  tarnwick::Options options;
  options.input_file = path;
  options.single_thread = single_thread;
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  tarnwick::WirelessCompanion engine(path, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (engine.critical_error) throw std::runtime_error("the engine could not read " + path);
  return {seconds, cpu_seconds() - cpu_start, engine.context().frame.number};
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [-n RUNS] [-1] [-v] CAPTURE\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool verbose = false;
  bool single_thread = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "-v") == 0) verbose = true;
    else if (std::strcmp(argv[i], "-1") == 0) single_thread = true;
    else if (path.empty() && argv[i][0] != '-') path = argv[i];
    else return usage(argv[0]);
  }
  if (path.empty()) return usage(argv[0]);
  if (!verbose) tarnwick::Logger::set_sink([](std::string_view, std::string_view) {});

  try {
    const double rss_before = peak_rss_mb();
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) results.push_back(run_engine(path, single_thread));
    std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& median = results[results.size() / 2];
    std::printf(
        "engine%s: %.1f MB, %llu frames in %.3f s: %.0f MB/s, %.2f M frames/s; CPU %.3f s (%.0f MB per CPU second); "
        "peak RSS %.1f MB (%.1f MB before)\n",
        single_thread ? " (one thread)" : "", megabytes, static_cast<unsigned long long>(median.frames),
        median.seconds, megabytes / median.seconds, static_cast<double>(median.frames) / median.seconds / 1e6, median.cpu_seconds, megabytes / median.cpu_seconds,
        peak_rss_mb(), rss_before);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-engine: %s\n", e.what());
    return 1;
  }
  return 0;
}
