#pragma once
// Views of what a station says once it has joined: ARP, DHCPv4, DNS over
// UDP, IPv6 with ICMPv6 router and neighbor discovery, and the DHCPv6
// message type. Every field comes from the air and from whoever sends it, so
// each read is bounds-checked and a view that does not fit gives nullopt.
// Nothing here allocates.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/mac_address.h"
#include "dissector/ip_stack.h"

namespace tarnwick {

inline constexpr uint16_t ethertype_arp = 0x0806;
inline constexpr uint16_t ethertype_ipv6 = 0x86dd;
inline constexpr uint8_t ip_protocol_icmpv6 = 58;

inline constexpr uint16_t dhcp_server_port = 67;
inline constexpr uint16_t dhcp_client_port = 68;
inline constexpr uint16_t dns_port = 53;
inline constexpr uint16_t dhcpv6_client_port = 546;
inline constexpr uint16_t dhcpv6_server_port = 547;

// An IPv4 address as the number its four octets make, most significant first.
using Ipv4Address = uint32_t;

// "10.20.0.23".
struct Ipv4Text {
  std::array<char, 16> chars{};
  uint8_t size = 0;
  std::string_view view() const { return {chars.data(), size}; }
};
Ipv4Text ipv4_text(Ipv4Address address);

// ARP for IPv4 over Ethernet-sized hardware addresses (the only kind a Wi-Fi
// station sends); other hardware or protocol types give nullopt.
struct ArpPacket {
  static constexpr uint16_t request = 1;
  static constexpr uint16_t reply = 2;

  uint16_t opcode = 0;
  MacAddress sender_mac;
  Ipv4Address sender_ip = 0;
  MacAddress target_mac;
  Ipv4Address target_ip = 0;

  // A probe asks for an address with no address of its own yet (RFC 5227).
  bool probe() const { return opcode == request && sender_ip == 0; }
  // An announcement claims the sender's address for all to hear.
  bool announcement() const { return sender_ip != 0 && sender_ip == target_ip; }

  static std::optional<ArpPacket> decode(std::span<const uint8_t> bytes);
};

// DHCP message types (option 53).
enum class DhcpType : uint8_t {
  discover = 1,
  offer = 2,
  request = 3,
  decline = 4,
  ack = 5,
  nak = 6,
  release = 7,
  inform = 8,
};
std::string_view dhcp_type_name(DhcpType type);  // "Discover", ... ; "Other"

// A DHCPv4 message (a BOOTP packet with the magic cookie) and the options a
// troubleshooter reads; an option whose length is wrong for its kind is
// skipped, an option running past the end ends the walk.
struct DhcpMessage {
  uint8_t op = 0;  // 1 request, 2 reply
  uint32_t xid = 0;
  Ipv4Address client_ip = 0;  // ciaddr
  Ipv4Address your_ip = 0;    // yiaddr
  MacAddress client_mac;      // first six octets of chaddr
  std::optional<DhcpType> type;
  std::optional<Ipv4Address> server_id;      // option 54
  std::optional<Ipv4Address> requested_ip;   // option 50
  std::optional<Ipv4Address> router;         // option 3, the first one
  std::optional<Ipv4Address> dns_server;     // option 6, the first one
  std::optional<uint32_t> lease_seconds;     // option 51

  static std::optional<DhcpMessage> decode(std::span<const uint8_t> bytes);
};

// The DNS header and the first question's name. The name is copied, dotted,
// into the caller's buffer; compression pointers are followed a bounded
// number of times, and a name that does not fit is cut.
struct DnsMessage {
  static constexpr uint8_t rcode_servfail = 2;
  static constexpr uint8_t rcode_nxdomain = 3;

  uint16_t id = 0;
  bool response = false;
  uint8_t rcode = 0;
  uint16_t questions = 0;
  uint16_t answers = 0;

  static std::optional<DnsMessage> decode(std::span<const uint8_t> bytes);
  // Writes the first question's name into `out`; the length written, or
  // nullopt when the message has no readable question.
  static std::optional<size_t> question_name(std::span<const uint8_t> bytes, std::span<char> out);
};
std::string_view dns_rcode_name(uint8_t rcode);  // "NOERROR", "SERVFAIL", "NXDOMAIN", ... "RCODE n" is left to callers

struct Ipv6Address {
  std::array<uint8_t, 16> octets{};
  bool unspecified() const;
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// An IPv6 packet: the fixed header, behind at most one Hop-by-Hop Options
// header (multicast listener reports carry one).
struct Ipv6Packet {
  uint8_t next_header = 0;
  Ipv6Address source;
  Ipv6Address destination;
  std::span<const uint8_t> payload;

  static std::optional<Ipv6Packet> decode(std::span<const uint8_t> bytes);
};

// The ICMPv6 messages of router and neighbor discovery.
struct Icmpv6Message {
  static constexpr uint8_t router_solicitation = 133;
  static constexpr uint8_t router_advertisement = 134;
  static constexpr uint8_t neighbor_solicitation = 135;
  static constexpr uint8_t neighbor_advertisement = 136;

  uint8_t type = 0;
  std::optional<Ipv6Address> target;  // neighbor solicitation and advertisement

  static std::optional<Icmpv6Message> decode(std::span<const uint8_t> bytes);
};

// DHCPv6 message types (the first octet).
inline constexpr uint8_t dhcpv6_solicit = 1;
inline constexpr uint8_t dhcpv6_advertise = 2;
inline constexpr uint8_t dhcpv6_request = 3;
inline constexpr uint8_t dhcpv6_reply = 7;
std::optional<uint8_t> dhcpv6_message_type(std::span<const uint8_t> bytes);

// What an 802.11 data frame's body carries at the network layer, read from
// its LLC/SNAP header: the layer and its bytes.
struct NetworkPayload {
  enum class Kind : uint8_t { none, arp, ipv4, ipv6 };
  Kind kind = Kind::none;
  std::span<const uint8_t> bytes;

  static NetworkPayload of_llc(std::span<const uint8_t> llc);
  // The same, from a header already decoded.
  static NetworkPayload of_snap(const SnapHeader& snap);
};

}  // namespace tarnwick
