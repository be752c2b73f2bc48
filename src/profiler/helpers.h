#pragma once
// Small pieces the association request profiler is built from: the capability
// record it produces, a bit test, a walk that flags the last element of a
// sequence, and the locally-administered (randomized) address test.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick {

// One reported capability of a client. An empty `name` keeps the record out of
// the report; `db_key`/`db_value` are the machine-readable form of the same fact.
struct Capability {
  // What the report shows: mostly text, a plain number for counts.
  using Value = std::variant<std::string, int64_t>;
  // A flag or number, a text (MCS ranges), or a list of channel numbers.
  using DbValue = std::variant<int64_t, std::string, std::vector<int>>;

  std::string name;
  Value value{std::string()};
  std::string db_key;
  DbValue db_value{int64_t{0}};

  // `value` as the report's text (a number in decimal).
  std::string value_text() const;

  bool operator==(const Capability&) const = default;
};

// True when bit `index` (0 = least significant) of `byteval` is set.
constexpr bool get_bit(uint8_t byteval, unsigned index) {
  return index < 8 && ((byteval >> index) & 1u) != 0;
}

// True when the second character of the MAC text, lower-cased, is 2, 6, a or
// e: the locally administered bit of a unicast address, which is what phones
// set when they randomize the address they probe and associate with.
bool is_randomized(std::string_view mac);

// A forward walk over a sequence that hands out each element with a flag that
// is true for the last element only: `for (auto [octet, last] : flag_last_object(buf))`.
// The element is handed out by reference into the sequence; an empty sequence
// yields nothing.
template <std::ranges::view V>
  requires std::ranges::forward_range<V>
class FlagLastView {
 public:
  using Base = std::ranges::iterator_t<V>;
  using BaseEnd = std::ranges::sentinel_t<V>;
  using Reference = std::ranges::range_reference_t<V>;

  class iterator {
   public:
    using value_type = std::pair<std::ranges::range_value_t<V>, bool>;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(Base current, BaseEnd end) : current_(current), next_(current), end_(end) {
      if (current_ != end_) ++next_;
    }

    std::pair<Reference, bool> operator*() const { return {*current_, next_ == end_}; }
    iterator& operator++() {
      current_ = next_;
      if (next_ != end_) ++next_;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return current_ == end_; }

   private:
    Base current_{};
    Base next_{};
    BaseEnd end_{};
  };

  explicit FlagLastView(V base) : base_(std::move(base)) {}
  iterator begin() { return iterator(std::ranges::begin(base_), std::ranges::end(base_)); }
  std::default_sentinel_t end() const { return {}; }

 private:
  V base_;
};

template <std::ranges::viewable_range R>
  requires std::ranges::forward_range<R>
auto flag_last_object(R&& seq) {
  return FlagLastView<std::views::all_t<R>>(std::views::all(std::forward<R>(seq)));
}

}  // namespace tarnwick
