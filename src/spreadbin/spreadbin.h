#pragma once
// Streaming histogram: summarises an unbounded stream of numbers (signal
// levels, data rates) in at most `bin_count` bins, so that bounds, mean and
// quantiles of millions of values are available without keeping the values.
//
// Bins are (centroid, count) pairs in strictly increasing order of value. A
// value equal to a centroid only raises that bin's count; any other value
// becomes a bin of its own and, when that makes one bin too many, the two
// closest neighbours are merged at their count-weighted mean. The exact
// smallest and largest values ever added are kept beside the bins.
//
// All operations are free functions taking the histogram first; those that
// change it do so in place and return it, so `h = update(h, v)` and plain
// `update(h, v)` both work. Argument-dependent lookup finds them from any
// namespace.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {
namespace spreadbin {

// Keeps log(EPSILON + count) defined when weighting gaps by bin counts.
inline constexpr double EPSILON = 0.00001;

struct Bin {
  double value = 0.0;
  std::int64_t count = 0;

  friend bool operator==(const Bin&, const Bin&) = default;
};

struct Spreadbin {
  // Rejects a bin_count of 0: there would be nothing to merge into.
  explicit Spreadbin(std::size_t bin_count = 100, bool weighted_diff = false);

  std::size_t bin_count;
  std::vector<Bin> bins;
  std::optional<double> min;
  std::optional<double> max;
  // Gap cache: diffs[i] is the gap between bins[i] and bins[i + 1]. Created
  // the first time a value lands between two bins of a full histogram, so
  // that later values do not recompute every gap.
  std::optional<std::vector<double>> diffs;
  std::optional<double> min_diff;  // smallest entry of `diffs` while it exists
  bool weighted_diff;
};

// Adds `count` occurrences of `value`. Throws std::invalid_argument with
// "count must be strictly positive" when count <= 0, and with "value must be
// a finite number" for NaN or infinities (they cannot be ordered among or
// averaged into the bins); h is then unchanged.
// Allocates only while the histogram fills up, never once it is full.
Spreadbin& update(Spreadbin& h, double value, std::int64_t count = 1);

// Adds every bin of `other` to `h` (keeping h's bin_count). other's min and
// max count only as far as they coincide with its bin values.
Spreadbin& merge(Spreadbin& h, const Spreadbin& other);

// Sum of all bin counts; 0 when empty.
std::int64_t count(const Spreadbin& h);

// (min, max); both absent when empty.
std::pair<std::optional<double>, std::optional<double>> bounds(const Spreadbin& h);

// Estimates from the centroids. Throw std::domain_error when h is empty.
double mean(const Spreadbin& h);
double variance(const Spreadbin& h);
double stddev(const Spreadbin& h);

// Estimated number of values <= x: each bin holds half its count on either
// side of its centroid and the density varies linearly between centroids.
// Absent when empty or when x lies outside [min, max].
std::optional<double> count_at(const Spreadbin& h, double x);

struct HistogramCounts {
  std::vector<double> counts;  // bin_count entries
  std::vector<double> bounds;  // bin_count + 1 entries, min first, max last
};

// Re-bins into `bin_count` equal-width bins between min and max. Absent when h
// holds fewer than `bin_count` bins (or bin_count is 0).
std::optional<HistogramCounts> histogram(const Spreadbin& h, std::size_t bin_count = 100);

struct DensityDistribution {
  std::vector<double> densities;  // one fewer than bounds
  std::vector<double> bounds;     // the bin values
};

// Count per unit of value between neighbouring bins. Absent when count(h) < 2.
std::optional<DensityDistribution> frequency_density_distribution(const Spreadbin& h);

// Estimated value below which a fraction q of the values lie. Absent when
// empty or q is outside [0, 1].
std::optional<double> quantile(const Spreadbin& h, double q);

}  // namespace spreadbin

using spreadbin::Spreadbin;

}  // namespace tarnwick
