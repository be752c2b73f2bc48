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

}  // namespace tarnwick
