#include "spreadbin/spreadbin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../counting_allocator.h"

namespace tarnwick::spreadbin {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Optional;

constexpr double tolerance = 1e-9;

Spreadbin counting_up(std::size_t last) {
  Spreadbin h;
  for (std::size_t v = 1; v <= last; ++v) update(h, static_cast<double>(v));
  return h;
}

// A histogram whose outer bins sit inside the exact bounds, as after merges,
// so that every branch of the interpolations is reachable:
// bins (2, 2), (10, 4), (16, 2); min 0, max 20; 8 values.
Spreadbin worked_example() {
  Spreadbin h;
  h.bins = {{2.0, 2}, {10.0, 4}, {16.0, 2}};
  h.min = 0.0;
  h.max = 20.0;
  return h;
}

bool same_state(const Spreadbin& a, const Spreadbin& b) {
  return a.bin_count == b.bin_count && a.bins == b.bins && a.min == b.min && a.max == b.max && a.diffs == b.diffs &&
         a.min_diff == b.min_diff && a.weighted_diff == b.weighted_diff;
}

// ---------------------------------------------------------------- empty and tiny

TEST(SpreadbinEmpty, HasNoDataToReport) {
  const Spreadbin h;
  EXPECT_EQ(count(h), 0);
  EXPECT_EQ(bounds(h), std::make_pair(std::optional<double>{}, std::optional<double>{}));
  EXPECT_EQ(quantile(h, 0.5), std::nullopt);
  EXPECT_EQ(count_at(h, 0.0), std::nullopt);
  EXPECT_EQ(histogram(h, 1), std::nullopt);
  EXPECT_EQ(frequency_density_distribution(h), std::nullopt);
  EXPECT_THROW(mean(h), std::domain_error);
  EXPECT_THROW(variance(h), std::domain_error);
  EXPECT_THROW(stddev(h), std::domain_error);
}

TEST(SpreadbinConstruction, RejectsZeroBins) { EXPECT_THROW(Spreadbin(0), std::invalid_argument); }

TEST(SpreadbinSingleValue, EveryQuantileIsThatValue) {
  Spreadbin h;
  update(h, -61.0);
  EXPECT_THAT(h.bins, ElementsAre(Bin{-61.0, 1}));
  EXPECT_EQ(h.min, -61.0);
  EXPECT_EQ(h.max, -61.0);
  for (const double q : {0.0, 0.05, 0.25, 0.5, 0.75, 0.95, 1.0}) {
    EXPECT_THAT(quantile(h, q), Optional(-61.0)) << "q=" << q;
  }
  EXPECT_EQ(frequency_density_distribution(h), std::nullopt);
}

TEST(SpreadbinSingleValue, RepeatsOnlyRaiseTheCount) {
  Spreadbin h;
  for (int i = 0; i < 1000; ++i) update(h, 7.5);
  EXPECT_THAT(h.bins, ElementsAre(Bin{7.5, 1000}));
  EXPECT_EQ(count(h), 1000);
  const auto dist = frequency_density_distribution(h);
  ASSERT_TRUE(dist.has_value());
  EXPECT_TRUE(dist->densities.empty());
  EXPECT_THAT(dist->bounds, ElementsAre(7.5));
}

// ---------------------------------------------------------------- bad input

struct BadUpdate {
  const char* name;
  double value;
  std::int64_t count;
  const char* message;
};

class SpreadbinBadUpdate : public ::testing::TestWithParam<BadUpdate> {};

TEST_P(SpreadbinBadUpdate, FailsAndLeavesTheHistogramAlone) {
  const BadUpdate& c = GetParam();
  Spreadbin h = counting_up(120);
  update(h, 50.2);  // creates the gap cache, so it is compared too
  const Spreadbin before = h;
  try {
    update(h, c.value, c.count);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_TRUE(same_state(h, before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadbinBadUpdate,
    ::testing::Values(BadUpdate{"zero_count", 3.0, 0, "count must be strictly positive"},
                      BadUpdate{"negative_count", 3.0, -5, "count must be strictly positive"},
                      BadUpdate{"existing_value_zero_count", 10.0, 0, "count must be strictly positive"},
                      BadUpdate{"nan", std::nan(""), 1, "value must be a finite number"},
                      BadUpdate{"infinity", HUGE_VAL, 1, "value must be a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- filling and merging

TEST(SpreadbinCountingUp, FirstOverflowMergesTheLeftmostOfEqualGaps) {
  const Spreadbin h = counting_up(101);
  ASSERT_EQ(h.bins.size(), 100u);
  EXPECT_EQ(h.bins[0], (Bin{1.5, 2}));
  for (std::size_t i = 1; i < h.bins.size(); ++i) EXPECT_EQ(h.bins[i], (Bin{static_cast<double>(i + 2), 1}));
  EXPECT_EQ(h.min, 1.0);
  EXPECT_EQ(h.max, 101.0);
  EXPECT_FALSE(h.diffs.has_value()) << "values appended at the end never need the gap cache";
}

TEST(SpreadbinCountingUp, ValueBetweenBinsOfAFullHistogramMergesInPlace) {
  Spreadbin h = counting_up(101);
  update(h, 50.2);
  ASSERT_EQ(h.bins.size(), 100u);
  EXPECT_EQ(h.bins[48].count, 2);
  EXPECT_NEAR(h.bins[48].value, 50.1, tolerance);
  EXPECT_EQ(h.bins[47], (Bin{49.0, 1}));
  EXPECT_EQ(h.bins[49], (Bin{51.0, 1}));
  EXPECT_EQ(count(h), 102);
  EXPECT_EQ(h.min, 1.0);
  EXPECT_EQ(h.max, 101.0);
  ASSERT_TRUE(h.diffs.has_value());
  ASSERT_EQ(h.diffs->size(), 99u);
  EXPECT_NEAR((*h.diffs)[47], 1.1, tolerance);
  EXPECT_NEAR((*h.diffs)[48], 0.9, tolerance);
  EXPECT_THAT(h.min_diff, Optional(DoubleNear(0.9, tolerance)));
}

struct BetweenValue {
  const char* name;
  std::size_t bin_count;
  std::vector<double> filling;  // fills the histogram exactly
  double value;
  std::vector<Bin> expected;
};

class SpreadbinBetweenValue : public ::testing::TestWithParam<BetweenValue> {};

TEST_P(SpreadbinBetweenValue, MergesInPlaceOnlyWhenCloserThanAnyPair) {
  const BetweenValue& c = GetParam();
  Spreadbin h(c.bin_count);
  for (const double v : c.filling) update(h, v);
  ASSERT_EQ(h.bins.size(), c.bin_count);
  update(h, c.value);
  ASSERT_EQ(h.bins.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_NEAR(h.bins[i].value, c.expected[i].value, tolerance) << i;
    EXPECT_EQ(h.bins[i].count, c.expected[i].count) << i;
  }
  ASSERT_TRUE(h.diffs.has_value());
  EXPECT_EQ(h.min_diff, *std::min_element(h.diffs->begin(), h.diffs->end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadbinBetweenValue,
    ::testing::Values(
        // smallest gap 10; 5 is 5 from both neighbours and a tie goes right
        BetweenValue{"tie_goes_right", 3, {0, 10, 30}, 5.0, {{0, 1}, {7.5, 2}, {30, 1}}},
        BetweenValue{"closer_left", 3, {0, 10, 30}, 13.0, {{0, 1}, {11.5, 2}, {30, 1}}},
        // a gap equal to the smallest one is not smaller: insert, then merge the leftmost smallest pair
        BetweenValue{"as_far_as_the_closest_pair", 3, {0, 10, 30}, 20.0, {{5, 2}, {20, 1}, {30, 1}}},
        BetweenValue{"far_from_both", 4, {0, 1, 10, 20}, 15.0, {{0.5, 2}, {10, 1}, {15, 1}, {20, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutsideValue {
  const char* name;
  bool with_gap_cache;  // after 50.2 went in, or straight after 1 … 101
  double value;
  std::size_t index;  // where the merged pair ends up
  Bin merged;
};

class SpreadbinOutsideValue : public ::testing::TestWithParam<OutsideValue> {};

TEST_P(SpreadbinOutsideValue, BecomesTheNewBoundAndTheClosestPairMerges) {
  const OutsideValue& c = GetParam();
  Spreadbin h = counting_up(101);
  if (c.with_gap_cache) update(h, 50.2);
  const std::int64_t before = count(h);
  update(h, c.value);
  ASSERT_EQ(h.bins.size(), 100u);
  EXPECT_EQ(count(h), before + 1);
  if (c.value < 1.0) {
    EXPECT_EQ(h.bins.front(), (Bin{c.value, 1}));
    EXPECT_EQ(h.min, c.value);
  } else {
    EXPECT_EQ(h.bins.back(), (Bin{c.value, 1}));
    EXPECT_EQ(h.max, c.value);
  }
  EXPECT_EQ(h.bins[c.index].count, c.merged.count);
  EXPECT_NEAR(h.bins[c.index].value, c.merged.value, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadbinOutsideValue,
    ::testing::Values(
        // gaps 1.5, 1.5, 1, 1, …: the first gap of 1 is between 3 and 4
        OutsideValue{"below_without_cache", false, 0.0, 2, {3.5, 2}},
        // the cached smallest gap is 50.1 to 51
        OutsideValue{"below_with_cache", true, 0.0, 49, {50.4, 3}},
        OutsideValue{"above_without_cache", false, 102.0, 1, {3.5, 2}},
        OutsideValue{"above_with_cache", true, 102.0, 48, {50.4, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WeightingCase {
  bool weighted;
  std::vector<Bin> expected;
};

class SpreadbinGapWeighting : public ::testing::TestWithParam<WeightingCase> {};

// (0, 5), (1, 5), (10, 1) and then 20: unweighted, the two crowded bins are
// closest; weighted, the gaps beside single values shrink to almost nothing.
TEST_P(SpreadbinGapWeighting, DecidesWhichPairMerges) {
  const WeightingCase& c = GetParam();
  Spreadbin h(3, c.weighted);
  update(h, 0.0, 5);
  update(h, 1.0, 5);
  update(h, 10.0);
  update(h, 20.0);
  ASSERT_EQ(h.bins.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_NEAR(h.bins[i].value, c.expected[i].value, tolerance) << i;
    EXPECT_EQ(h.bins[i].count, c.expected[i].count) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpreadbinGapWeighting,
                         ::testing::Values(WeightingCase{false, {{0.5, 10}, {10.0, 1}, {20.0, 1}}},
                                           WeightingCase{true, {{0.0, 5}, {2.5, 6}, {20.0, 1}}}),
                         [](const auto& info) { return std::string(info.param.weighted ? "weighted" : "plain"); });

TEST(SpreadbinMerge, AddsEveryBinAndKeepsTheTargetsSize) {
  Spreadbin small(10);
  for (const double v : {1.0, 2.0, 3.0}) update(small, v);
  const Spreadbin big = counting_up(101);
  merge(small, big);
  EXPECT_EQ(small.bin_count, 10u);
  EXPECT_EQ(small.bins.size(), 10u);
  EXPECT_EQ(count(small), 3 + 101);
  EXPECT_NEAR(mean(small), (6.0 + 101.0 * 102.0 / 2.0) / 104.0, tolerance);
}

TEST(SpreadbinMerge, TakesBoundsFromTheOtherBinsNotItsExactBounds) {
  Spreadbin h;
  merge(h, counting_up(101));
  EXPECT_EQ(h.min, 1.5);  // the other's min of 1 sits inside its bin (1.5, 2)
  EXPECT_EQ(h.max, 101.0);
}

TEST(SpreadbinMerge, IntoItselfDoublesEveryCount) {
  Spreadbin h = counting_up(30);
  merge(h, h);
  ASSERT_EQ(h.bins.size(), 30u);
  for (const Bin& bin : h.bins) EXPECT_EQ(bin.count, 2) << bin.value;
}

// ---------------------------------------------------------------- read-outs

TEST(SpreadbinWorkedExample, MomentsOfTheCentroids) {
  const Spreadbin h = worked_example();
  EXPECT_EQ(count(h), 8);
  EXPECT_DOUBLE_EQ(mean(h), 9.5);
  EXPECT_DOUBLE_EQ(variance(h), 24.75);
  EXPECT_DOUBLE_EQ(stddev(h), std::sqrt(24.75));
  EXPECT_EQ(bounds(h), std::make_pair(std::optional<double>{0.0}, std::optional<double>{20.0}));
}

struct PointCase {
  double x;
  std::optional<double> expected;
};

class SpreadbinCountAt : public ::testing::TestWithParam<PointCase> {};

TEST_P(SpreadbinCountAt, InterpolatesHalfBinsAndLinearDensity) {
  const PointCase& c = GetParam();
  const auto got = count_at(worked_example(), c.x);
  if (!c.expected) {
    EXPECT_EQ(got, std::nullopt);
  } else {
    EXPECT_THAT(got, Optional(DoubleNear(*c.expected, tolerance)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpreadbinCountAt,
                         ::testing::Values(PointCase{-1.0, std::nullopt}, PointCase{0.0, 0.0},   // below, at min
                                           PointCase{1.0, 0.5}, PointCase{2.0, 1.0},             // up to the first bin
                                           PointCase{6.0, 2.25}, PointCase{10.0, 4.0},           // first pair
                                           PointCase{13.0, 5.75},                                // second pair
                                           PointCase{16.0, 7.0}, PointCase{18.0, 7.5},           // past the last bin
                                           PointCase{20.0, 8.0}, PointCase{20.5, std::nullopt})  // at max, above
);

class SpreadbinQuantile : public ::testing::TestWithParam<PointCase> {};

TEST_P(SpreadbinQuantile, WalksHalfSumsOfNeighbouringCounts) {
  const PointCase& c = GetParam();
  const auto got = quantile(worked_example(), c.x);
  if (!c.expected) {
    EXPECT_EQ(got, std::nullopt);
  } else {
    EXPECT_THAT(got, Optional(DoubleNear(*c.expected, tolerance)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpreadbinQuantile,
                         ::testing::Values(PointCase{-0.1, std::nullopt}, PointCase{0.0, 0.0},
                                           PointCase{0.1, 0.0},  // target truncated to 0
                                           PointCase{0.125, 2.0}, PointCase{0.25, 2.0 + 8.0 / 3.0},
                                           PointCase{0.5, 10.0}, PointCase{0.75, 14.0}, PointCase{0.875, 16.0},
                                           PointCase{1.0, 20.0}, PointCase{1.5, std::nullopt}));

TEST(SpreadbinHistogram, RebinsIntoEqualWidths) {
  const Spreadbin h = worked_example();
  const auto two = histogram(h, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_THAT(two->bounds, ElementsAre(0.0, 10.0, 20.0));
  EXPECT_THAT(two->counts, ElementsAre(DoubleNear(4.0, tolerance), DoubleNear(4.0, tolerance)));

  const auto one = histogram(h, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_THAT(one->bounds, ElementsAre(0.0, 20.0));
  EXPECT_THAT(one->counts, ElementsAre(DoubleNear(8.0, tolerance)));

  const auto three = histogram(h, 3);
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->counts.size(), 3u);
  EXPECT_NEAR(three->bounds[1], 20.0 / 3.0, tolerance);
  EXPECT_NEAR(three->counts[0], 361.0 / 144.0, tolerance);
  EXPECT_NEAR(three->counts[2], 8.0 - 479.0 / 81.0, tolerance);
}

TEST(SpreadbinHistogram, AbsentWithFewerBinsThanAsked) {
  EXPECT_EQ(histogram(worked_example(), 4), std::nullopt);
  EXPECT_EQ(histogram(counting_up(99)), std::nullopt);
  EXPECT_EQ(histogram(worked_example(), 0), std::nullopt);

  const Spreadbin full = counting_up(300);
  const auto result = histogram(full);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->counts.size(), 100u);
  ASSERT_EQ(result->bounds.size(), 101u);
  EXPECT_EQ(result->bounds.front(), 1.0);
  EXPECT_EQ(result->bounds.back(), 300.0);
  double sum = 0.0;
  for (const double c : result->counts) sum += c;
  EXPECT_NEAR(sum, 300.0, 1e-6);
}

TEST(SpreadbinDensity, CountPerUnitBetweenBins) {
  const auto dist = frequency_density_distribution(worked_example());
  ASSERT_TRUE(dist.has_value());
  EXPECT_THAT(dist->bounds, ElementsAre(2.0, 10.0, 16.0));
  // cumulative 0 at the first bound, then 4 and 7: 4 over 8, 3 over 6
  EXPECT_THAT(dist->densities, ElementsAre(DoubleNear(0.5, tolerance), DoubleNear(0.5, tolerance)));
}

// ---------------------------------------------------------------- streams

enum class Stream { dbm_levels, dbm_integers, uniform, few_values_weighted_counts, rising, falling };

// Fills `values` and `counts` for one stream kind, reproducibly from `seed`.
void make_stream(Stream kind, unsigned seed, std::size_t n, std::vector<double>& values,
                 std::vector<std::int64_t>& counts) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
  std::uniform_int_distribution<int> small_int(-90, -30);
  std::uniform_int_distribution<std::int64_t> repeat(1, 5);
  double level = -60.0;
  values.clear();
  counts.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t c = 1;
    double v = 0.0;
    switch (kind) {
      case Stream::dbm_levels:
        level = std::clamp(level + noise(rng) * 0.1, -90.0, -30.0);
        v = level + noise(rng);
        break;
      case Stream::dbm_integers: v = small_int(rng); break;
      case Stream::uniform: v = uniform(rng); break;
      case Stream::few_values_weighted_counts:
        v = (i % 3 == 0) ? uniform(rng) : static_cast<double>(small_int(rng) / 10);
        c = repeat(rng);
        break;
      case Stream::rising: v = static_cast<double>(i) * 0.37; break;
      case Stream::falling: v = -static_cast<double>(i) * 0.37; break;
    }
    values.push_back(v);
    counts.push_back(c);
  }
}

double expected_gap(const Bin& l, const Bin& r) { return r.value - l.value; }

struct Truth {
  std::int64_t total = 0;
  double min = 0.0;
  double max = 0.0;
};

::testing::AssertionResult holds_invariants(const Spreadbin& h, const Truth& truth) {
  if (h.bins.size() > h.bin_count) return ::testing::AssertionFailure() << h.bins.size() << " bins";
  for (std::size_t i = 0; i + 1 < h.bins.size(); ++i) {
    if (!(h.bins[i].value < h.bins[i + 1].value)) return ::testing::AssertionFailure() << "unsorted at " << i;
  }
  if (std::any_of(h.bins.begin(), h.bins.end(), [](const Bin& b) { return b.count < 1; })) {
    return ::testing::AssertionFailure() << "empty bin";
  }
  if (count(h) != truth.total) return ::testing::AssertionFailure() << "count " << count(h) << " != " << truth.total;
  if (h.min != truth.min || h.max != truth.max) return ::testing::AssertionFailure() << "bounds drifted";
  if (!h.diffs) return ::testing::AssertionSuccess();
  const auto& diffs = *h.diffs;
  if (diffs.size() + 1 != h.bins.size()) return ::testing::AssertionFailure() << diffs.size() << " gaps";
  // Raising a bin's count leaves the cache alone, which changes no plain gap;
  // weighted gaps depend on counts, so only plain ones are compared with the bins.
  for (std::size_t i = 0; !h.weighted_diff && i < diffs.size(); ++i) {
    if (diffs[i] != expected_gap(h.bins[i], h.bins[i + 1])) return ::testing::AssertionFailure() << "stale gap " << i;
  }
  if (h.min_diff != *std::min_element(diffs.begin(), diffs.end())) return ::testing::AssertionFailure() << "min_diff";
  return ::testing::AssertionSuccess();
}

using StreamCase = std::tuple<Stream, std::size_t, bool>;

std::string stream_case_name(const ::testing::TestParamInfo<StreamCase>& info) {
  static constexpr const char* kinds[] = {"dbm_levels", "dbm_integers", "uniform", "few_values", "rising", "falling"};
  const auto [kind, bin_count, weighted] = info.param;
  return std::string(kinds[static_cast<int>(kind)]) + "_" + std::to_string(bin_count) +
         (weighted ? "_weighted" : "_plain");
}

class SpreadbinStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    const auto [kind, bin_count, weighted] = GetParam();
    make_stream(kind, 1234u + static_cast<unsigned>(bin_count), 4000, values, counts);
  }
  std::vector<double> values;
  std::vector<std::int64_t> counts;
};

TEST_P(SpreadbinStream, InvariantsHoldAfterEveryUpdate) {
  const auto [kind, bin_count, weighted] = GetParam();
  Spreadbin h(bin_count, weighted);
  Truth truth{0, values[0], values[0]};
  for (std::size_t i = 0; i < values.size(); ++i) {
    update(h, values[i], counts[i]);
    truth.total += counts[i];
    truth.min = std::min(truth.min, values[i]);
    truth.max = std::max(truth.max, values[i]);
    ASSERT_TRUE(holds_invariants(h, truth)) << "after update " << i << " of " << values[i];
  }
}

// Merging at count-weighted means keeps the sum of all values, and can only
// shrink the spread (each merge removes the pair's within-pair variance).
TEST_P(SpreadbinStream, MeanIsExactAndVarianceNeverGrows) {
  const auto [kind, bin_count, weighted] = GetParam();
  Spreadbin h(bin_count, weighted);
  double sum = 0.0, weight = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    update(h, values[i], counts[i]);
    sum += values[i] * static_cast<double>(counts[i]);
    weight += static_cast<double>(counts[i]);
  }
  const double true_mean = sum / weight;
  double squares = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    squares += static_cast<double>(counts[i]) * (values[i] - true_mean) * (values[i] - true_mean);
  }
  const double scale = std::max(std::abs(*h.min), std::abs(*h.max)) + 1.0;
  EXPECT_NEAR(mean(h), true_mean, 1e-9 * scale);
  EXPECT_LE(variance(h), squares / weight * (1.0 + 1e-9) + 1e-9);
}

TEST_P(SpreadbinStream, QuantilesAndCumulativeCountsAreMonotone) {
  const auto [kind, bin_count, weighted] = GetParam();
  Spreadbin h(bin_count, weighted);
  for (std::size_t i = 0; i < values.size(); ++i) update(h, values[i], counts[i]);
  const double total = static_cast<double>(count(h));
  double previous_value = *h.min;
  double previous_count = 0.0;
  constexpr int steps = 400;
  for (int k = 0; k <= steps; ++k) {
    const double q = static_cast<double>(k) / steps;
    const auto value = quantile(h, q);
    ASSERT_TRUE(value.has_value());
    EXPECT_GE(*value, previous_value - 1e-9) << "q=" << q;
    EXPECT_LE(*value, *h.max + 1e-9) << "q=" << q;
    previous_value = *value;

    const double x = *h.min + (*h.max - *h.min) * q;
    const auto below = count_at(h, std::min(x, *h.max));
    ASSERT_TRUE(below.has_value());
    EXPECT_GE(*below, previous_count - 1e-9) << "x=" << x;
    EXPECT_LE(*below, total + 1e-9) << "x=" << x;
    previous_count = *below;
  }
  EXPECT_THAT(count_at(h, *h.max), Optional(total));
  EXPECT_THAT(count_at(h, *h.min), Optional(0.0));
}

INSTANTIATE_TEST_SUITE_P(Streams, SpreadbinStream,
                         ::testing::Combine(::testing::Values(Stream::dbm_levels, Stream::dbm_integers, Stream::uniform,
                                                              Stream::few_values_weighted_counts, Stream::rising,
                                                              Stream::falling),
                                            ::testing::Values<std::size_t>(1, 2, 5, 100), ::testing::Bool()),
                         stream_case_name);

TEST(SpreadbinExactness, KeepsEveryDistinctValueWhileTheyFit) {
  std::vector<double> values;
  std::vector<std::int64_t> counts;
  make_stream(Stream::dbm_integers, 99, 20000, values, counts);  // 61 distinct levels
  Spreadbin h;
  std::map<double, std::int64_t> truth;
  for (std::size_t i = 0; i < values.size(); ++i) {
    update(h, values[i], counts[i]);
    truth[values[i]] += counts[i];
  }
  std::vector<Bin> expected;
  for (const auto& [value, n] : truth) expected.push_back({value, n});
  EXPECT_THAT(h.bins, ElementsAreArray(expected));
  EXPECT_FALSE(h.diffs.has_value());
}

TEST(SpreadbinAllocation, FullHistogramUpdatesWithoutTouchingTheHeap) {
  std::vector<double> values;
  std::vector<std::int64_t> counts;
  make_stream(Stream::dbm_levels, 7, 60000, values, counts);
  for (const bool weighted : {false, true}) {
    Spreadbin h(100, weighted);
    std::size_t i = 0;
    for (; i < 10000; ++i) update(h, values[i], counts[i]);
    ASSERT_TRUE(h.diffs.has_value()) << "the stream should have reached the gap cache path";

    const long before = heap_allocations.load();
    for (; i < values.size(); ++i) update(h, values[i], counts[i]);
    update(h, *h.min - 1.0);  // front insertion
    update(h, *h.max + 1.0);  // end insertion
    EXPECT_EQ(heap_allocations.load() - before, 0) << (weighted ? "weighted" : "plain");
  }
}

// A station's signal levels are a handful of values: room for a handful of
// bins, not for bin_count of them.
TEST(SpreadbinAllocation, FewDistinctValuesKeepFewBins) {
  Spreadbin h;
  for (int i = 0; i < 1000; ++i) update(h, -50.0 - i % 5);
  EXPECT_EQ(h.bins.size(), 5u);
  EXPECT_LE(h.bins.capacity(), 8u);
  for (int v = 0; v < 300; ++v) update(h, v * 0.5);
  EXPECT_EQ(h.bins.size(), h.bin_count);
  EXPECT_LE(h.bins.capacity(), h.bin_count + 1);
}

TEST(SpreadbinAllocation, ACopyStopsAllocatingAfterItsFirstUpdate) {
  Spreadbin original = counting_up(150);
  update(original, 50.2);
  Spreadbin copy = original;  // a copy's vectors are only as large as their contents
  update(copy, 0.0);
  const long before = heap_allocations.load();
  for (int v = 0; v < 1000; ++v) update(copy, 0.5 + v * 0.173);
  EXPECT_EQ(heap_allocations.load() - before, 0);
}

}  // namespace
}  // namespace tarnwick::spreadbin
