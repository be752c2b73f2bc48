#include "dissector/ip_stack.h"

#include "dissector/byte_reader.h"

namespace tarnwick {

std::optional<Ipv4Packet> Ipv4Packet::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  auto version_ihl = r.opt_u8(0);
  if (!version_ihl || (*version_ihl >> 4) != 4) return std::nullopt;
  const size_t header_length = size_t(*version_ihl & 0x0f) * 4;
  if (header_length < 20 || !r.has(0, header_length)) return std::nullopt;
  Ipv4Packet ip;
  ip.protocol = r.u8(9);
  ip.fragment_offset = r.be16(6) & 0x1fff;
  ip.source = r.be32(12);
  ip.destination = r.be32(16);
  const uint16_t total_length = r.be16(2);
  size_t end = bytes.size();
  // Trailing Ethernet padding is not part of the packet; a total length that
  // exceeds the capture (a snapped frame) keeps what was captured.
  if (total_length >= header_length && total_length < end) end = total_length;
  ip.payload = bytes.subspan(header_length, end - header_length);
  return ip;
}

std::optional<UdpDatagram> UdpDatagram::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 8)) return std::nullopt;
  UdpDatagram udp;
  udp.source_port = r.be16(0);
  udp.destination_port = r.be16(2);
  const uint16_t length = r.be16(4);
  size_t end = bytes.size();
  if (length >= 8 && length < end) end = length;
  udp.payload = bytes.subspan(8, end - 8);
  return udp;
}

EthernetFrame EthernetFrame::decode(std::span<const uint8_t> frame) {
  ByteReader r(frame);
  EthernetFrame e;
  size_t type_at = 12;
  auto type = r.opt_be16(type_at);
  // A tag is the TPID just read, two octets of priority and VLAN id, then
  // the EtherType of what it tags.
  while (type && (*type == ethertype_vlan || *type == ethertype_qinq) && e.vlan_tags < max_vlan_tags) {
    type_at += 4;
    type = r.opt_be16(type_at);
    if (!type) {
      e.vlan_tag_cut = true;
      return e;
    }
    ++e.vlan_tags;
  }
  e.ethertype = type;
  if (type) e.payload = r.from(type_at + 2);
  return e;
}

std::optional<Ipv4Packet> EthernetFrame::ipv4() const {
  if (ethertype != ethertype_ipv4) return std::nullopt;
  return Ipv4Packet::decode(payload);
}

std::optional<UdpDatagram> ipv4_udp(const Ipv4Packet& ip) {
  if (ip.protocol != ip_protocol_udp || ip.fragment_offset != 0) return std::nullopt;
  return UdpDatagram::decode(ip.payload);
}

std::optional<SnapHeader> SnapHeader::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 8) || r.u8(0) != 0xaa || r.u8(1) != 0xaa || r.u8(2) != 0x03) return std::nullopt;
  SnapHeader snap;
  snap.oui = uint32_t(r.u8(3)) << 16 | uint32_t(r.u8(4)) << 8 | r.u8(5);
  snap.code = r.be16(6);
  snap.payload = r.from(8);
  return snap;
}

std::optional<Ipv4Packet> llc_snap_ipv4(std::span<const uint8_t> bytes) {
  auto snap = SnapHeader::decode(bytes);
  if (!snap || snap->code != ethertype_ipv4) return std::nullopt;
  return Ipv4Packet::decode(snap->payload);
}

}  // namespace tarnwick
