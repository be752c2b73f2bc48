#pragma once
// Elements that action frames and beacons carry for channel switching, radio
// measurement and WNM sleep: Channel Switch Announcement (37), Neighbor Report
// (52) and WNM Sleep Mode (93). Views over the element octets; see
// element_view.h for how truncated and invalid lengths are kept apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/element_view.h"

namespace tarnwick {

inline constexpr uint8_t element_id_channel_switch_announcement = 37;
inline constexpr uint8_t element_id_neighbor_report = 52;
inline constexpr uint8_t element_id_wnm_sleep_mode = 93;

// Channel Switch Announcement: Channel Switch Mode, New Channel Number,
// Channel Switch Count.
class Dot11EltCSA : public ElementView {
 public:
  static constexpr uint8_t element_id = element_id_channel_switch_announcement;
  static constexpr size_t body_length = 3;
  using ElementView::ElementView;

  std::optional<uint8_t> switch_mode() const { return fields().opt_u8(0); }
  std::optional<uint8_t> new_channel() const { return fields().opt_u8(1); }
  std::optional<uint8_t> switch_count() const { return fields().opt_u8(2); }
  // The Length octet cannot hold the three fields.
  bool invalid_length() const { return shorter_than(body_length); }
};

// Neighbor Report: BSSID, BSSID Information (read as a big-endian number),
// Operating Class, Channel Number, PHY Type, then optional subelements that
// are handed over undecoded.
class Dot11EltNeighborReport : public ElementView {
 public:
  static constexpr uint8_t element_id = element_id_neighbor_report;
  static constexpr size_t body_length = 13;  // fixed fields
  using ElementView::ElementView;

  std::optional<MacAddress> BSSID() const { return fields().opt_mac(0); }
  std::optional<uint32_t> BSSID_info() const { return fields().opt_be32(6); }
  std::optional<uint8_t> operating_class() const { return fields().opt_u8(10); }
  std::optional<uint8_t> channel() const { return fields().opt_u8(11); }
  std::optional<uint8_t> phy_type() const { return fields().opt_u8(12); }
  // Optional subelements after the fixed fields (empty when there are none).
  std::span<const uint8_t> subelements() const { return fields().from(body_length); }
  bool invalid_length() const { return shorter_than(body_length); }
};

// WNM Sleep Mode: Action Type (0 enter, 1 exit), Response Status, Sleep
// Interval (little-endian, in DTIM intervals).
class WnmSleepModeElement : public ElementView {
 public:
  static constexpr uint8_t element_id = element_id_wnm_sleep_mode;
  static constexpr size_t body_length = 4;
  using ElementView::ElementView;

  std::optional<uint8_t> action_type() const { return fields().opt_u8(0); }
  std::optional<uint8_t> response_status() const { return fields().opt_u8(1); }
  std::optional<uint16_t> sleep_interval() const { return fields().opt_le16(2); }
  bool invalid_length() const { return shorter_than(body_length); }
};

}  // namespace tarnwick
