#pragma once
// Prism (wlan-ng) monitoring header: message code and length, device name,
// then fixed items of 12 octets (DID, status, length, 32-bit data) in host
// order. The 802.11 frame follows after `msglen` octets.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

struct PrismHeader {
  uint32_t msglen = 0;
  std::optional<uint32_t> channel;
  std::optional<uint32_t> rssi;
  std::optional<uint32_t> rate;  // 500 kb/s units
  std::span<const uint8_t> frame;  // the 802.11 frame after the header

  // nullopt when the capture is shorter than the header it declares.
  static std::optional<PrismHeader> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
