// Crafted captures read by the whole engine: one client per network-access
// outcome, on an open network and on a WPA2-Personal one whose keys are
// given (the same stories, sealed); DHCP replies and router advertisements
// the AP sends to all stations must reach the clients they concern; a
// client that joins twice, or roams, has an outcome per join.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/key_entries.h"
#include "e2e/quiet_log.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "fixtures/keyed_handshake.h"
#include "fixtures/network_packets.h"
#include "records/client.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress other_ap = mac("00:11:22:33:44:61");
const MacAddress server_mac = mac("00:11:22:33:44:99");
const MacAddress intruder = mac("00:aa:bb:cc:dd:ee");
const uint32_t server = ipv4("10.20.0.1");
const std::string ssid = "Harbour";
const std::string passphrase = "correct horse battery";

constexpr uint32_t linktype_ieee802_11 = 105;
constexpr double epoch = 1'700'000'000.0;

MacAddress client_mac(uint8_t n) { return MacAddress{{0x02, 0, 0, 0, 0, n}}; }
uint32_t address_of(uint8_t n) { return ipv4("10.20.0.100") + n; }

// A site's capture: APs of one SSID, open or WPA2-Personal, and the frames
// of their clients, added in time order (so a frame's number is known when
// it is added). On the protected network every data frame is sealed: under
// the client's pairwise key, or the group key when sent to all.
class Site {
 public:
  explicit Site(bool encrypted) : encrypted_(encrypted) {
    for (const MacAddress& bssid : {ap, other_ap}) add(0, beacon(bssid, ssid, next_seq(), security()));
  }

  // Authentication, (re)association and, on the protected network, the
  // 4-way handshake; `bssid` the AP joined.
  void join(double at, uint8_t n, const MacAddress& bssid = ap, bool reassociation = false) {
    const MacAddress client = client_mac(n);
    add(at, auth_frame(bssid, client, bssid, next_seq()));
    add(at + 0.001, auth_frame(client, bssid, bssid, next_seq(), 0, 0, 2));
    Bytes request{0x11, 0x04, 0x0a, 0x00};
    if (reassociation) append_mac(request, ap);  // the current AP
    request = concat({request, ssid_element(ssid), element(1, {0x82, 0x84}), security()});
    add(at + 0.002, management_frame(reassociation ? 2 : 0, bssid, client, bssid, request, 0, next_seq()));
    add(at + 0.003, management_frame(reassociation ? 3 : 1, client, bssid, bssid, assoc_response_body(0, n), 0,
                                     next_seq()));
    if (!encrypted_) return;
    auto& keys = handshakes_[{n, bssid}];
    keys = std::make_unique<KeyedHandshake>(bssid, client, ssid, passphrase, passphrase);
    current_[n] = keys.get();
    add(at + 0.004, keys->m1(next_seq()));
    add(at + 0.005, keys->m2(next_seq()));
    add(at + 0.006, keys->m3(next_seq()));
    add(at + 0.007, keys->m4(next_seq()));
  }

  // From client `n` (through its AP); the frame's number.
  int64_t from(double at, uint8_t n, const Bytes& body, const MacAddress& bssid = ap) {
    if (encrypted_) return add(at, current_.at(n)->uplink(next_seq(), ++pn_[n], body));
    return add(at, data(0x01, bssid, client_mac(n), broadcast, body));
  }
  // From the AP to client `n`.
  int64_t to(double at, uint8_t n, const Bytes& body, const MacAddress& bssid = ap) {
    if (encrypted_) return add(at, current_.at(n)->downlink(next_seq(), ++pn_[n], body));
    return add(at, data(0x02, client_mac(n), bssid, server_mac, body));
  }
  // From the AP to all its stations, sent by `source` (on the protected
  // network the AP's own).
  int64_t to_all(double at, const Bytes& body, const MacAddress& source = server_mac) {
    if (encrypted_) return add(at, current_.begin()->second->group(next_seq(), ++group_pn_, body));
    return add(at, data(0x02, broadcast, ap, source, body));
  }
  int64_t end(double at) { return add(at, beacon(ap, ssid, next_seq(), security())); }

  std::unique_ptr<WirelessCompanion> analyse(const TempDir& dir) const {
    const auto path = dir / (encrypted_ ? "protected.pcap" : "open.pcap");
    write_pcap(path, linktype_ieee802_11, records_);
    Options options;
    if (encrypted_) options.keys.push_back(parse_key_entry("wpa-pwd:" + passphrase + ":" + ssid, "1"));
    tarnwick::testing::QuietLog quiet;
    return std::make_unique<WirelessCompanion>(path.string(), options);
  }

 private:
  Bytes security() const { return encrypted_ ? rsn_element(RsnParams{}) : Bytes{}; }
  Bytes data(uint8_t ds, const MacAddress& a1, const MacAddress& a2, const MacAddress& a3, const Bytes& body) {
    Dot11Header h{.type = 2, .subtype = 8, .flags = ds, .addr1 = a1, .addr2 = a2, .addr3 = a3, .sequence = next_seq()};
    h.qos = 0;
    return dot11_frame(h, body);
  }
  int64_t add(double at, Bytes frame) {
    records_.push_back({epoch + at, std::move(frame)});
    return static_cast<int64_t>(records_.size());
  }
  uint16_t next_seq() { return seq_++ & 0x0fff; }

  bool encrypted_;
  std::vector<PcapRecord> records_;
  std::map<std::pair<uint8_t, MacAddress>, std::unique_ptr<KeyedHandshake>> handshakes_;
  std::map<uint8_t, const KeyedHandshake*> current_;
  std::map<uint8_t, uint64_t> pn_;
  uint64_t group_pn_ = 0;
  uint16_t seq_ = 1;
};

DhcpFields dhcp(uint8_t n, uint8_t type) {
  DhcpFields f{.type = type, .xid = 0x1000u + n, .client_mac = client_mac(n)};
  if (type == 2 || type == 5) f.your_ip = address_of(n);
  if (type == 2 || type == 5 || type == 6) f.server_id = server;
  if (type == 5) f.router = server;
  return f;
}

// Discover, Offer, Request and ACK from `at` on, the replies to everyone;
// the ACK's frame number.
int64_t lease(Site& site, uint8_t n, double at) {
  site.from(at, n, dhcp_from_client(dhcp(n, 1)));
  site.to_all(at + 0.001, dhcp_from_server(dhcp(n, 2), server));
  site.from(at + 0.002, n, dhcp_from_client(dhcp(n, 3)));
  return site.to_all(at + 0.003, dhcp_from_server(dhcp(n, 5), server));
}

Bytes gateway_request(uint8_t n) { return arp_packet(1, client_mac(n), address_of(n), MacAddress{}, server); }

struct Expected {
  AccessOutcome outcome;
  std::string cause;
};

// One client's story from `t` on (within 30 s); what its outcome must be.
struct Story {
  const char* name;
  std::function<Expected(Site&, uint8_t n, double t)> tell;
};

const Story stories[] = {
    {"a lease; the gateway and DNS answer",
     [](Site& s, uint8_t n, double t) {
       lease(s, n, t + 0.1);
       s.from(t + 0.2, n, gateway_request(n));
       s.to(t + 0.202, n, arp_packet(2, server_mac, server, client_mac(n), address_of(n)));
       s.from(t + 0.3, n, dns_query(1, "example.com", address_of(n), server));
       s.to(t + 0.31, n, dns_answer(1, 0, "example.com", address_of(n), server));
       return Expected{AccessOutcome::ip_acquired,
                       fmt::format("{} from 10.20.0.1 in 3.0 ms; gateway answers ARP in 2.0 ms; DNS answered",
                                   ipv4_text(address_of(n)).view())};
     }},
    {"four Discovers, no Offer",
     [](Site& s, uint8_t n, double t) {
       for (double at : {0.1, 4.1, 8.1, 16.1}) s.from(t + at, n, dhcp_from_client(dhcp(n, 1)));
       return Expected{AccessOutcome::dhcp_no_offer, "4 Discovers over 16.0 s, no Offer"};
     }},
    {"a NAK to everyone, then a lease",
     [](Site& s, uint8_t n, double t) {
       s.from(t + 0.1, n, dhcp_from_client(dhcp(n, 3)));
       s.to_all(t + 0.101, dhcp_from_server(dhcp(n, 6), server));
       lease(s, n, t + 0.2);
       return Expected{AccessOutcome::ip_acquired,
                       fmt::format("{} from 10.20.0.1 in 103.0 ms after 1 NAK", ipv4_text(address_of(n)).view())};
     }},
    {"the gateway silent",
     [](Site& s, uint8_t n, double t) {
       lease(s, n, t + 0.1);
       const int64_t first = s.from(t + 0.2, n, gateway_request(n));
       for (double at : {1.2, 2.2}) s.from(t + at, n, gateway_request(n));
       return Expected{AccessOutcome::gateway_unreachable,
                       fmt::format("{} from 10.20.0.1; ARP for the gateway 10.20.0.1 unanswered (3 requests from "
                                   "frame {})",
                                   ipv4_text(address_of(n)).view(), first)};
     }},
    {"DNS silent",
     [](Site& s, uint8_t n, double t) {
       lease(s, n, t + 0.1);
       const int64_t first = s.from(t + 0.2, n, dns_query(7, "example.com", address_of(n), server));
       s.from(t + 1.2, n, dns_query(8, "example.com", address_of(n), server));
       return Expected{AccessOutcome::dns_unanswered,
                       fmt::format("{} from 10.20.0.1; 2 DNS queries unanswered (the first at frame {})",
                                   ipv4_text(address_of(n)).view(), first)};
     }},
    {"another station announces the address to all",
     [](Site& s, uint8_t n, double t) {
       lease(s, n, t + 0.1);
       const int64_t claim =
           s.to_all(t + 0.2, arp_packet(1, intruder, address_of(n), MacAddress{}, address_of(n)), intruder);
       return Expected{AccessOutcome::duplicate_address,
                       fmt::format("{0} from 10.20.0.1; {0} is also held by 00:aa:bb:cc:dd:ee (ARP answer at frame {1})",
                                   ipv4_text(address_of(n)).view(), claim)};
     }},
    {"IPv6 only: a router advertisement to all nodes",
     [](Site& s, uint8_t n, double t) {
       s.from(t + 0.1, n, icmpv6_dad_probe(n));
       const int64_t advertisement = s.to_all(t + 0.2, icmpv6_router_advertisement());
       return Expected{AccessOutcome::ip_acquired,
                       fmt::format("IPv6: router advertisement at frame {}", advertisement)};
     }},
};

class NetworkAccessCapture : public ::testing::TestWithParam<bool> {};

TEST_P(NetworkAccessCapture, OneClientPerOutcome) {
  Site site(GetParam());
  std::vector<Expected> expected;
  // Each story on its own stretch of the capture: joined at t, told from t on.
  for (size_t i = 0; i < std::size(stories); ++i) {
    const auto n = static_cast<uint8_t>(i + 1);
    const double t = 30.0 * static_cast<double>(n);
    site.join(t, n);
    expected.push_back(stories[i].tell(site, n, t));
  }
  site.end(30.0 * (std::size(stories) + 1));
  TempDir dir;
  const auto engine = site.analyse(dir);
  for (size_t i = 0; i < std::size(stories); ++i) {
    SCOPED_TRACE(stories[i].name);
    const Client* client = engine->context().find_client(client_mac(static_cast<uint8_t>(i + 1)));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(access_outcome_name(client->network_access.outcome), access_outcome_name(expected[i].outcome));
    EXPECT_EQ(client->network_access.cause, expected[i].cause);
    // One join, which got on: its outcome is the client's.
    ASSERT_EQ(client->network_joins.size(), 1u);
    EXPECT_EQ(client->network_joins[0].attempt, 0u);
  }
  // From the authentication at 30 s to the ACK at 30.103 s.
  const Client* first = engine->context().find_client(client_mac(1));
  ASSERT_TRUE(first->network_access.time_to_network_ms);
  EXPECT_NEAR(*first->network_access.time_to_network_ms, 103.0, 1e-3);
  EXPECT_EQ(first->network_access.address, address_of(1));
  EXPECT_EQ(first->network_joins[0].facts.dhcp.offers, 1);  // the Offer to everyone reached it
}

INSTANTIATE_TEST_SUITE_P(OpenAndProtected, NetworkAccessCapture, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Protected" : "Open"; });

// Frames the AP sends to all stations concern the clients associated with it
// at the time, never the station that sent them, nor a client of another AP.
TEST(NetworkAccessGroupFrames, ReachTheClientsOfTheBss) {
  Site site(false);
  site.join(1, 1);
  lease(site, 1, 1.1);
  site.join(2, 2);
  lease(site, 2, 2.1);
  site.join(3, 3, other_ap);
  // Client 1 announces its address; the AP repeats it to all.
  site.to_all(3.1, arp_packet(1, client_mac(1), address_of(1), MacAddress{}, address_of(1)), client_mac(1));
  // Client 2 speaks IPv6; a router advertises to all nodes of the first AP.
  site.from(3.2, 2, icmpv6_dad_probe(2));
  const int64_t advertisement = site.to_all(3.3, icmpv6_router_advertisement());
  // Another station answers client 2's duplicate address detection.
  const int64_t answer = site.to_all(3.4, icmpv6_neighbor_advertisement(2), intruder);
  site.end(20);
  TempDir dir;
  const auto engine = site.analyse(dir);
  auto facts = [&](uint8_t n) -> const NetworkFacts& {
    return engine->context().find_client(client_mac(n))->network_joins.back().facts;
  };
  EXPECT_FALSE(facts(1).arp.conflict);
  EXPECT_EQ(facts(1).ipv6.router_advertisement.frame, advertisement);
  EXPECT_EQ(facts(2).ipv6.router_advertisement.frame, advertisement);
  EXPECT_EQ(facts(2).ipv6.dad_conflict.frame, answer);
  EXPECT_FALSE(facts(3).any_seen());
  EXPECT_EQ(engine->context().find_client(client_mac(1))->network_access.outcome, AccessOutcome::ip_acquired);
  EXPECT_EQ(engine->context().find_client(client_mac(2))->network_access.outcome, AccessOutcome::duplicate_address);
}

// A client that joins again has an outcome per join: the second join keeps
// the first one's lease, or asks again; a roam that asks again measures its
// time to network.
TEST(NetworkAccessJoins, AnOutcomePerJoin) {
  Site site(false);
  // Client 1: joins, leases; reassociates to the same AP and only asks DNS.
  site.join(1, 1);
  const int64_t ack = lease(site, 1, 1.1);
  site.join(3, 1, ap, true);
  site.from(3.1, 1, dns_query(2, "example.com", address_of(1), server));
  site.to(3.12, 1, dns_answer(2, 0, "example.com", address_of(1), server));
  // Client 2: joins, leases; roams to the other AP and leases again there.
  site.join(5, 2);
  lease(site, 2, 5.1);
  site.from(5.5, 2, gateway_request(2));
  site.join(6, 2, other_ap, true);
  site.from(6.2, 2, dhcp_from_client(dhcp(2, 3)), other_ap);
  site.to(6.25, 2, dhcp_from_server(dhcp(2, 5), server, address_of(2)), other_ap);
  site.end(20);
  TempDir dir;
  const auto engine = site.analyse(dir);

  const Client& kept = *engine->context().find_client(client_mac(1));
  ASSERT_EQ(kept.network_joins.size(), 2u);
  EXPECT_EQ(kept.network_joins[0].access.cause, "10.20.0.101 from 10.20.0.1 in 3.0 ms");
  EXPECT_EQ(kept.network_joins[1].access.cause,
            fmt::format("10.20.0.101 from 10.20.0.1, kept from the lease at frame {}; DNS answered", ack));
  EXPECT_EQ(kept.network_access.cause, kept.network_joins[1].access.cause);
  // Each join's time runs from its own authentication: 1 s to 1.103 s, 3 s to 3.12 s.
  EXPECT_NEAR(*kept.network_joins[0].access.time_to_network_ms, 103.0, 1e-3);
  EXPECT_NEAR(*kept.network_joins[1].access.time_to_network_ms, 120.0, 1e-3);
  ASSERT_EQ(kept.verdict.attempts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(kept.network_access_of_attempt(i), &kept.network_joins[i].access);

  const Client& roamer = *engine->context().find_client(client_mac(2));
  ASSERT_EQ(roamer.network_joins.size(), 2u);
  EXPECT_EQ(roamer.network_access.outcome, AccessOutcome::ip_acquired);
  EXPECT_NEAR(*roamer.network_access.time_to_network_ms, 250.0, 1e-3);  // 6 s to 6.25 s
  ASSERT_EQ(roamer.roams.size(), 1u);
  // From the roam's start (the last frame with the first AP, at 5.5 s) to the ACK.
  ASSERT_TRUE(roamer.roams[0].time_to_network);
  EXPECT_NEAR(*roamer.roams[0].time_to_network, 0.75, 1e-6);
}

}  // namespace
