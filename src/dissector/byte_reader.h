#pragma once
// One checked cursor for all byte reads over a captured frame. Every read is
// checked against the captured length: the `opt_*` reads give std::nullopt
// past the end, the plain reads throw MissingField (for fields a caller has
// already proven present with has(), or that it requires).
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "common/mac_address.h"
#include "common/missing_field.h"

namespace tarnwick {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }

  // True when [offset, offset + n) lies inside the captured bytes.
  bool has(size_t offset, size_t n) const {
    return offset <= bytes_.size() && n <= bytes_.size() - offset;
  }

  // The bytes from offset on (empty past the end).
  std::span<const uint8_t> from(size_t offset) const {
    return offset <= bytes_.size() ? bytes_.subspan(offset) : std::span<const uint8_t>{};
  }
  // n bytes at offset, or nullopt when they are not all captured.
  std::optional<std::span<const uint8_t>> slice(size_t offset, size_t n) const {
    if (!has(offset, n)) return std::nullopt;
    return bytes_.subspan(offset, n);
  }

  std::optional<uint8_t> opt_u8(size_t o) const { return has(o, 1) ? std::optional<uint8_t>(bytes_[o]) : std::nullopt; }
  std::optional<uint16_t> opt_le16(size_t o) const { return has(o, 2) ? std::optional<uint16_t>(raw_le<uint16_t>(o)) : std::nullopt; }
  std::optional<uint16_t> opt_be16(size_t o) const { return has(o, 2) ? std::optional<uint16_t>(raw_be<uint16_t>(o)) : std::nullopt; }
  std::optional<uint32_t> opt_le32(size_t o) const { return has(o, 4) ? std::optional<uint32_t>(raw_le<uint32_t>(o)) : std::nullopt; }
  std::optional<uint32_t> opt_be32(size_t o) const { return has(o, 4) ? std::optional<uint32_t>(raw_be<uint32_t>(o)) : std::nullopt; }
  std::optional<uint64_t> opt_le64(size_t o) const { return has(o, 8) ? std::optional<uint64_t>(raw_le<uint64_t>(o)) : std::nullopt; }
  std::optional<MacAddress> opt_mac(size_t o) const {
    return has(o, 6) ? std::optional<MacAddress>(MacAddress::from_bytes(bytes_.data() + o)) : std::nullopt;
  }

  uint8_t u8(size_t o) const { need(o, 1); return bytes_[o]; }
  uint16_t le16(size_t o) const { need(o, 2); return raw_le<uint16_t>(o); }
  uint16_t be16(size_t o) const { need(o, 2); return raw_be<uint16_t>(o); }
  uint32_t le32(size_t o) const { need(o, 4); return raw_le<uint32_t>(o); }
  uint32_t be32(size_t o) const { need(o, 4); return raw_be<uint32_t>(o); }
  uint64_t le64(size_t o) const { need(o, 8); return raw_le<uint64_t>(o); }
  uint64_t be64(size_t o) const { need(o, 8); return raw_be<uint64_t>(o); }
  MacAddress mac(size_t o) const { need(o, 6); return MacAddress::from_bytes(bytes_.data() + o); }

 private:
  void need(size_t o, size_t n) const {
    if (!has(o, n)) throw MissingField("truncated field");
  }
  template <typename T>
  T raw_le(size_t o) const {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(bytes_[o + i]) << (8 * i);
    return v;
  }
  template <typename T>
  T raw_be(size_t o) const {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = T(v << 8) | T(bytes_[o + i]);
    return v;
  }

  std::span<const uint8_t> bytes_;
};

}  // namespace tarnwick
