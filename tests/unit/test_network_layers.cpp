// Views of ARP, DHCPv4, DNS, IPv6/ICMPv6 and DHCPv6: the fields a
// troubleshooter reads, and every cut or lying packet read without stepping
// outside its bytes.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "dissector/network_layers.h"
#include "fixtures/network_packets.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

const MacAddress client = mac("a4:5e:60:01:02:03");
const MacAddress other = mac("00:aa:bb:cc:dd:ee");

// The network-layer bytes behind the LLC/SNAP header of a crafted body.
std::span<const uint8_t> layer_of(const Bytes& llc) { return NetworkPayload::of_llc(llc).bytes; }

// The UDP payload of a crafted UDP/IPv4 body (a view into `llc`).
std::span<const uint8_t> udp_payload_of(const Bytes& llc) {
  const auto ip = Ipv4Packet::decode(layer_of(llc));
  return ipv4_udp(*ip)->payload;
}

TEST(Ipv4Text, WritesDottedQuads) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"0.0.0.0", 0}, {"10.20.0.23", ipv4("10.20.0.23")}, {"255.255.255.255", 0xffffffff}, {"192.168.1.1", 0xc0a80101}};
  for (const auto& [text, address] : cases) EXPECT_EQ(ipv4_text(address).view(), text);
}

TEST(NetworkPayload, TellsTheLayerBySnapCode) {
  const std::pair<Bytes, NetworkPayload::Kind> cases[] = {
      {llc_snap(0x0806, Bytes(28, 0)), NetworkPayload::Kind::arp},
      {llc_snap(0x0800, Bytes(20, 0)), NetworkPayload::Kind::ipv4},
      {llc_snap(0x86dd, Bytes(40, 0)), NetworkPayload::Kind::ipv6},
      {llc_snap(0x888e, Bytes(4, 0)), NetworkPayload::Kind::none},             // EAPOL
      {Bytes{0xaa, 0xaa, 0x03, 0x00, 0x00, 0xf8, 0x08, 0x00}, NetworkPayload::Kind::none},  // bridge tunnel OUI
      {Bytes{0xaa, 0xaa, 0x03, 0x00}, NetworkPayload::Kind::none},           // cut inside SNAP
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(NetworkPayload::of_llc(bytes).kind, kind) << bytes.size();
}

TEST(ArpPacket, ReadsProbesAnnouncementsAndReplies) {
  struct Case {
    Bytes packet;
    uint16_t opcode;
    bool probe, announcement;
  };
  const Case cases[] = {
      {arp_packet(1, client, 0, MacAddress{}, ipv4("10.0.0.5")), 1, true, false},
      {arp_packet(1, client, ipv4("10.0.0.5"), MacAddress{}, ipv4("10.0.0.5")), 1, false, true},
      {arp_packet(1, client, ipv4("10.0.0.5"), MacAddress{}, ipv4("10.0.0.1")), 1, false, false},
      {arp_packet(2, other, ipv4("10.0.0.1"), client, ipv4("10.0.0.5")), 2, false, false},
  };
  for (const Case& c : cases) {
    const auto arp = ArpPacket::decode(layer_of(c.packet));
    ASSERT_TRUE(arp);
    EXPECT_EQ(arp->opcode, c.opcode);
    EXPECT_EQ(arp->probe(), c.probe);
    EXPECT_EQ(arp->announcement(), c.announcement);
  }
  const auto reply = ArpPacket::decode(layer_of(cases[3].packet));
  EXPECT_EQ(reply->sender_mac, other);
  EXPECT_EQ(reply->sender_ip, ipv4("10.0.0.1"));
  EXPECT_EQ(reply->target_mac, client);
  EXPECT_EQ(reply->target_ip, ipv4("10.0.0.5"));
}

TEST(ArpPacket, RefusesOtherHardwareAndProtocolSizes) {
  const Bytes llc = arp_packet(1, client, 0, MacAddress{}, 1);
  const Bytes arp(layer_of(llc).begin(), layer_of(llc).end());
  const std::pair<size_t, uint8_t> damage[] = {{1, 0x20}, {3, 0xdd}, {4, 8}, {5, 16}};
  for (const auto& [at, value] : damage) {
    Bytes bad = arp;
    bad[at] = value;
    EXPECT_FALSE(ArpPacket::decode(bad)) << at;
  }
  EXPECT_FALSE(ArpPacket::decode(std::span(arp).first(27)));
}

TEST(DhcpMessage, ReadsTypeAddressesAndOptions) {
  DhcpFields ack{.type = 5, .xid = 0xdeadbeef, .client_mac = client, .your_ip = ipv4("10.20.0.23")};
  ack.server_id = ipv4("10.20.0.1");
  ack.router = ipv4("10.20.0.254");
  ack.dns_server = ipv4("10.20.0.53");
  ack.lease_seconds = 86400;
  const auto m = DhcpMessage::decode(udp_payload_of(dhcp_from_server(ack, ipv4("10.20.0.1"))));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->op, 2);
  EXPECT_EQ(m->type, DhcpType::ack);
  EXPECT_EQ(m->xid, 0xdeadbeefu);
  EXPECT_EQ(m->client_mac, client);
  EXPECT_EQ(m->your_ip, ipv4("10.20.0.23"));
  EXPECT_EQ(m->server_id, ipv4("10.20.0.1"));
  EXPECT_EQ(m->router, ipv4("10.20.0.254"));
  EXPECT_EQ(m->dns_server, ipv4("10.20.0.53"));
  EXPECT_EQ(m->lease_seconds, 86400u);
  EXPECT_FALSE(m->requested_ip);
}

TEST(DhcpMessage, OptionsThatLieAboutTheirLength) {
  const Bytes whole = dhcp_message(DhcpFields{.type = 3, .client_mac = client, .requested_ip = ipv4("10.0.0.9")});
  // Options start at 240: 53/1/3, then 50/4/address.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    bool has_type, has_requested;
  };
  const Case cases[] = {
      {"type option 2 long", 241, 2, false, false},          // the walk goes on misaligned: nothing sane follows
      {"requested address 3 long", 244, 3, true, false},    // wrong size for an address: skipped
      {"requested address past the end", 244, 200, true, false},
      {"unknown type 9", 242, 9, false, true},
  };
  for (const Case& c : cases) {
    Bytes bad = whole;
    bad[c.at] = c.value;
    const auto m = DhcpMessage::decode(bad);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->type.has_value(), c.has_type) << c.what;
    EXPECT_EQ(m->requested_ip.has_value(), c.has_requested) << c.what;
  }
  Bytes no_cookie = whole;
  no_cookie[236] = 0;
  EXPECT_FALSE(DhcpMessage::decode(no_cookie));
  EXPECT_FALSE(DhcpMessage::decode(std::span(whole).first(239)));
}

TEST(DnsMessage, ReadsHeaderAndFirstName) {
  struct Case {
    Bytes message;
    bool response;
    uint8_t rcode;
    std::string name;
  };
  const Case cases[] = {
      {dns_message(0x1234, false, 0, "captive.apple.com"), false, 0, "captive.apple.com"},
      {dns_message(0x1234, true, 3, "nope.example"), true, 3, "nope.example"},
      {dns_message(7, true, 2, "a"), true, 2, "a"},
  };
  for (const Case& c : cases) {
    const auto m = DnsMessage::decode(c.message);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->response, c.response);
    EXPECT_EQ(m->rcode, c.rcode);
    std::array<char, 64> name{};
    const auto length = DnsMessage::question_name(c.message, name);
    ASSERT_TRUE(length);
    EXPECT_EQ(std::string(name.data(), *length), c.name);
  }
  EXPECT_EQ(dns_rcode_name(3), "NXDOMAIN");
  EXPECT_EQ(dns_rcode_name(2), "SERVFAIL");
}

TEST(DnsMessage, HostileNamesStayInBounds) {
  Bytes header = dns_message(1, false, 0, "");
  header.resize(12);
  struct Case {
    const char* what;
    Bytes name;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"pointer to itself", {0xc0, 12}, std::nullopt},
      {"pointer past the end", {0xc0, 0xff}, std::nullopt},
      {"label past the end", {5, 'a', 'b'}, std::nullopt},
      {"reserved label type", {0x40, 'a'}, std::nullopt},
      {"no terminating zero", {1, 'a'}, std::nullopt},
      {"control octets masked", {2, 0x01, 'b', 0}, std::string("?b")},
  };
  for (const Case& c : cases) {
    Bytes message = concat({header, c.name});
    std::array<char, 16> out{};
    const auto length = DnsMessage::question_name(message, out);
    EXPECT_EQ(length.has_value(), c.read.has_value()) << c.what;
    if (length && c.read) {
      EXPECT_EQ(std::string(out.data(), *length), *c.read) << c.what;
    }
  }
  // A long name is cut at the buffer's size.
  const Bytes long_name = dns_message(1, false, 0, std::string(40, 'x') + ".example.com");
  std::array<char, 8> small{};
  EXPECT_EQ(DnsMessage::question_name(long_name, small), 8u);
}

TEST(Ipv6, RouterAndNeighborDiscoveryAndDhcpv6) {
  const Bytes ra_llc = icmpv6_router_advertisement(), dad_llc = icmpv6_dad_probe(9), reply_llc = dhcpv6_reply_packet();
  const auto ra = Ipv6Packet::decode(layer_of(ra_llc));
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->next_header, ip_protocol_icmpv6);
  EXPECT_FALSE(ra->source.unspecified());
  EXPECT_EQ(Icmpv6Message::decode(ra->payload)->type, Icmpv6Message::router_advertisement);

  const auto dad = Ipv6Packet::decode(layer_of(dad_llc));
  ASSERT_TRUE(dad);
  EXPECT_TRUE(dad->source.unspecified());
  const auto ns = Icmpv6Message::decode(dad->payload);
  ASSERT_TRUE(ns && ns->target);
  EXPECT_EQ(ns->target->octets[15], 9);
  // A neighbor solicitation cut before its target is no message.
  EXPECT_FALSE(Icmpv6Message::decode(dad->payload.first(20)));

  const auto reply = Ipv6Packet::decode(layer_of(reply_llc));
  ASSERT_TRUE(reply);
  const auto udp = UdpDatagram::decode(reply->payload);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->destination_port, dhcpv6_client_port);
  EXPECT_EQ(dhcpv6_message_type(udp->payload), dhcpv6_reply);
}

TEST(Ipv6, HopByHopHeaderIsSkippedWhenWhole) {
  const Bytes llc = icmpv6_router_advertisement();
  Bytes packet(layer_of(llc).begin(), layer_of(llc).end());
  packet[6] = 0;  // next header: Hop-by-Hop
  const Bytes hop_by_hop{58, 0, 5, 2, 0, 0, 1, 0};
  Bytes with = packet;
  with.insert(with.begin() + 40, hop_by_hop.begin(), hop_by_hop.end());
  const auto ip = Ipv6Packet::decode(with);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->next_header, ip_protocol_icmpv6);
  // A header claiming more than the packet holds.
  Bytes lying = with;
  lying[41] = 200;
  EXPECT_FALSE(Ipv6Packet::decode(lying));
}

// Every prefix of every packet decodes to nothing or to views inside it.
TEST(NetworkLayers, EveryPrefixStaysInsideTheBytes) {
  DhcpFields offer{.type = 2, .client_mac = client, .your_ip = 1, .server_id = 2, .router = 3, .dns_server = 4};
  const Bytes packets[] = {
      arp_packet(2, other, 1, client, 2), dhcp_from_server(offer, 2), dns_answer(9, 3, "x.example", 1, 2),
      icmpv6_dad_probe(1), dhcpv6_reply_packet(),
  };
  for (const Bytes& whole : packets) {
    EXPECT_NE(NetworkPayload::of_llc(whole).kind, NetworkPayload::Kind::none);
    for (size_t n = 0; n <= whole.size(); ++n) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      const NetworkPayload p = NetworkPayload::of_llc(cut);
      ArpPacket::decode(p.bytes);
      if (const auto ip = Ipv4Packet::decode(p.bytes)) {
        if (const auto udp = ipv4_udp(*ip)) {
          DhcpMessage::decode(udp->payload);
          std::array<char, 32> name{};
          if (const auto length = DnsMessage::question_name(udp->payload, name)) {
            EXPECT_LE(*length, name.size());
          }
        }
      }
      if (const auto ip = Ipv6Packet::decode(p.bytes)) {
        EXPECT_GE(ip->payload.data(), cut.data());
        EXPECT_LE(ip->payload.data() + ip->payload.size(), cut.data() + cut.size());
        Icmpv6Message::decode(ip->payload);
      }
    }
  }
}

}  // namespace
