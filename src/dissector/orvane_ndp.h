#pragma once
// Orvane neighbor discovery payload ("Orvane RRMNDP"): 38 octets behind an
// LLC/SNAP header with protocol id 0xCCCD, in which an AP radio announces its
// serving channel and transmit power on other channels. A zero-copy view:
// fields past the captured bytes are nullopt, so a cut payload still yields
// the fields it holds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dissector/byte_reader.h"

namespace tarnwick {

class OrvaneRRMNDP {
 public:
  static constexpr std::string_view name = "Orvane RRMNDP";
  static constexpr size_t length = 38;

  // `payload`: the bytes directly after the SNAP header.
  explicit OrvaneRRMNDP(std::span<const uint8_t> payload) : bytes_(payload) {}

  // The payload behind LLC AA AA 03 / SNAP with protocol id 0xCCCD (any
  // OUI); nullopt for any other LLC/SNAP content.
  static std::optional<OrvaneRRMNDP> from_llc(std::span<const uint8_t> llc);

  std::optional<uint8_t> slot() const { return bytes_.opt_u8(0); }
  std::optional<uint8_t> payload_type() const { return bytes_.opt_u8(1); }
  std::optional<std::span<const uint8_t>> group_id() const { return bytes_.slice(2, 8); }
  std::optional<std::array<uint8_t, 4>> ip_addr() const;  // network order
  std::optional<uint8_t> channel() const { return bytes_.opt_u8(14); }
  std::optional<uint8_t> power_level() const { return bytes_.opt_u8(15); }
  std::optional<uint8_t> antenna_pattern() const { return bytes_.opt_u8(16); }
  std::optional<uint8_t> serving_channel() const { return bytes_.opt_u8(17); }
  std::optional<uint8_t> phy_type() const { return bytes_.opt_u8(18); }
  std::optional<int8_t> power_level_dbm() const { return signed_u8(19); }
  std::optional<int8_t> client_power() const { return signed_u8(20); }
  std::optional<uint8_t> chan_width() const { return bytes_.opt_u8(21); }
  std::optional<std::span<const uint8_t>> hash() const { return bytes_.slice(22, 16); }

  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }

 private:
  std::optional<int8_t> signed_u8(size_t offset) const {
    auto v = bytes_.opt_u8(offset);
    return v ? std::optional<int8_t>(static_cast<int8_t>(*v)) : std::nullopt;
  }

  ByteReader bytes_;
};

}  // namespace tarnwick
