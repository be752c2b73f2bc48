#pragma once
// Information elements of a management frame body: a chain of (id, length,
// body) triples. The walk checks id and length before it looks at a body, so
// a view never reaches past the captured bytes; nothing here allocates.
//
// Policy:
//  - An element whose declared length runs past the end of the span is not an
//    element: the walk stops there and the element is kept apart as the
//    truncated tail (id, declared length and whatever octets were captured).
//  - Duplicates are all yielded, in frame order; find() gives the first.
//  - Extension elements (id 255) carry their Element ID Extension as the first
//    body octet; ext_id()/ext_body() read it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr uint8_t element_id_extension = 255;

struct Element {
  uint8_t id = 0;
  uint8_t length = 0;              // the declared Length octet
  std::span<const uint8_t> body;   // `length` octets, or fewer for a truncated tail

  bool is_extension() const { return id == element_id_extension && !body.empty(); }
  std::optional<uint8_t> ext_id() const {
    return is_extension() ? std::optional<uint8_t>(body[0]) : std::nullopt;
  }
  std::span<const uint8_t> ext_body() const { return is_extension() ? body.subspan(1) : body; }
};

class Elements {
 public:
  Elements() = default;
  explicit Elements(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element*;
    using reference = const Element&;

    iterator() = default;
    iterator(std::span<const uint8_t> bytes, size_t offset) : bytes_(bytes), offset_(offset) { load(); }

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++() {
      offset_ += 2 + size_t{current_.length};
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }

   private:
    // Positions past the last complete element collapse onto end().
    void load() {
      if (!complete_element_at(bytes_, offset_)) {
        offset_ = end_offset;
        return;
      }
      current_.id = bytes_[offset_];
      current_.length = bytes_[offset_ + 1];
      current_.body = bytes_.subspan(offset_ + 2, current_.length);
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = end_offset;
    Element current_;
  };

  iterator begin() const { return iterator(bytes_, 0); }
  iterator end() const { return iterator(); }

  // The first element with this id.
  std::optional<Element> find(uint8_t id) const {
    for (const Element& e : *this)
      if (e.id == id) return e;
    return std::nullopt;
  }
  // The first extension element (id 255) with this Element ID Extension.
  std::optional<Element> find_ext(uint8_t ext_id) const {
    for (const Element& e : *this)
      if (e.ext_id() == ext_id) return e;
    return std::nullopt;
  }
  bool contains(uint8_t id) const { return find(id).has_value(); }

  // Octets after the last complete element: a truncated element, or padding
  // of a single octet. Empty when the chain fills the span exactly.
  std::span<const uint8_t> trailing() const { return bytes_.subspan(end_of_chain()); }
  // The element cut short by the end of the span, if there is one: its id and
  // declared length, and the octets of its body that were captured.
  std::optional<Element> truncated_tail() const {
    const size_t at = end_of_chain();
    if (bytes_.size() - at < 2) return std::nullopt;
    return Element{bytes_[at], bytes_[at + 1], bytes_.subspan(at + 2)};
  }

 private:
  static constexpr size_t end_offset = static_cast<size_t>(-1);

  static bool complete_element_at(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return false;
    return size_t{bytes[offset + 1]} <= bytes.size() - offset - 2;
  }
  size_t end_of_chain() const {
    size_t offset = 0;
    while (complete_element_at(bytes_, offset)) offset += 2 + size_t{bytes_[offset + 1]};
    return offset;
  }

  std::span<const uint8_t> bytes_;
};

// True when the octets are well-formed UTF-8 as a strict decoder requires:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::span<const uint8_t> bytes);

// The octets as UTF-8 text, each octet that starts no well-formed sequence
// replaced by U+FFFD (network names in legacy code pages, such as GBK).
std::string utf8_with_replacement(std::span<const uint8_t> bytes);

// `text` (valid UTF-8) without Unicode white space at both ends, then without
// NUL characters at both ends: how a network name is cleaned for display.
std::string_view strip_ssid_text(std::string_view text);

}  // namespace tarnwick
