// A crafted capture of an open network with one client per network-access
// outcome, read by the whole engine: the DHCP replies the AP sends to all
// stations must reach the client they name, and each client's outcome,
// times and address come out of the frame loop and the post-processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/quiet_log.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "fixtures/network_packets.h"
#include "records/client.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress server_mac = mac("00:11:22:33:44:99");
const MacAddress intruder = mac("00:aa:bb:cc:dd:ee");
const uint32_t server = ipv4("10.20.0.1");

constexpr uint32_t linktype_ieee802_11 = 105;

MacAddress client_mac(uint8_t n) { return MacAddress{{0x02, 0, 0, 0, 0, n}}; }
uint32_t address_of(uint8_t n) { return ipv4("10.20.0.100") + n; }

class Capture {
 public:
  // The client's join: authentication and its answer.
  void join(double at, const MacAddress& client) {
    add(at, auth_frame(ap, client, ap, next_seq()));
    add(at + 0.001, auth_frame(client, ap, ap, next_seq(), 0, 0, 2));
  }
  void from(double at, const MacAddress& client, const Bytes& body, const MacAddress& to = ap) {
    add(at, data(0x01, ap, client, to, body));
  }
  // From the AP to `to` (a client, or everyone).
  void to(double at, const MacAddress& to, const Bytes& body) { add(at, data(0x02, to, ap, server_mac, body)); }
  void end(double at) { add(at, beacon(ap, "open", next_seq())); }
  // In time order; frames of the same time in the order they were added.
  std::vector<PcapRecord> records() const {
    std::vector<PcapRecord> sorted = records_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    return sorted;
  }

 private:
  Bytes data(uint8_t ds, const MacAddress& a1, const MacAddress& a2, const MacAddress& a3, const Bytes& body) {
    Dot11Header h{.type = 2, .subtype = 8, .flags = ds, .addr1 = a1, .addr2 = a2, .addr3 = a3, .sequence = next_seq()};
    h.qos = 0;
    return dot11_frame(h, body);
  }
  void add(double at, Bytes frame) { records_.push_back({1'700'000'000.0 + at, std::move(frame)}); }
  uint16_t next_seq() { return seq_++ & 0x0fff; }
  std::vector<PcapRecord> records_;
  uint16_t seq_ = 1;
};

DhcpFields dhcp(uint8_t n, uint8_t type) {
  DhcpFields f{.type = type, .xid = 0x1000u + n, .client_mac = client_mac(n)};
  if (type == 2 || type == 5) f.your_ip = address_of(n);
  if (type == 2 || type == 5 || type == 6) f.server_id = server;
  if (type == 5) f.router = server;
  return f;
}

// Discover, Offer, Request and ACK from `at` on, the replies to everyone.
void lease(Capture& c, uint8_t n, double at) {
  c.from(at, client_mac(n), dhcp_from_client(dhcp(n, 1)), broadcast);
  c.to(at + 0.001, broadcast, dhcp_from_server(dhcp(n, 2), server));
  c.from(at + 0.002, client_mac(n), dhcp_from_client(dhcp(n, 3)), broadcast);
  c.to(at + 0.003, broadcast, dhcp_from_server(dhcp(n, 5), server));
}

TEST(NetworkAccessCapture, OneClientPerOutcome) {
  Capture c;
  // 1: a lease, the gateway and DNS answer.
  c.join(1, client_mac(1));
  lease(c, 1, 1.1);
  c.from(1.2, client_mac(1), arp_packet(1, client_mac(1), address_of(1), MacAddress{}, server));
  c.to(1.202, client_mac(1), arp_packet(2, server_mac, server, client_mac(1), address_of(1)));
  c.from(1.3, client_mac(1), dns_query(1, "example.com", address_of(1), server));
  c.to(1.31, client_mac(1), dns_answer(1, 0, "example.com", address_of(1), server));
  // 2: four Discovers, no Offer.
  c.join(2, client_mac(2));
  for (double at : {2.1, 6.1, 10.1, 18.1}) c.from(at, client_mac(2), dhcp_from_client(dhcp(2, 1)), broadcast);
  // 3: a NAK to everyone, then a lease.
  c.join(3, client_mac(3));
  c.from(3.1, client_mac(3), dhcp_from_client(dhcp(3, 3)), broadcast);
  c.to(3.101, broadcast, dhcp_from_server(dhcp(3, 6), server));
  lease(c, 3, 3.2);
  // 4: the gateway is silent.
  c.join(4, client_mac(4));
  lease(c, 4, 4.1);
  for (double at : {4.2, 5.2, 6.2}) c.from(at, client_mac(4), arp_packet(1, client_mac(4), address_of(4), MacAddress{}, server));
  // 5: DNS is silent.
  c.join(5, client_mac(5));
  lease(c, 5, 5.1);
  c.from(5.2, client_mac(5), dns_query(7, "example.com", address_of(5), server));
  c.from(6.2, client_mac(5), dns_query(8, "example.com", address_of(5), server));
  // 6: another station holds the address.
  c.join(6, client_mac(6));
  lease(c, 6, 6.1);
  c.from(6.2, client_mac(6), arp_packet(1, client_mac(6), 0, MacAddress{}, address_of(6)), broadcast);
  c.to(6.21, client_mac(6), arp_packet(2, intruder, address_of(6), client_mac(6), 0));
  // 7: IPv6 only.
  c.join(7, client_mac(7));
  c.to(7.1, client_mac(7), icmpv6_router_advertisement());
  c.to(7.2, client_mac(7), dhcpv6_reply_packet());
  c.end(30);

  TempDir dir;
  const auto path = dir / "network.pcap";
  write_pcap(path, linktype_ieee802_11, c.records());
  tarnwick::testing::QuietLog quiet;
  WirelessCompanion engine(path.string(), Options{});

  struct Expected {
    uint8_t client;
    AccessOutcome outcome;
    std::string cause;
  };
  const Expected expected[] = {
      {1, AccessOutcome::ip_acquired, "10.20.0.101 from 10.20.0.1 in 3.0 ms; gateway answers ARP in 2.0 ms; DNS answered"},
      {2, AccessOutcome::dhcp_no_offer, "4 Discovers over 16.0 s, no Offer"},
      {3, AccessOutcome::ip_acquired, "10.20.0.103 from 10.20.0.1 in 103.0 ms after 1 NAK"},
      {4, AccessOutcome::gateway_unreachable,
       "10.20.0.104 from 10.20.0.1; ARP for the gateway 10.20.0.1 unanswered (3 requests from frame 28)"},
      {5, AccessOutcome::dns_unanswered, "10.20.0.105 from 10.20.0.1; 2 DNS queries unanswered (the first at frame 36)"},
      {6, AccessOutcome::duplicate_address,
       "10.20.0.106 from 10.20.0.1; 10.20.0.106 is also held by 00:aa:bb:cc:dd:ee (ARP answer at frame 47)"},
      {7, AccessOutcome::ip_acquired, "IPv6: DHCPv6 reply at frame 51"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(client_mac(e.client).to_string());
    const Client* client = engine.context().find_client(client_mac(e.client));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(access_outcome_name(client->network_access.outcome), access_outcome_name(e.outcome));
    EXPECT_EQ(client->network_access.cause, e.cause);
  }
  // From the authentication at 1 s to the ACK at 1.103 s.
  const Client* first = engine.context().find_client(client_mac(1));
  ASSERT_TRUE(first->network_access.time_to_network_ms);
  EXPECT_NEAR(*first->network_access.time_to_network_ms, 103.0, 1e-3);
  EXPECT_EQ(first->network_access.address, address_of(1));
  EXPECT_EQ(first->network_facts.dhcp.offers, 1);  // the Offer to everyone reached it
}

}  // namespace
