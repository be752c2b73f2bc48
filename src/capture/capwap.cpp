#include "capture/capwap.h"

#include "dissector/byte_reader.h"

namespace tarnwick {

std::optional<Capwap_Data> Capwap_Data::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, size)) return std::nullopt;
  Capwap_Data h;
  h.version = r.u8(0) >> 4;
  h.type = r.u8(0) & 0x0f;
  const uint32_t bits = uint32_t(r.u8(1)) << 16 | uint32_t(r.u8(2)) << 8 | r.u8(3);
  h.header_length = (bits >> 19) & 0x1f;
  h.radio_id = (bits >> 14) & 0x1f;
  h.binding_id = (bits >> 9) & 0x1f;
  h.flags = bits & 0x1ff;
  h.fragment_id = r.be16(4);
  h.fragment_offset = r.be16(6) >> 3;
  h.reserved = r.be16(6) & 0x07;
  h.wireless_len = r.u8(8);
  h.wireless_data = r.be32(9);
  h.dontknow = r.u8(16);
  return h;
}

std::optional<Dot11_Capwap> Dot11_Capwap::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 9)) return std::nullopt;
  Dot11_Capwap h;
  h.subtype = r.u8(0) >> 4;
  h.type = (r.u8(0) >> 2) & 0x03;
  h.proto = r.u8(0) & 0x03;
  h.FCfield = r.u8(1);
  h.ID = r.u8(2);
  h.addr1 = r.mac(3);
  size_t offset = 9;
  auto take_mac = [&](std::optional<MacAddress>& field) {
    field = r.opt_mac(offset);
    offset += 6;
    return field.has_value();
  };
  const bool control = h.type == 1;
  const bool control_with_addr2 =
      h.subtype == 8 || h.subtype == 9 || h.subtype == 10 || h.subtype == 11 || h.subtype == 14 || h.subtype == 15;
  if ((!control || control_with_addr2) && !take_mac(h.addr2)) return std::nullopt;
  if ((h.type == 0 || h.type == 2) && !take_mac(h.addr3)) return std::nullopt;
  if (!control) {
    h.SC = r.opt_le16(offset);
    if (!h.SC) return std::nullopt;
    offset += 2;
  }
  const bool to_ds = h.FCfield & 0x01, from_ds = h.FCfield & 0x02;
  if (h.type == 2 && to_ds && from_ds && !take_mac(h.addr4)) return std::nullopt;
  h.payload = r.from(offset);
  return h;
}

}  // namespace tarnwick
