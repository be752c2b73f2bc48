#pragma once
// Radiotap header view: the header length, the Flags, Rate, Channel and
// Antenna Signal fields of the first presence word, and the 802.11be U-SIG
// (33) and EHT (34) fields, either as presence bits or as TLVs after the
// fields (presence bit 28). Fields are aligned to their natural size relative
// to the start of the header; extended presence words (bit 31) are skipped
// before the first field.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

inline constexpr uint8_t radiotap_flag_fcs_at_end = 0x10;
inline constexpr uint8_t radiotap_flag_bad_fcs = 0x40;

// EHT data rate in Mb/s of MCS 0-13 with nss streams on bandwidth_mhz (20 to
// 320) and guard interval gi (0: 0.8 us, 1: 1.6 us, 2: 3.2 us); nullopt for
// any other value.
std::optional<double> eht_data_rate_mbps(unsigned mcs, unsigned nss, unsigned bandwidth_mhz, unsigned gi);

struct RadiotapHeader {
  uint16_t length = 0;
  std::optional<uint8_t> flags;
  std::optional<uint8_t> rate;  // 500 kb/s units
  std::optional<uint16_t> channel_frequency;
  std::optional<uint16_t> channel_flags;
  std::optional<int8_t> antenna_signal_dbm;
  // 802.11be: U-SIG bandwidth and, from the EHT field, the guard interval
  // (0: 0.8 us, 1: 1.6 us, 2: 3.2 us) and the first user's MCS and spatial
  // streams. Each is absent unless its field holds it and marks it known.
  std::optional<uint16_t> eht_bandwidth_mhz;
  std::optional<uint8_t> eht_gi;
  std::optional<uint8_t> eht_mcs;
  std::optional<uint8_t> eht_nss;

  // The EHT data rate in Mb/s when bandwidth, GI, MCS (0-13) and NSS are known.
  std::optional<double> eht_rate_mbps() const;

  bool fcs_at_end() const { return flags && (*flags & radiotap_flag_fcs_at_end); }
  bool bad_fcs_flag() const { return flags && (*flags & radiotap_flag_bad_fcs); }

  // Decodes the header; nullopt when the bytes are not a plausible radiotap
  // header (short, version not 0, length beyond the capture or below 8).
  // A field cut off by a short header is simply absent.
  static std::optional<RadiotapHeader> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
