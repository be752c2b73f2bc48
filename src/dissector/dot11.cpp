#include "dissector/dot11.h"

namespace tarnwick {
namespace {

constexpr uint8_t control_wrapper_subtype = 7;

// Control subtypes that carry a transmitter address (Address 2).
bool control_has_addr2(uint8_t subtype) {
  switch (subtype) {
    case 2:   // Trigger
    case 4:   // Beamforming Report Poll
    case 5:   // VHT/HE NDP Announcement
    case 8:   // Block Ack Request
    case 9:   // Block Ack
    case 10:  // PS-Poll
    case 11:  // RTS
    case 14:  // CF-End
    case 15:  // CF-End + CF-Ack
      return true;
    default:
      return false;
  }
}

}  // namespace

Dot11Frame::Dot11Frame(std::span<const uint8_t> bytes, bool has_fcs) : raw_(bytes), has_fcs_(has_fcs) {
  std::span<const uint8_t> frame = bytes;
  if (has_fcs) frame = bytes.size() >= 4 ? bytes.first(bytes.size() - 4) : std::span<const uint8_t>{};
  header_ = ByteReader(frame);
  if (frame.size() < 2) return;
  valid_ = true;
  fc0_ = frame[0];
  fc1_ = frame[1];

  has_addr1_ = true;
  switch (type()) {
    case 0:  // management
      has_addr2_ = has_addr3_ = has_seq_ = true;
      header_length_ = 24;
      ht_control_ = order();
      break;
    case 1:  // control
      has_addr2_ = control_has_addr2(subtype());
      header_length_ = has_addr2_ ? 16 : 10;
      // Control Wrapper: Address 1, then the carried frame's Frame Control and HT Control.
      if (subtype() == control_wrapper_subtype) header_length_ = 10;
      break;
    case 2:  // data
      has_addr2_ = has_addr3_ = has_seq_ = true;
      has_addr4_ = to_ds() && from_ds();
      header_length_ = has_addr4_ ? 30 : 24;
      if (subtype() & 0x08) {
        qos_offset_ = header_length_;
        header_length_ += 2;
        ht_control_ = order();
      }
      break;
    default:  // extension frames: only Frame Control is interpreted
      has_addr1_ = false;
      header_length_ = 2;
      break;
  }
  if (ht_control_) header_length_ += 4;
  header_complete_ = header_length_ <= frame.size();
  body_ = header_complete_ ? frame.subspan(header_length_) : std::span<const uint8_t>{};
}

std::optional<MacAddress> Dot11Frame::bssid() const {
  if (!to_ds() && !from_ds()) return addr3();
  if (!to_ds() && from_ds()) return addr2();
  return addr1();
}

}  // namespace tarnwick
