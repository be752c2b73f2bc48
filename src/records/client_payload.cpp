// Client record: what a decrypted data frame's payload carries, read from its
// LLC/SNAP header on. The octets are whatever the sender put there: every read
// goes through the checked views of the dissector, and a payload too short for
// a header is counted as what its EtherType says and read no further.
#include <span>

#include "dissector/ip_stack.h"
#include "dissector/network_layers.h"
#include "records/client.h"

namespace tarnwick {

namespace {

constexpr uint16_t ethertype_8021x = 0x888e;
constexpr uint8_t protocol_icmp = 1, protocol_tcp = 6, protocol_udp = 17, protocol_icmpv6 = 58;

void count_transport(PayloadCounts& counts, uint8_t protocol) {
  switch (protocol) {
    case protocol_udp: ++counts.udp; break;
    case protocol_tcp: ++counts.tcp; break;
    case protocol_icmp: ++counts.icmp; break;
    case protocol_icmpv6: ++counts.icmpv6; break;
    default: break;
  }
}

}  // namespace

void Client::read_decrypted_payload(std::span<const uint8_t> payload, bool from_client) {
  const std::optional<SnapHeader> snap = SnapHeader::decode(payload);
  if (!snap) return;
  PayloadCounts& counts = keys.payload;
  ++counts.llc;
  switch (snap->code) {
    case ethertype_ipv4:
      ++counts.ipv4;
      if (const auto ip = Ipv4Packet::decode(snap->payload)) count_transport(counts, ip->protocol);
      break;
    case ethertype_ipv6:
      ++counts.ipv6;
      // The Next Header octet of the fixed header; extension headers are not followed.
      if (snap->payload.size() >= 40 && (snap->payload[0] >> 4) == 6) count_transport(counts, snap->payload[6]);
      break;
    case ethertype_arp:
      ++counts.arp;
      break;
    case ethertype_8021x:
      ++counts.eapol;
      // A rekey inside protected frames reaches the handshake reading.
      eapol_pdu(snap->payload, from_client);
      break;
    default:
      ++counts.other;
      break;
  }
  // The header decoded above serves the network reading too.
  if (snap->code != ethertype_8021x) read_network_payload(NetworkPayload::of_snap(*snap), from_client);
}

}  // namespace tarnwick
