#pragma once
// The 802.11 frame check sequence: CRC-32 over the frame without its last four
// octets, stored little-endian in those four octets.
#include <cstdint>
#include <span>

namespace tarnwick {

uint32_t crc32(std::span<const uint8_t> bytes);

// True when the frame (FCS included) is at least 4 octets and its last four
// octets hold the CRC-32 of the rest.
bool fcs_matches(std::span<const uint8_t> frame_with_fcs);

}  // namespace tarnwick
