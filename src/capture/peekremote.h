#pragma once
// PeekRemote headers that access points in sniffer mode put in front of every
// 802.11 frame they forward (UDP port 5000): the 20-octet legacy header and
// the 55-octet new header (magic 00 FF AB CD). Views over the datagram bytes.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

inline constexpr uint16_t PEEKREMOTE_PORT = 5000;

inline constexpr uint32_t EXT_FLAG_20_MHZ_LOWER = 1;
inline constexpr uint32_t EXT_FLAG_20_MHZ_UPPER = 2;
inline constexpr uint32_t EXT_FLAG_40_MHZ = 4;
inline constexpr uint32_t EXT_FLAGS_BANDWIDTH = 7;
inline constexpr uint32_t EXT_FLAG_HALF_GI = 8;
inline constexpr uint32_t EXT_FLAG_FULL_GI = 16;
inline constexpr uint32_t EXT_FLAGS_GI = 24;
inline constexpr uint32_t EXT_FLAGS_MCS_INDEX_USED = 256;

// Data rate in Mb/s of an HT MCS index (0-15) at a bandwidth (20, 40, 80 or
// 160 MHz) and guard interval. Logs a warning and returns 0 for an unknown
// bandwidth or MCS; 0 means "no data rate" everywhere downstream.
double mcs_to_rate(int mcs, int bw = 20, bool long_gi = true);

struct PeekRemoteLegacy {
  static constexpr size_t size = 20;
  int8_t signal_dbm = 0;
  int8_t noise_dbm = 0;
  uint16_t packet_length = 0;
  uint16_t slice_length = 0;
  uint8_t flags = 0;
  uint8_t status = 0;
  uint64_t tsf_timestamp = 0;
  uint8_t data_rate_500kHz = 0;
  uint8_t channel = 0;
  uint8_t signal_percent = 0;
  uint8_t noise_percent = 0;
};

struct PeekRemoteNew {
  static constexpr size_t size = 55;
  static constexpr uint32_t magic_value = 0x00FFABCD;
  uint8_t version = 0;
  uint32_t header_size = 0;
  uint32_t type = 0;
  uint16_t mcs_index = 0;
  uint16_t channel = 0;
  uint32_t frequency = 0;
  uint32_t band = 0;
  uint32_t ext_flags = 0;
  uint8_t signal_percent = 0;
  uint8_t noise_percent = 0;
  int8_t signal_dbm = 0;
  int8_t noise_dbm = 0;
  uint16_t packet_length = 0;
  uint16_t slice_length = 0;
  uint8_t flags = 0;
  uint8_t status = 0;
  uint64_t tsf_timestamp = 0;
  // Derived after decoding.
  int bandwidth = 20;
  std::optional<double> Rate;
};

// The PeekRemote dispatcher: a UDP payload decodes as the new header when it
// begins 00 FF AB CD, otherwise as the legacy one. `frame` is the 802.11
// frame (with FCS) after the header; empty when the datagram is too short for
// its header.
struct PeekRemote {
  std::optional<PeekRemoteLegacy> legacy;
  std::optional<PeekRemoteNew> modern;
  std::span<const uint8_t> frame;

  static PeekRemote decode(std::span<const uint8_t> udp_payload);
};

}  // namespace tarnwick
