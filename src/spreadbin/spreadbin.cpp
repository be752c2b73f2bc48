#include "spreadbin/spreadbin.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tarnwick::spreadbin {

namespace {

// An incoming value weighs like a bin holding one value when gaps are weighted.
constexpr std::int64_t incoming_value_count = 1;

// Gap from a left (v1, f1) to a right (v2, f2) bin. Weighting by log(count)
// shrinks gaps next to sparsely filled bins so that those merge first.
double _weighted_diff(const Spreadbin& h, double v1, std::int64_t f1, double v2, std::int64_t f2) {
  const double gap = v2 - v1;
  if (!h.weighted_diff) return gap;
  return gap * std::log(EPSILON + static_cast<double>(std::min(f1, f2)));
}

double gap_between(const Spreadbin& h, const Bin& left, const Bin& right) {
  return _weighted_diff(h, left.value, left.count, right.value, right.count);
}

// Count-weighted mean of two bins. Clamped to the two values so that rounding
// can never move a centroid past a neighbour and break the ordering.
Bin merged_bin(double v1, std::int64_t f1, double v2, std::int64_t f2) {
  const double w1 = static_cast<double>(f1);
  const double w2 = static_cast<double>(f2);
  const double value = (v1 * w1 + v2 * w2) / (w1 + w2);
  return {std::clamp(value, std::min(v1, v2), std::max(v1, v2)), f1 + f2};
}

void rescan_min_diff(Spreadbin& h) {
  const auto& diffs = *h.diffs;
  if (diffs.empty()) {
    h.min_diff.reset();
  } else {
    h.min_diff = *std::min_element(diffs.begin(), diffs.end());
  }
}

void _compute_diffs(Spreadbin& h) {
  std::vector<double> diffs;
  diffs.reserve(h.bin_count + 1);  // the cache never holds more gaps than this
  for (std::size_t i = 0; i + 1 < h.bins.size(); ++i) diffs.push_back(gap_between(h, h.bins[i], h.bins[i + 1]));
  h.diffs = std::move(diffs);
  rescan_min_diff(h);
}

// Recomputes the gap between bins k and k + 1, lowering min_diff if the new
// gap is smaller. Returns whether the old gap was the smallest one, in which
// case min_diff may now be stale.
bool refresh_gap(Spreadbin& h, std::size_t k) {
  double& gap = (*h.diffs)[k];
  const bool was_smallest = h.min_diff && gap == *h.min_diff;
  gap = gap_between(h, h.bins[k], h.bins[k + 1]);
  if (!h.min_diff || gap < *h.min_diff) h.min_diff = gap;
  return was_smallest;
}

// Refreshes the gaps on both sides of bin i; returns whether min_diff must be rescanned.
bool refresh_gaps_around(Spreadbin& h, std::size_t i) {
  bool rescan = false;
  if (i > 0) rescan = refresh_gap(h, i - 1);
  if (i + 1 < h.bins.size()) rescan = refresh_gap(h, i) || rescan;
  return rescan;
}

void _update_diffs(Spreadbin& h, std::size_t i) {
  if (!h.diffs) return;
  if (refresh_gaps_around(h, i)) rescan_min_diff(h);
}

// Index of the first bin whose value is >= x. A branch-free binary search:
// signal levels arrive in random order, so a branching search mispredicts
// about every other step and that dominates the cost of an update.
std::size_t first_bin_not_below(const std::vector<Bin>& bins, double x) {
  std::size_t base = 0;
  std::size_t n = bins.size();
  if (n == 0) return 0;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = bins[base + half - 1].value < x ? base + half : base;
    n -= half;
  }
  return base + (bins[base].value < x ? 1 : 0);
}

enum class Where { front, between, end };

struct Place {
  Where where;
  std::size_t index;  // insertion position
};

Place find_place(const Spreadbin& h, double value) {
  const auto& bins = h.bins;
  if (bins.empty()) return {Where::end, 0};
  if (value <= bins.front().value) return {Where::front, 0};
  if (value >= bins.back().value) return {Where::end, bins.size()};
  return {Where::between, first_bin_not_below(bins, value)};
}

// The bin a value must equal to be counted into it: the first bin for the
// front, the last for the end, the one at the insertion point otherwise.
Bin* bin_matching(Spreadbin& h, const Place& place, double value) {
  if (h.bins.empty()) return nullptr;
  Bin& bin = place.where == Where::end ? h.bins.back() : h.bins[place.index];
  return bin.value == value ? &bin : nullptr;
}

// For a value between bins index - 1 and index of a full histogram: the
// neighbour to merge it into, when that neighbour is closer than any two
// bins are to each other.
std::optional<std::size_t> _search_in_place_index(Spreadbin& h, double value, std::size_t index) {
  if (!h.diffs) _compute_diffs(h);
  const Bin& left = h.bins[index - 1];
  const Bin& right = h.bins[index];
  const double left_gap = _weighted_diff(h, left.value, left.count, value, incoming_value_count);
  const double right_gap = _weighted_diff(h, value, incoming_value_count, right.value, right.count);
  const bool take_left = left_gap < right_gap;
  const double gap = take_left ? left_gap : right_gap;
  if (!h.min_diff || !(gap < *h.min_diff)) return std::nullopt;
  return take_left ? index - 1 : index;
}

void _trim_in_place(Spreadbin& h, std::size_t i, double value, std::int64_t count) {
  Bin& bin = h.bins[i];
  bin = merged_bin(bin.value, bin.count, value, count);
  _update_diffs(h, i);
}

// Left index of the closest pair of neighbouring bins; ties go to the leftmost.
std::size_t closest_pair(const Spreadbin& h) {
  if (h.diffs && h.min_diff) {
    const auto& diffs = *h.diffs;
    const auto it = std::find(diffs.begin(), diffs.end(), *h.min_diff);
    if (it != diffs.end()) return static_cast<std::size_t>(it - diffs.begin());
  }
  std::size_t best = 0;
  double best_gap = gap_between(h, h.bins[0], h.bins[1]);
  for (std::size_t i = 1; i + 1 < h.bins.size(); ++i) {
    const double gap = gap_between(h, h.bins[i], h.bins[i + 1]);
    if (gap < best_gap) {
      best_gap = gap;
      best = i;
    }
  }
  return best;
}

void _trim(Spreadbin& h) {
  while (h.bins.size() > h.bin_count) {
    const std::size_t i = closest_pair(h);
    const Bin right = h.bins[i + 1];
    h.bins[i] = merged_bin(h.bins[i].value, h.bins[i].count, right.value, right.count);
    h.bins.erase(h.bins.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (h.diffs) {
      h.diffs->erase(h.diffs->begin() + static_cast<std::ptrdiff_t>(i));
      refresh_gaps_around(h, i);
      rescan_min_diff(h);  // the merged pair's gap was the smallest
    }
  }
}

// Bins grow geometrically while the histogram fills up: a record that sees a
// handful of distinct values (most stations' signal levels and rates) keeps a
// handful of bins instead of room for bin_count. Once full (also after a copy,
// which keeps only the size) the vector holds bin_count + 1, the most an
// update needs, and never allocates again.
void make_room_for_one_more_bin(Spreadbin& h) {
  auto& bins = h.bins;
  if (bins.size() < bins.capacity()) return;
  const std::size_t full = h.bin_count + 1;
  constexpr std::size_t first_size = 8;
  bins.reserve(bins.size() >= h.bin_count ? full : std::min(full, std::max(first_size, bins.capacity() * 2)));
}

void insert_bin(Spreadbin& h, const Place& place, double value, std::int64_t count) {
  auto& bins = h.bins;
  if (place.where == Where::end) {
    bins.push_back({value, count});
    if (h.diffs && bins.size() >= 2) {
      const double gap = gap_between(h, bins[bins.size() - 2], bins.back());
      h.diffs->push_back(gap);
      if (!h.min_diff || gap < *h.min_diff) h.min_diff = gap;
    }
    return;
  }
  const auto offset = static_cast<std::ptrdiff_t>(place.index);
  bins.insert(bins.begin() + offset, Bin{value, count});
  if (h.diffs) {
    h.diffs->insert(h.diffs->begin() + offset, 0.0);  // placeholder, refreshed next
    _update_diffs(h, place.index);
  }
}

void require_data(const Spreadbin& h, const char* what) {
  if (h.bins.empty()) throw std::domain_error(std::string(what) + " of an empty histogram");
}

// Estimated number of values <= x, for x within [min, max] of a non-empty histogram.
double count_up_to(const Spreadbin& h, double x) {
  const auto& bins = h.bins;
  const double lo = *h.min;
  const double hi = *h.max;
  if (x == lo) return 0.0;
  if (x == hi) return static_cast<double>(count(h));
  const Bin& first = bins.front();
  const Bin& last = bins.back();
  if (x <= first.value) {
    const double r = (x - lo) / (first.value - lo);
    return r * static_cast<double>(first.count) / 2.0;
  }
  if (x >= last.value) {
    const double r = (x - last.value) / (hi - last.value);
    return (1.0 + r) * static_cast<double>(last.count) / 2.0 + static_cast<double>(count(h) - last.count);
  }
  const std::size_t i = first_bin_not_below(bins, x) - 1;  // bins i and i + 1 enclose x
  const double vi = bins[i].value;
  const double vj = bins[i + 1].value;
  const double fi = static_cast<double>(bins[i].count);
  const double fj = static_cast<double>(bins[i + 1].count);
  const double m = fi + (fj - fi) / (vj - vi) * (x - vi);
  double before = 0.0;
  for (std::size_t k = 0; k < i; ++k) before += static_cast<double>(bins[k].count);
  return (fi + m) / 2.0 * (x - vi) / (vj - vi) + before + fi / 2.0;
}

std::vector<double> _linspace(double lo, double hi, std::size_t n) {
  if (n == 1) return {lo, hi};
  std::vector<double> bounds;
  bounds.reserve(n + 1);
  const double step = (hi - lo) / static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) bounds.push_back(lo + static_cast<double>(k) * step);
  bounds.push_back(hi);
  return bounds;
}

// Quantile for a target strictly inside the outer half-bins: walk the
// half-sums of neighbouring counts and interpolate inside the pair reached.
double interior_quantile(const Spreadbin& h, double target) {
  const auto& bins = h.bins;
  const double rest = target - static_cast<double>(bins.front().count) / 2.0;
  double below = 0.0;
  for (std::size_t i = 0; i + 1 < bins.size(); ++i) {
    const double half_sum = static_cast<double>(bins[i].count + bins[i + 1].count) / 2.0;
    if (rest < below + half_sum || i + 2 == bins.size()) {
      return bins[i].value + ((rest - below) / half_sum) * (bins[i + 1].value - bins[i].value);
    }
    below += half_sum;
  }
  return bins.back().value;  // unreachable with two or more bins
}

}  // namespace

Spreadbin::Spreadbin(std::size_t bin_count_, bool weighted_diff_) : bin_count(bin_count_), weighted_diff(weighted_diff_) {
  if (bin_count == 0) throw std::invalid_argument("bin_count must be at least 1");
}

Spreadbin& update(Spreadbin& h, double value, std::int64_t count) {
  if (count <= 0) throw std::invalid_argument("count must be strictly positive");
  if (!std::isfinite(value)) throw std::invalid_argument("value must be a finite number");

  const Place place = find_place(h, value);
  // A value already present only raises its bin's count; the gap cache is left
  // as it is (plain gaps do not depend on counts).
  if (Bin* same = bin_matching(h, place, value)) {
    same->count += count;
    return h;
  }
  if (place.where == Where::between && h.bins.size() >= h.bin_count) {
    if (const auto into = _search_in_place_index(h, value, place.index)) {
      _trim_in_place(h, *into, value, count);
      return h;
    }
  }
  make_room_for_one_more_bin(h);
  insert_bin(h, place, value, count);
  if (!h.min || *h.min > value) h.min = value;
  if (!h.max || *h.max < value) h.max = value;
  _trim(h);
  return h;
}

Spreadbin& merge(Spreadbin& h, const Spreadbin& other) {
  if (&h == &other) {
    const std::vector<Bin> own = other.bins;  // updating h would move the bins being read
    for (const Bin& bin : own) update(h, bin.value, bin.count);
    return h;
  }
  for (const Bin& bin : other.bins) update(h, bin.value, bin.count);
  return h;
}

std::int64_t count(const Spreadbin& h) {
  std::int64_t total = 0;
  for (const Bin& bin : h.bins) total += bin.count;
  return total;
}

std::pair<std::optional<double>, std::optional<double>> bounds(const Spreadbin& h) { return {h.min, h.max}; }

double mean(const Spreadbin& h) {
  require_data(h, "mean");
  double weighted = 0.0;
  for (const Bin& bin : h.bins) weighted += static_cast<double>(bin.count) * bin.value;
  return weighted / static_cast<double>(count(h));
}

double variance(const Spreadbin& h) {
  require_data(h, "variance");
  const double centre = mean(h);
  double squares = 0.0;
  for (const Bin& bin : h.bins) squares += static_cast<double>(bin.count) * (bin.value - centre) * (bin.value - centre);
  return squares / static_cast<double>(count(h));
}

double stddev(const Spreadbin& h) {
  require_data(h, "stddev");
  return std::sqrt(variance(h));
}

std::optional<double> count_at(const Spreadbin& h, double x) {
  if (h.bins.empty() || !h.min || !h.max) return std::nullopt;
  if (!(x >= *h.min && x <= *h.max)) return std::nullopt;
  return count_up_to(h, x);
}

std::optional<HistogramCounts> histogram(const Spreadbin& h, std::size_t bin_count) {
  if (bin_count == 0 || h.bins.size() < bin_count) return std::nullopt;
  HistogramCounts result;
  result.bounds = _linspace(*h.min, *h.max, bin_count);
  result.counts.reserve(bin_count);
  double previous = count_up_to(h, result.bounds.front());
  for (std::size_t k = 1; k < result.bounds.size(); ++k) {
    const double cumulative = count_up_to(h, result.bounds[k]);
    result.counts.push_back(cumulative - previous);
    previous = cumulative;
  }
  return result;
}

std::optional<DensityDistribution> frequency_density_distribution(const Spreadbin& h) {
  if (count(h) < 2) return std::nullopt;
  DensityDistribution result;
  result.bounds.reserve(h.bins.size());
  for (const Bin& bin : h.bins) result.bounds.push_back(bin.value);
  result.densities.reserve(h.bins.size() - 1);
  double previous = 0.0;  // the first bound counts as holding nothing below it
  for (std::size_t k = 1; k < result.bounds.size(); ++k) {
    const double cumulative = count_up_to(h, result.bounds[k]);
    result.densities.push_back((cumulative - previous) / (result.bounds[k] - result.bounds[k - 1]));
    previous = cumulative;
  }
  return result;
}

std::optional<double> quantile(const Spreadbin& h, double q) {
  if (h.bins.empty() || !h.min || !h.max) return std::nullopt;
  if (!(q >= 0.0 && q <= 1.0)) return std::nullopt;
  const double total = static_cast<double>(count(h));
  const double target = std::trunc(total * q);
  const Bin& first = h.bins.front();
  const Bin& last = h.bins.back();
  const double first_half = static_cast<double>(first.count) / 2.0;
  const double last_half = static_cast<double>(last.count) / 2.0;
  if (target <= first_half) return *h.min + (target / first_half) * (first.value - *h.min);
  if (target >= total - last_half) return last.value + ((target - (total - last_half)) / last_half) * (*h.max - last.value);
  return interior_quantile(h, target);
}

}  // namespace tarnwick::spreadbin
