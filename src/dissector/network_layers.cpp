#include "dissector/network_layers.h"

#include <algorithm>
#include <charconv>

#include "dissector/byte_reader.h"

namespace tarnwick {

Ipv4Text ipv4_text(Ipv4Address address) {
  Ipv4Text text;
  char* at = text.chars.data();
  char* const end = at + text.chars.size();
  for (int shift = 24; shift >= 0; shift -= 8) {
    at = std::to_chars(at, end, (address >> shift) & 0xff).ptr;
    if (shift) *at++ = '.';
  }
  text.size = static_cast<uint8_t>(at - text.chars.data());
  return text;
}

std::optional<ArpPacket> ArpPacket::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  // Ethernet hardware (1; IEEE 802 networks say 6), IPv4, 6- and 4-octet addresses.
  if (!r.has(0, 28)) return std::nullopt;
  const uint16_t hardware = r.be16(0);
  if ((hardware != 1 && hardware != 6) || r.be16(2) != ethertype_ipv4 || r.u8(4) != 6 || r.u8(5) != 4)
    return std::nullopt;
  ArpPacket arp;
  arp.opcode = r.be16(6);
  arp.sender_mac = r.mac(8);
  arp.sender_ip = r.be32(14);
  arp.target_mac = r.mac(18);
  arp.target_ip = r.be32(24);
  return arp;
}

std::string_view dhcp_type_name(DhcpType type) {
  switch (type) {
    case DhcpType::discover: return "Discover";
    case DhcpType::offer: return "Offer";
    case DhcpType::request: return "Request";
    case DhcpType::decline: return "Decline";
    case DhcpType::ack: return "ACK";
    case DhcpType::nak: return "NAK";
    case DhcpType::release: return "Release";
    case DhcpType::inform: return "Inform";
  }
  return "Other";
}

namespace {

constexpr size_t dhcp_cookie_at = 236;
constexpr size_t dhcp_options_at = 240;
constexpr uint32_t dhcp_magic_cookie = 0x63825363;

enum : uint8_t {
  option_pad = 0,
  option_router = 3,
  option_dns = 6,
  option_requested_ip = 50,
  option_lease = 51,
  option_message_type = 53,
  option_server_id = 54,
  option_end = 255,
};

// The first address of an option that lists addresses (4 octets each).
std::optional<Ipv4Address> first_address(ByteReader value) {
  if (value.size() < 4 || value.size() % 4 != 0) return std::nullopt;
  return value.be32(0);
}

void read_dhcp_option(DhcpMessage& m, uint8_t code, ByteReader value) {
  switch (code) {
    case option_message_type:
      if (value.size() == 1 && value.u8(0) >= 1 && value.u8(0) <= 8) m.type = static_cast<DhcpType>(value.u8(0));
      break;
    case option_server_id:
      if (value.size() == 4) m.server_id = value.be32(0);
      break;
    case option_requested_ip:
      if (value.size() == 4) m.requested_ip = value.be32(0);
      break;
    case option_lease:
      if (value.size() == 4) m.lease_seconds = value.be32(0);
      break;
    case option_router:
      m.router = first_address(value);
      break;
    case option_dns:
      m.dns_server = first_address(value);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<DhcpMessage> DhcpMessage::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, dhcp_options_at) || r.be32(dhcp_cookie_at) != dhcp_magic_cookie) return std::nullopt;
  DhcpMessage m;
  m.op = r.u8(0);
  m.xid = r.be32(4);
  m.client_ip = r.be32(12);
  m.your_ip = r.be32(16);
  m.client_mac = r.mac(28);
  size_t at = dhcp_options_at;
  while (r.has(at, 1)) {
    const uint8_t code = r.u8(at);
    if (code == option_end) break;
    if (code == option_pad) {
      ++at;
      continue;
    }
    const auto length = r.opt_u8(at + 1);
    if (!length) break;
    const auto value = r.slice(at + 2, *length);
    if (!value) break;
    read_dhcp_option(m, code, ByteReader(*value));
    at += 2 + *length;
  }
  return m;
}

std::optional<DnsMessage> DnsMessage::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 12)) return std::nullopt;
  DnsMessage m;
  m.id = r.be16(0);
  const uint16_t flags = r.be16(2);
  m.response = flags & 0x8000;
  m.rcode = flags & 0x000f;
  m.questions = r.be16(4);
  m.answers = r.be16(6);
  return m;
}

std::optional<size_t> DnsMessage::question_name(std::span<const uint8_t> bytes, std::span<char> out) {
  ByteReader r(bytes);
  if (!r.has(0, 12) || r.be16(4) == 0) return std::nullopt;
  // A name cannot hold more labels than this without looping.
  constexpr int max_hops = 16;
  size_t at = 12, written = 0;
  int hops = 0;
  auto put = [&](char c) {
    if (written < out.size()) out[written++] = c;
  };
  while (true) {
    const auto length = r.opt_u8(at);
    if (!length) return std::nullopt;
    if (*length == 0) break;
    if ((*length & 0xc0) == 0xc0) {
      const auto low = r.opt_u8(at + 1);
      if (!low || ++hops > max_hops) return std::nullopt;
      at = size_t(*length & 0x3f) << 8 | *low;
      continue;
    }
    if (*length & 0xc0) return std::nullopt;  // reserved label types
    const auto label = r.slice(at + 1, *length);
    if (!label) return std::nullopt;
    if (written) put('.');
    for (uint8_t c : *label) put(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
    at += 1 + *length;
  }
  return written;
}

std::string_view dns_rcode_name(uint8_t rcode) {
  static constexpr std::string_view names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
  return rcode < std::size(names) ? names[rcode] : std::string_view("RCODE");
}

bool Ipv6Address::unspecified() const {
  return std::all_of(octets.begin(), octets.end(), [](uint8_t o) { return o == 0; });
}

namespace {

constexpr uint8_t ipv6_hop_by_hop = 0;

Ipv6Address ipv6_at(const ByteReader& r, size_t offset) {
  Ipv6Address a;
  const auto bytes = r.slice(offset, 16);
  if (bytes) std::copy(bytes->begin(), bytes->end(), a.octets.begin());
  return a;
}

}  // namespace

std::optional<Ipv6Packet> Ipv6Packet::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 40) || (r.u8(0) >> 4) != 6) return std::nullopt;
  Ipv6Packet ip;
  ip.next_header = r.u8(6);
  ip.source = ipv6_at(r, 8);
  ip.destination = ipv6_at(r, 24);
  const uint16_t payload_length = r.be16(4);
  std::span<const uint8_t> payload = r.from(40);
  // Trailing padding is not part of the packet; a snapped packet keeps what was captured.
  if (payload_length < payload.size()) payload = payload.first(payload_length);
  if (ip.next_header == ipv6_hop_by_hop) {
    ByteReader options(payload);
    if (!options.has(0, 2)) return std::nullopt;
    const size_t length = (size_t{options.u8(1)} + 1) * 8;
    if (!options.has(0, length)) return std::nullopt;
    ip.next_header = options.u8(0);
    payload = options.from(length);
  }
  ip.payload = payload;
  return ip;
}

std::optional<Icmpv6Message> Icmpv6Message::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 4)) return std::nullopt;
  Icmpv6Message m;
  m.type = r.u8(0);
  if (m.type == neighbor_solicitation || m.type == neighbor_advertisement) {
    if (!r.has(8, 16)) return std::nullopt;
    m.target = ipv6_at(r, 8);
  }
  return m;
}

std::optional<uint8_t> dhcpv6_message_type(std::span<const uint8_t> bytes) {
  // Type and a 3-octet transaction id.
  ByteReader r(bytes);
  if (!r.has(0, 4)) return std::nullopt;
  return r.u8(0);
}

NetworkPayload NetworkPayload::of_llc(std::span<const uint8_t> llc) {
  const auto snap = SnapHeader::decode(llc);
  return snap ? of_snap(*snap) : NetworkPayload{};
}

NetworkPayload NetworkPayload::of_snap(const SnapHeader& snap) {
  if (snap.oui != 0) return {};
  switch (snap.code) {
    case ethertype_arp: return {Kind::arp, snap.payload};
    case ethertype_ipv4: return {Kind::ipv4, snap.payload};
    case ethertype_ipv6: return {Kind::ipv6, snap.payload};
    default: return {};
  }
}

}  // namespace tarnwick
