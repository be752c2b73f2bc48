// Cost of one Spreadbin update on a stream of signal levels like those of a
// busy capture: a station's level drifts slowly between -90 and -30 dBm and
// every frame adds noise. Captures carry whole dBm, so the integer stream is
// the one the engine sees (it fits in the bins and mostly raises counts);
// the continuous stream keeps the histogram full and exercises merging.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "spreadbin/spreadbin.h"

namespace {

constexpr std::size_t stream_length = 1'000'000;

std::vector<double> signal_levels(bool whole_dbm) {
  std::mt19937_64 rng(20240611);
  std::normal_distribution<double> drift(0.0, 0.3);
  std::normal_distribution<double> noise(0.0, 3.5);
  std::vector<double> levels;
  levels.reserve(stream_length);
  double level = -62.0;
  for (std::size_t i = 0; i < stream_length; ++i) {
    level = std::clamp(level + drift(rng), -90.0, -30.0);
    const double sample = std::clamp(level + noise(rng), -95.0, -25.0);
    levels.push_back(whole_dbm ? std::round(sample) : sample);
  }
  return levels;
}

void run_updates(benchmark::State& state, const std::vector<double>& levels, bool weighted) {
  for (auto _ : state) {
    tarnwick::Spreadbin h(100, weighted);
    for (const double level : levels) update(h, level);
    benchmark::DoNotOptimize(h.bins.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(levels.size()));
}

void BM_SpreadbinUpdateWholeDbm(benchmark::State& state) {
  static const std::vector<double> levels = signal_levels(true);
  run_updates(state, levels, false);
}
BENCHMARK(BM_SpreadbinUpdateWholeDbm)->Unit(benchmark::kMillisecond);

void BM_SpreadbinUpdateContinuousDbm(benchmark::State& state) {
  static const std::vector<double> levels = signal_levels(false);
  run_updates(state, levels, state.range(0) != 0);
}
BENCHMARK(BM_SpreadbinUpdateContinuousDbm)->Arg(0)->Arg(1)->ArgName("weighted")->Unit(benchmark::kMillisecond);

}  // namespace
