#pragma once
// How far apart the clocks of several captures of one site are, from frames
// that more than one adapter heard. Beacons and probe responses serve: each
// carries the AP's TSF, so its octets are one transmission's alone, and every
// AP sends ten a second.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// One capture's clock against the first capture's.
struct ClockOffset {
  double seconds = 0;  // the capture's time minus the first capture's for the same frame
  double spread_ms = 0;  // standard deviation of the differences kept
  uint64_t common_frames = 0;  // differences kept (outliers dropped)
  bool measured = false;  // false: no frame in common, the capture's own times are taken
};

// The offset from the differences (other clock minus reference clock) of
// frames both heard: the median, then the differences farther from it than
// max(outlier_floor_s, 5 median absolute deviations) dropped, the median of
// the rest. Unmeasured when `differences` is empty.
inline constexpr double outlier_floor_s = 0.001;
ClockOffset offset_from_differences(std::vector<double> differences);

// The beacon-like frames of one capture: hash of the MPDU → capture time.
using HeardTimes = std::unordered_map<uint64_t, double>;

// Each capture's offset to the first, chained through captures that share
// frames when one shares none with the first directly (a capture on channel 6
// may share beacons only with the one on channel 1 that overlaps it).
std::vector<ClockOffset> align_clocks(const std::vector<HeardTimes>& heard);

// What the first look at each capture reads: up to this many seconds of
// beacon-like frames from the time the last capture starts, and at most this
// many of them per capture (a bound on memory).
inline constexpr double clock_sample_seconds = 60;
inline constexpr size_t clock_sample_frames = 50000;

// Reads the start of each capture (pcap or pcapng) for its beacon-like
// frames; throws CaptureOpenError naming a file that cannot be read.
std::vector<HeardTimes> sample_heard_times(const std::vector<std::string>& files);

}  // namespace tarnwick
