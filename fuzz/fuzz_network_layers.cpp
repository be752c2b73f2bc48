// libFuzzer target: the views of what a client says after its join (ARP,
// DHCPv4 options, DNS header and question name, IPv6 with ICMPv6, DHCPv6),
// over the input as the body of a data frame from its LLC/SNAP header on. The
// first input octet picks the layer behind the SNAP header, so the fuzzer
// need not find the SNAP codes; UDP payloads go to DHCP and DNS alike.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dissector/ip_stack.h"
#include "dissector/network_layers.h"

namespace {

using namespace tarnwick;

void udp_payload(std::span<const uint8_t> bytes) {
  (void)DhcpMessage::decode(bytes);
  if (DnsMessage::decode(bytes)) {
    std::array<char, 64> name{};
    (void)DnsMessage::question_name(bytes, name);
  }
  (void)dhcpv6_message_type(bytes);
}

void ipv6(std::span<const uint8_t> bytes) {
  const auto ip = Ipv6Packet::decode(bytes);
  if (!ip) return;
  (void)Icmpv6Message::decode(ip->payload);
  if (const auto udp = UdpDatagram::decode(ip->payload)) udp_payload(udp->payload);
}

void ipv4(std::span<const uint8_t> bytes) {
  const auto ip = Ipv4Packet::decode(bytes);
  if (!ip) return;
  if (const auto udp = ipv4_udp(*ip)) udp_payload(udp->payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: (void)ArpPacket::decode(rest); break;
    case 1: ipv4(rest); break;
    case 2: ipv6(rest); break;
    case 3: udp_payload(rest); break;
    default: {
      // As a data frame's body: the SNAP header decides.
      const NetworkPayload payload = NetworkPayload::of_llc(rest);
      if (payload.kind == NetworkPayload::Kind::arp) (void)ArpPacket::decode(payload.bytes);
      if (payload.kind == NetworkPayload::Kind::ipv4) ipv4(payload.bytes);
      if (payload.kind == NetworkPayload::Kind::ipv6) ipv6(payload.bytes);
    }
  }
  return 0;
}
