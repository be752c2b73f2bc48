#pragma once
// A light view over one 802.11 frame (MAC header, body, optional FCS). Decoding
// is done once into a small struct on the stack; every field is read through
// the checked ByteReader and an address the frame type does not carry, or that
// the capture cut off, is std::nullopt.
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/byte_reader.h"
#include "common/mac_address.h"

namespace tarnwick {

// Frame Control flag bits (second octet of Frame Control).
inline constexpr uint8_t fc_to_ds = 0x01;
inline constexpr uint8_t fc_from_ds = 0x02;
inline constexpr uint8_t fc_more_fragments = 0x04;
inline constexpr uint8_t fc_retry = 0x08;
inline constexpr uint8_t fc_power_mgmt = 0x10;
inline constexpr uint8_t fc_more_data = 0x20;
inline constexpr uint8_t fc_protected = 0x40;
inline constexpr uint8_t fc_order = 0x80;

class Dot11Frame {
 public:
  // `bytes` is the frame as captured; `has_fcs` says its last four octets are
  // the FCS (they are then excluded from the body).
  Dot11Frame(std::span<const uint8_t> bytes, bool has_fcs);

  // False when the capture is shorter than Frame Control.
  bool valid() const { return valid_; }

  uint8_t protocol() const { return fc0_ & 0x03; }
  uint8_t type() const { return (fc0_ >> 2) & 0x03; }
  uint8_t subtype() const { return fc0_ >> 4; }
  uint8_t flags() const { return fc1_; }
  bool to_ds() const { return fc1_ & fc_to_ds; }
  bool from_ds() const { return fc1_ & fc_from_ds; }
  bool retry() const { return fc1_ & fc_retry; }
  bool power_mgmt() const { return fc1_ & fc_power_mgmt; }
  bool more_data() const { return fc1_ & fc_more_data; }
  bool is_protected() const { return fc1_ & fc_protected; }
  bool order() const { return fc1_ & fc_order; }

  std::optional<uint16_t> duration() const { return header_.opt_le16(2); }
  std::optional<MacAddress> addr1() const { return addr(has_addr1_, 4); }
  std::optional<MacAddress> addr2() const { return addr(has_addr2_, 10); }
  std::optional<MacAddress> addr3() const { return addr(has_addr3_, 16); }
  std::optional<MacAddress> addr4() const { return addr(has_addr4_, 24); }
  // Sequence Control, for management and data frames.
  std::optional<uint16_t> sequence_control() const {
    return has_seq_ ? header_.opt_le16(22) : std::nullopt;
  }
  // QoS Control (QoS data subtypes): TID is its low four bits.
  std::optional<uint16_t> qos_control() const {
    return qos_offset_ ? header_.opt_le16(qos_offset_) : std::nullopt;
  }
  bool has_qos() const { return qos_offset_ != 0; }
  bool has_ht_control() const { return ht_control_; }

  // BSSID by the ToDS/FromDS rule: 00 → addr3, 01 → addr2, 10 and 11 → addr1.
  std::optional<MacAddress> bssid() const;

  // Length of the MAC header as the frame type declares it (it may exceed
  // what was captured: then body() is empty and header_complete() false).
  size_t header_length() const { return header_length_; }
  bool header_complete() const { return header_complete_; }
  // Everything after the MAC header, up to (not including) the FCS.
  std::span<const uint8_t> body() const { return body_; }
  // The whole frame as captured, FCS included when present.
  std::span<const uint8_t> raw() const { return raw_; }
  bool has_fcs() const { return has_fcs_; }

 private:
  std::optional<MacAddress> addr(bool present, size_t offset) const {
    return present ? header_.opt_mac(offset) : std::nullopt;
  }

  std::span<const uint8_t> raw_;
  ByteReader header_;  // frame without FCS
  std::span<const uint8_t> body_;
  uint8_t fc0_ = 0, fc1_ = 0;
  bool valid_ = false, has_fcs_ = false;
  bool has_addr1_ = false, has_addr2_ = false, has_addr3_ = false, has_addr4_ = false;
  bool has_seq_ = false, ht_control_ = false, header_complete_ = false;
  size_t qos_offset_ = 0;
  size_t header_length_ = 0;
};

// Sequence number (0-4095) from a Sequence Control value: the fragment number
// occupies the low four bits.
constexpr uint16_t extractSN(uint32_t sc) { return static_cast<uint16_t>((sc & 0xffff) >> 4); }

}  // namespace tarnwick
