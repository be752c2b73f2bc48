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
// A capture whose first beacons come long after its first frame is read no
// further than this many frames for them.
constexpr uint64_t clock_sample_max_frames = 2000000;

double median_of(std::vector<double>& values) {
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  double median = values[middle];
  if (values.size() % 2 == 0) {
    median = (median + *std::max_element(values.begin(), values.begin() + middle)) / 2;
  }
  return median;
}

std::vector<double> differences_between(const HeardTimes& reference, const HeardTimes& other) {
  std::vector<double> differences;
  for (const auto& [hash, time] : other) {
    if (auto it = reference.find(hash); it != reference.end()) differences.push_back(time - it->second);
  }
  return differences;
}

double first_frame_time(const std::string& file) {
  CaptureReader reader(file);
  CapturedFrame frame;
  return reader.next(frame) == CaptureReader::Status::frame ? frame.time : std::numeric_limits<double>::lowest();
}

HeardTimes sample_one(const std::string& file, double from, double until) {
  HeardTimes heard;
  CaptureReader reader(file);
  CapturedFrame frame;
  while (heard.size() < clock_sample_frames && reader.frames_read() < clock_sample_max_frames &&
         reader.next(frame) == CaptureReader::Status::frame) {
    if (frame.time > until) break;
    if (frame.time < from || !maybe_beacon_like(frame.link_type, frame.bytes)) continue;
    const auto identity = identify_heard_frame(frame.link_type, frame.bytes, frame.original_length > frame.bytes.size());
    if (identity.identified && identity.beacon_like) heard.emplace(identity.hash, frame.time);
  }
  return heard;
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
  offset.seconds = std::round(median_of(differences) * 1e6) / 1e6;
  double squares = 0;
  for (double d : differences) squares += (d - offset.seconds) * (d - offset.seconds);
  offset.spread_ms = std::sqrt(squares / static_cast<double>(differences.size())) * 1000;
  return offset;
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
      auto offset = offset_from_differences(differences_between(heard[from], heard[to]));
      if (!offset.measured) continue;
      offset.seconds += offsets[from].seconds;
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
