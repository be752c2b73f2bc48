#include "dissector/fcs.h"

#include <libdeflate.h>

namespace tarnwick {

uint32_t crc32(std::span<const uint8_t> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

bool fcs_matches(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return false;
  const size_t n = frame.size() - 4;
  const uint32_t stored = uint32_t(frame[n]) | uint32_t(frame[n + 1]) << 8 |
                          uint32_t(frame[n + 2]) << 16 | uint32_t(frame[n + 3]) << 24;
  return crc32(frame.first(n)) == stored;
}

}  // namespace tarnwick
