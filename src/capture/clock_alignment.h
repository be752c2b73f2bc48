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

// One capture's clock against the first capture's. Two oscillators differ
// by tens of millionths, so over an hour the offset moves by a tenth of a
// second: it is a line, `seconds` at the capture's own time `anchor` and
// growing by `drift_ppm` millionths of each second after it.
struct ClockOffset {
  double seconds = 0;  // the capture's time minus the first capture's for the same frame, at `anchor`
  double spread_ms = 0;  // standard deviation of the differences kept, about the line
  uint64_t common_frames = 0;  // differences kept (outliers dropped)
  bool measured = false;  // false: no frame in common, the capture's own times are taken
  double drift_ppm = 0;  // how much faster the capture's clock runs than the first's, in millionths
  double anchor = 0;  // the capture's own time (s) at which the offset is `seconds`

  // The offset at the capture's own time `time`, to the microsecond.
  double seconds_at(double time) const;
  // The capture's own time `time` on the first capture's clock.
  double aligned(double time) const { return time - seconds_at(time); }
};

// The offset from the differences (other clock minus reference clock) of
// frames both heard: the median, then the differences farther from it than
// max(outlier_floor_s, 5 median absolute deviations) dropped, the median of
// the rest. Unmeasured when `differences` is empty.
inline constexpr double outlier_floor_s = 0.001;
ClockOffset offset_from_differences(std::vector<double> differences);

// One frame both captures heard: its time in the capture being aligned, and
// that time minus the same frame's time on the first capture's clock.
struct CommonFrame {
  double time = 0;
  double difference = 0;
};

// The offset and drift from the frames two captures heard: when they span
// long enough for a drift to show, the slope is the median of the slopes
// between time buckets' medians (Theil–Sen over buckets, so a dense stretch
// of the sample weighs no more than a sparse one); then the differences about
// that line go through offset_from_differences (outliers dropped, spread).
// A drift that moves the offset by less than a microsecond over the frames'
// span is no drift.
inline constexpr double drift_min_span_s = 20;
ClockOffset clock_from_common_frames(const std::vector<CommonFrame>& common);

// The beacon-like frames of one capture: hash of the MPDU → capture time.
using HeardTimes = std::unordered_map<uint64_t, double>;

// Each capture's offset to the first, chained through captures that share
// frames when one shares none with the first directly (a capture on channel 6
// may share beacons only with the one on channel 1 that overlaps it).
std::vector<ClockOffset> align_clocks(const std::vector<HeardTimes>& heard);

// What the first look at each capture keeps of its beacon-like frames: every
// one for this many seconds from the time the last capture starts (at most
// clock_sample_frames of them), and over the whole capture a share of the
// rest chosen by hash, halved whenever it passes clock_sample_frames. The
// share is the same frames in every capture, so the captures' samples meet
// wherever they overlap, and the drift shows over their whole length.
inline constexpr double clock_sample_seconds = 60;
inline constexpr size_t clock_sample_frames = 50000;

// Reads each capture (pcap or pcapng) for its beacon-like frames; throws
// CaptureOpenError naming a file that cannot be read.
std::vector<HeardTimes> sample_heard_times(const std::vector<std::string>& files);

}  // namespace tarnwick
