#pragma once
// A 6-octet MAC address value: cheap to copy, hashable, and printed as six
// lower-case octets with colons, the text that keys every record.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct MacAddress {
  std::array<uint8_t, 6> octets{};

  static MacAddress from_bytes(const uint8_t* p) {
    MacAddress m;
    std::memcpy(m.octets.data(), p, 6);
    return m;
  }

  // Parses "aa:bb:cc:dd:ee:ff" (either case); nullopt on anything else.
  static std::optional<MacAddress> parse(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    MacAddress m;
    for (size_t i = 0; i < 6; ++i) {
      if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
      int hi = hex_value(text[i * 3]), lo = hex_value(text[i * 3 + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      m.octets[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return m;
  }

  // The text without a heap allocation.
  std::array<char, 17> to_chars() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::array<char, 17> text;
    text.fill(':');
    for (size_t i = 0; i < 6; ++i) {
      text[i * 3] = digits[octets[i] >> 4];
      text[i * 3 + 1] = digits[octets[i] & 0xf];
    }
    return text;
  }

  std::string to_string() const {
    const auto text = to_chars();
    return std::string(text.data(), text.size());
  }

  bool is_broadcast() const {
    for (auto o : octets)
      if (o != 0xff) return false;
    return true;
  }
  bool is_multicast() const { return octets[0] & 0x01; }

  uint64_t as_u64() const {
    uint64_t v = 0;
    for (auto o : octets) v = (v << 8) | o;
    return v;
  }

  friend bool operator==(const MacAddress&, const MacAddress&) = default;
  friend auto operator<=>(const MacAddress&, const MacAddress&) = default;

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::MacAddress> {
  size_t operator()(const tarnwick::MacAddress& m) const noexcept {
    uint64_t v = m.as_u64();
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<size_t>(v);
  }
};
