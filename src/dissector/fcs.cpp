#include "dissector/fcs.h"

// ISA-L's carry-less-multiply CRC-32 (the gzip polynomial, reflected, the
// same value as zlib's crc32): twice libdeflate's speed on frame-sized
// buffers here, and every frame with an FCS is checked.
#include <isa-l/crc.h>

namespace tarnwick {

uint32_t crc32(std::span<const uint8_t> bytes) {
  return crc32_gzip_refl(0, bytes.data(), bytes.size());
}

bool fcs_matches(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return false;
  const size_t n = frame.size() - 4;
  const uint32_t stored = uint32_t(frame[n]) | uint32_t(frame[n + 1]) << 8 |
                          uint32_t(frame[n + 2]) << 16 | uint32_t(frame[n + 3]) << 24;
  return crc32(frame.first(n)) == stored;
}

}  // namespace tarnwick
