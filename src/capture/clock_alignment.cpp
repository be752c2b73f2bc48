#include "capture/clock_alignment.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "capture/capture_reader.h"
#include "capture/heard_frame.h"

namespace tarnwick {
namespace {

constexpr double outlier_deviations = 5;
// Beacons from before the last capture began can still be in the others'
// look if the clocks differ by seconds.
constexpr double clock_sample_lead_seconds = 10;
// Time buckets for the drift's slope: enough for a robust median of slopes,
// few enough that all their pairs are cheap.
constexpr size_t drift_buckets = 64;
// Below the time stamps' resolution a drift changes no aligned time.
constexpr double time_stamp_resolution_s = 1e-6;

double whole_microseconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

double median_of(std::vector<double>& values) {
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  double median = values[middle];
  if (values.size() % 2 == 0) {
    median = (median + *std::max_element(values.begin(), values.begin() + middle)) / 2;
  }
  return median;
}

// `reference` is already aligned: its times go onto the first capture's clock.
std::vector<CommonFrame> common_frames(const HeardTimes& reference, const ClockOffset& reference_clock,
                                       const HeardTimes& other) {
  std::vector<CommonFrame> common;
  for (const auto& [hash, time] : other) {
    if (auto it = reference.find(hash); it != reference.end()) {
      common.push_back({time, time - reference_clock.aligned(it->second)});
    }
  }
  return common;
}

// The middle of each time bucket's frames, (time, difference): buckets of
// equal length over the frames' span, the empty ones left out.
std::vector<CommonFrame> bucket_medians(const std::vector<CommonFrame>& common, double first, double span) {
  std::vector<std::vector<CommonFrame>> buckets(drift_buckets);
  for (const auto& frame : common) {
    const auto index = static_cast<size_t>((frame.time - first) / span * drift_buckets);
    buckets[std::min(index, drift_buckets - 1)].push_back(frame);
  }
  std::vector<CommonFrame> medians;
  std::vector<double> times, differences;
  for (const auto& bucket : buckets) {
    if (bucket.empty()) continue;
    times.clear();
    differences.clear();
    for (const auto& frame : bucket) {
      times.push_back(frame.time);
      differences.push_back(frame.difference);
    }
    medians.push_back({median_of(times), median_of(differences)});
  }
  return medians;
}

// Seconds of offset per second of the capture's time; 0 when the frames
// span too short a time for a drift to show.
double drift_slope(const std::vector<CommonFrame>& common) {
  const auto [earliest, latest] = std::minmax_element(
      common.begin(), common.end(), [](const CommonFrame& a, const CommonFrame& b) { return a.time < b.time; });
  const double span = latest->time - earliest->time;
  if (span < drift_min_span_s) return 0;
  const auto medians = bucket_medians(common, earliest->time, span);
  std::vector<double> slopes;
  for (size_t i = 0; i < medians.size(); ++i) {
    for (size_t j = i + 1; j < medians.size(); ++j) {
      const double run = medians[j].time - medians[i].time;
      if (run > 0) slopes.push_back((medians[j].difference - medians[i].difference) / run);
    }
  }
  if (slopes.empty()) return 0;
  const double slope = median_of(slopes);
  return std::abs(slope) * span < time_stamp_resolution_s ? 0 : slope;
}

double first_frame_time(const std::string& file) {
  CaptureReader reader(file);
  CapturedFrame frame;
  return reader.next(frame) == CaptureReader::Status::frame ? frame.time : std::numeric_limits<double>::lowest();
}

// Whether a frame belongs to the share kept at `thinning` (a power of two):
// decided by its hash alone, so every capture keeps the same frames.
bool in_share(uint64_t hash, uint64_t thinning) {
  // The hash's bits mixed (splitmix64's finaliser): a string hash's low bits need not be even.
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
  hash ^= hash >> 31;
  return (hash & (thinning - 1)) == 0;
}

// A capture's beacon-like frames: every one within [from, until], a share
// of the others.
HeardTimes sample_one(const std::string& file, double from, double until) {
  HeardTimes dense, share;
  uint64_t thinning = 1;
  CaptureReader reader(file);
  CapturedFrame frame;
  while (reader.next(frame) == CaptureReader::Status::frame) {
    if (!maybe_beacon_like(frame.link_type, frame.bytes)) continue;
    const auto identity = identify_heard_frame(frame.link_type, frame.bytes, frame.original_length > frame.bytes.size());
    if (!identity.identified || !identity.beacon_like) continue;
    if (frame.time >= from && frame.time <= until && dense.size() < clock_sample_frames) {
      dense.emplace(identity.hash, frame.time);
    } else if (in_share(identity.hash, thinning)) {
      share.emplace(identity.hash, frame.time);
      if (share.size() > clock_sample_frames) {
        thinning *= 2;
        std::erase_if(share, [thinning](const auto& entry) { return !in_share(entry.first, thinning); });
      }
    }
  }
  dense.merge(share);
  return dense;
}

}  // namespace

ClockOffset offset_from_differences(std::vector<double> differences) {
  ClockOffset offset;
  if (differences.empty()) return offset;
  const double first_median = median_of(differences);
  std::vector<double> deviations;
  deviations.reserve(differences.size());
  for (double d : differences) deviations.push_back(std::abs(d - first_median));
  const double limit = std::max(outlier_floor_s, outlier_deviations * median_of(deviations));
  std::erase_if(differences, [&](double d) { return std::abs(d - first_median) > limit; });
  offset.measured = true;
  offset.common_frames = differences.size();
  // To the microsecond: finer is below any adapter's time-stamping jitter,
  // and a whole-microsecond shift keeps microsecond time stamps whole.
  offset.seconds = whole_microseconds(median_of(differences));
  double squares = 0;
  for (double d : differences) squares += (d - offset.seconds) * (d - offset.seconds);
  offset.spread_ms = std::sqrt(squares / static_cast<double>(differences.size())) * 1000;
  return offset;
}

double ClockOffset::seconds_at(double time) const {
  if (drift_ppm == 0) return seconds;
  return whole_microseconds(seconds + drift_ppm * 1e-6 * (time - anchor));
}

ClockOffset clock_from_common_frames(const std::vector<CommonFrame>& common) {
  if (common.empty()) return {};
  const double slope = drift_slope(common);
  // The offset is given where the common frames begin: the line's other
  // end is as far from any of them as can be.
  const double anchor = std::min_element(common.begin(), common.end(), [](const auto& a, const auto& b) {
                          return a.time < b.time;
                        })->time;
  std::vector<double> about_line;
  about_line.reserve(common.size());
  for (const auto& frame : common) about_line.push_back(frame.difference - slope * (frame.time - anchor));
  auto clock = offset_from_differences(std::move(about_line));
  if (slope != 0) {
    clock.drift_ppm = slope * 1e6;
    clock.anchor = anchor;
  }
  return clock;
}

std::vector<ClockOffset> align_clocks(const std::vector<HeardTimes>& heard) {
  std::vector<ClockOffset> offsets(heard.size());
  if (heard.empty()) return offsets;
  offsets[0].measured = true;
  // Breadth first from the first capture: each capture is measured against
  // the nearest one already aligned that shares frames with it.
  std::deque<size_t> aligned{0};
  while (!aligned.empty()) {
    const size_t from = aligned.front();
    aligned.pop_front();
    for (size_t to = 0; to < heard.size(); ++to) {
      if (offsets[to].measured) continue;
      // Against the aligned times of `from`, the offset is to the first capture already.
      auto offset = clock_from_common_frames(common_frames(heard[from], offsets[from], heard[to]));
      if (!offset.measured) continue;
      offset.spread_ms = std::hypot(offset.spread_ms, offsets[from].spread_ms);
      offsets[to] = offset;
      aligned.push_back(to);
    }
  }
  return offsets;
}

std::vector<HeardTimes> sample_heard_times(const std::vector<std::string>& files) {
  double latest_start = std::numeric_limits<double>::lowest();
  for (const auto& file : files) latest_start = std::max(latest_start, first_frame_time(file));
  std::vector<HeardTimes> heard;
  heard.reserve(files.size());
  for (const auto& file : files) {
    heard.push_back(sample_one(file, latest_start - clock_sample_lead_seconds, latest_start + clock_sample_seconds));
  }
  return heard;
}

}  // namespace tarnwick
