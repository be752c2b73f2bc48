#pragma once
// Radiotap header view: the header length, the Flags, Rate, Channel and
// Antenna Signal fields of the first presence word. Fields are aligned to
// their natural size relative to the start of the header; extended presence
// words (bit 31) are skipped before the first field.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

inline constexpr uint8_t radiotap_flag_fcs_at_end = 0x10;
inline constexpr uint8_t radiotap_flag_bad_fcs = 0x40;

struct RadiotapHeader {
  uint16_t length = 0;
  std::optional<uint8_t> flags;
  std::optional<uint8_t> rate;  // 500 kb/s units
  std::optional<uint16_t> channel_frequency;
  std::optional<uint16_t> channel_flags;
  std::optional<int8_t> antenna_signal_dbm;

  bool fcs_at_end() const { return flags && (*flags & radiotap_flag_fcs_at_end); }
  bool bad_fcs_flag() const { return flags && (*flags & radiotap_flag_bad_fcs); }

  // Decodes the header; nullopt when the bytes are not a plausible radiotap
  // header (short, version not 0, length beyond the capture or below 8).
  // A field cut off by a short header is simply absent.
  static std::optional<RadiotapHeader> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
