#pragma once
// A value per whole second of capture time, kept as a vector sorted by second:
// a long capture gives each client one entry per second it was heard, and a
// vector holds an entry in 16 octets where a map node takes four times that.
// Seconds nearly always arrive in order, so adding is a look at the last entry
// and a push; a capture whose clock steps back inserts in place.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

namespace tarnwick {

class PerSecondSeries {
 public:
  struct Point {
    int64_t second;
    double value;
    friend bool operator==(const Point&, const Point&) = default;
  };

  PerSecondSeries() = default;
  PerSecondSeries(std::initializer_list<Point> points) {
    for (const Point& p : points) add(p.second, p.value);
  }

  // The second's running value: (stored + new) / 2 after its first value.
  void add(int64_t second, double value) {
    if (points_.empty() || points_.back().second < second) {
      points_.push_back({second, value});
      return;
    }
    auto at = std::lower_bound(points_.begin(), points_.end(), second,
                               [](const Point& p, int64_t s) { return p.second < s; });
    if (at != points_.end() && at->second == second) {
      at->value = (at->value + value) / 2;
    } else {
      points_.insert(at, {second, value});
    }
  }

  // The value of `second`, or nullptr.
  const double* find(int64_t second) const {
    auto at = std::lower_bound(points_.begin(), points_.end(), second,
                               [](const Point& p, int64_t s) { return p.second < s; });
    return at != points_.end() && at->second == second ? &at->value : nullptr;
  }

  std::span<const Point> points() const { return points_; }
  bool empty() const { return points_.empty(); }
  size_t size() const { return points_.size(); }
  auto begin() const { return points_.begin(); }
  auto end() const { return points_.end(); }

  friend bool operator==(const PerSecondSeries&, const PerSecondSeries&) = default;

 private:
  std::vector<Point> points_;
};

}  // namespace tarnwick
