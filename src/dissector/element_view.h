#pragma once
// Base of the fixed-layout element views (Channel Switch Announcement,
// Neighbor Report, Mobility Domain, ...). A view holds the ID and Length
// octets and the declared body as far as it was captured; fields are read
// from that body only, so a field is absent when the capture ended first
// (truncated()) or when the Length octet is too small to hold it (the view's
// own invalid_length()). Nothing is copied.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"

namespace tarnwick {

class ElementView {
 public:
  ElementView() = default;
  // `octets` start at the ID octet and may run past the element.
  explicit ElementView(std::span<const uint8_t> octets) {
    const ByteReader raw(octets);
    id_ = raw.opt_u8(0);
    len_ = raw.opt_u8(1);
    if (len_) {
      const std::span<const uint8_t> rest = raw.from(2);
      body_ = rest.first(std::min(rest.size(), size_t{*len_}));
    }
  }
  // An element of a chain walk (its body is never longer than declared).
  explicit ElementView(const Element& e) : id_(e.id), len_(e.length), body_(e.body) {}

  std::optional<uint8_t> ID() const { return id_; }
  std::optional<uint8_t> len() const { return len_; }
  // The declared body, as far as captured.
  std::span<const uint8_t> body() const { return body_; }
  // The capture ended before the end of the declared body.
  bool truncated() const { return !len_ || body_.size() < *len_; }
  // Octets the element takes in its chain: ID, Length and the declared body.
  size_t declared_size() const { return len_ ? 2 + size_t{*len_} : 0; }

 protected:
  ByteReader fields() const { return ByteReader(body_); }
  bool shorter_than(size_t n) const { return len_ && *len_ < n; }

 private:
  std::optional<uint8_t> id_;
  std::optional<uint8_t> len_;
  std::span<const uint8_t> body_;
};

}  // namespace tarnwick
