#pragma once
// Two older per-frame radio headers that capture tools still write:
//
// PPI (link type 192): version, flags, header length and the link type of
// the frame that follows (little-endian), then typed fields; the 802.11-Common
// field (type 2) holds the rate, the channel frequency and the signal level.
//
// AVS (link type 163): a big-endian header, version 0x80211001 or 0x80211002,
// whose length field says where the 802.11 frame starts; it holds the channel
// number, the data rate (100 kb/s units) and the signal level.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

inline constexpr uint32_t ppi_dlt_ieee802_11 = 105;

struct PpiHeader {
  uint16_t length = 0;
  uint32_t dlt = 0;                        // link type of the frame after the header
  std::optional<uint16_t> rate_500kbps;    // 802.11-Common rate, 500 kb/s units (0: unknown)
  std::optional<uint16_t> frequency;       // 802.11-Common channel frequency, MHz (0: unknown)
  std::optional<int8_t> signal_dbm;        // 802.11-Common antenna signal (-128: unknown)
  bool fcs_at_end = false;                 // 802.11-Common flags bit 0
  bool bad_fcs = false;                    // 802.11-Common flags bit 2
  std::span<const uint8_t> frame;          // the bytes after the header

  // nullopt when the bytes are not a plausible PPI header (short, version not
  // 0, header length below 8 or beyond the capture).
  static std::optional<PpiHeader> decode(std::span<const uint8_t> bytes);
};

struct AvsHeader {
  uint32_t length = 0;
  std::optional<uint32_t> channel;
  std::optional<uint32_t> rate_100kbps;
  std::optional<int32_t> signal;      // dBm when ssi_type says so, else a raw value
  bool signal_is_dbm = false;
  std::span<const uint8_t> frame;

  // nullopt when the bytes are not an AVS header (short, unknown version,
  // length below the fixed part or beyond the capture).
  static std::optional<AvsHeader> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
