#pragma once
// Ethernet, IPv4, UDP and LLC/SNAP views, restricted to the paths the
// sniffer-AP encapsulations use: Ethernet decodes IPv4 only for EtherType
// 0x0800 (behind at most two VLAN tags), IPv4 decodes UDP only for protocol
// 17 with fragment offset 0.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

inline constexpr uint16_t ethertype_ipv4 = 0x0800;
inline constexpr uint8_t ip_protocol_udp = 17;
inline constexpr uint16_t ethertype_vlan = 0x8100;  // 802.1Q tag
inline constexpr uint16_t ethertype_qinq = 0x88a8;  // 802.1ad service tag
// Switch ports towards a controller tag its traffic once, or twice (QinQ);
// deeper stacks are not followed.
inline constexpr int max_vlan_tags = 2;


struct Ipv4Packet {
  uint8_t protocol = 0;
  uint16_t fragment_offset = 0;
  uint32_t source = 0;       // the address's octets, most significant first
  uint32_t destination = 0;
  std::span<const uint8_t> payload;  // bounded by the total length when plausible

  static std::optional<Ipv4Packet> decode(std::span<const uint8_t> bytes);
};

struct UdpDatagram {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  std::span<const uint8_t> payload;

  static std::optional<UdpDatagram> decode(std::span<const uint8_t> bytes);
};

// An Ethernet II frame's EtherType and payload, behind up to `max_vlan_tags`
// VLAN tags (a third tag is left as the EtherType).
struct EthernetFrame {
  std::optional<uint16_t> ethertype;  // absent when the frame ends before it
  int vlan_tags = 0;
  bool vlan_tag_cut = false;          // the frame ends inside a VLAN tag
  std::span<const uint8_t> payload;

  static EthernetFrame decode(std::span<const uint8_t> frame);
  // The IPv4 packet it carries; nullopt for any other EtherType.
  std::optional<Ipv4Packet> ipv4() const;
};

// UDP inside IPv4, only for protocol 17 and fragment offset 0.
std::optional<UdpDatagram> ipv4_udp(const Ipv4Packet& ip);

// The IPv4 packet behind LLC AA AA 03 / SNAP 00 00 00 08 00, or nullopt.
std::optional<Ipv4Packet> llc_snap_ipv4(std::span<const uint8_t> bytes);

// The SNAP protocol id behind LLC AA AA 03 and its OUI, with the payload.
struct SnapHeader {
  uint32_t oui = 0;
  uint16_t code = 0;
  std::span<const uint8_t> payload;
  static std::optional<SnapHeader> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
