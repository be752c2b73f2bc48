#pragma once
// 802.1X in a data frame: the EAPOL PDU behind LLC AA AA 03 / SNAP with
// EtherType 0x888E, and the EAP packet an EAPOL-Packet (type 0) carries.
// Zero-copy views; fields past the captured bytes are nullopt.
//
// A PDU whose declared Body Length was captured whole is cut to it (trailing
// padding is not part of the body); a shorter capture gives what was captured.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "dissector/ip_stack.h"

namespace tarnwick {

inline constexpr uint16_t ethertype_eapol = 0x888E;

class EapolPdu {
 public:
  static constexpr size_t header_length = 4;  // Version, Packet Type, Body Length

  explicit EapolPdu(std::span<const uint8_t> pdu) : bytes_(pdu) {}

  // The EAPOL PDU of a data frame body: nullopt for a protected frame (its
  // body is ciphertext) and for any other LLC/SNAP content.
  static std::optional<EapolPdu> of(const Dot11Frame& frame) {
    if (frame.is_protected()) return std::nullopt;
    const auto snap = SnapHeader::decode(frame.body());
    if (!snap || snap->code != ethertype_eapol) return std::nullopt;
    return EapolPdu(snap->payload);
  }

  std::optional<uint8_t> version() const { return bytes_.opt_u8(0); }
  std::optional<uint8_t> packet_type() const { return bytes_.opt_u8(1); }
  std::optional<uint16_t> body_length() const { return bytes_.opt_be16(2); }
  // The four header octets were captured.
  bool header_complete() const { return bytes_.has(0, header_length); }
  // The body: cut to Body Length when that many octets were captured.
  std::span<const uint8_t> body() const {
    const std::span<const uint8_t> rest = bytes_.from(header_length);
    const auto declared = body_length();
    return declared && *declared <= rest.size() ? rest.first(*declared) : rest;
  }
  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }

 private:
  ByteReader bytes_;
};

// An EAP packet: Code, Identifier, Length, and for every code but Success (3)
// and Failure (4) a Type followed by its Type-Data.
class EapPacket {
 public:
  static constexpr size_t header_length = 4;  // Code, Identifier, Length
  static constexpr uint8_t code_success = 3;
  static constexpr uint8_t code_failure = 4;

  explicit EapPacket(std::span<const uint8_t> packet) : bytes_(packet) {}

  std::optional<uint8_t> code() const { return bytes_.opt_u8(0); }
  std::optional<uint8_t> identifier() const { return bytes_.opt_u8(1); }
  std::optional<uint16_t> length() const { return bytes_.opt_be16(2); }
  // nullopt for Success and Failure, and when the octet was not captured.
  std::optional<uint8_t> type() const {
    const auto c = code();
    if (!c || *c == code_success || *c == code_failure) return std::nullopt;
    return bytes_.opt_u8(header_length);
  }
  // The Type-Data: from after the Type to the declared Length, as far as it
  // was captured; empty without a Type or when Length leaves no room.
  std::span<const uint8_t> type_data() const {
    if (!type()) return {};
    const auto declared = length();
    const std::span<const uint8_t> rest = bytes_.from(header_length + 1);
    if (!declared) return rest;
    if (*declared <= header_length + 1) return {};
    const size_t wanted = *declared - (header_length + 1);
    return wanted <= rest.size() ? rest.first(wanted) : rest;
  }

 private:
  ByteReader bytes_;
};

// Wi-Fi Protected Setup inside EAP: the expanded type (254) with the Wi-Fi
// Alliance's vendor ID and the SimpleConfig vendor type, whose Type-Data is an
// Op-Code, Flags, an optional Message Length, then attributes.
struct WscMessage {
  static constexpr uint8_t eap_type_expanded = 254;
  static constexpr uint32_t vendor_wfa = 0x00372A;
  static constexpr uint32_t vendor_type_simple_config = 1;
  static constexpr uint8_t flag_length_field = 0x02;
  static constexpr uint16_t attribute_message_type = 0x1022;
  // Message Type values.
  static constexpr uint8_t m8 = 0x0C;
  static constexpr uint8_t wsc_nack = 0x0E;
  static constexpr uint8_t wsc_done = 0x0F;

  uint8_t op_code = 0;
  std::optional<uint8_t> message_type;  // absent when the attribute was not captured

  // The WSC message of an EAP packet's Type-Data; nullopt for any other
  // expanded type or a Type-Data cut before the Op-Code.
  static std::optional<WscMessage> of(std::span<const uint8_t> expanded_type_data) {
    const ByteReader data(expanded_type_data);
    const auto vendor_high = data.opt_be16(0);
    const auto vendor_low = data.opt_u8(2);
    const auto type_high = data.opt_be16(3), type_low = data.opt_be16(5);
    const auto op_code = data.opt_u8(7), flags = data.opt_u8(8);
    if (!vendor_high || !vendor_low || !type_high || !type_low || !op_code || !flags) return std::nullopt;
    if ((uint32_t{*vendor_high} << 8 | *vendor_low) != vendor_wfa) return std::nullopt;
    if ((uint32_t{*type_high} << 16 | *type_low) != vendor_type_simple_config) return std::nullopt;
    WscMessage message{*op_code, std::nullopt};
    size_t at = (*flags & flag_length_field) ? 11 : 9;
    while (true) {
      const auto type = data.opt_be16(at), length = data.opt_be16(at + 2);
      if (!type || !length) break;
      if (*type == attribute_message_type) {
        message.message_type = data.opt_u8(at + 4);
        break;
      }
      at += 4 + size_t{*length};
    }
    return message;
  }
};

}  // namespace tarnwick
