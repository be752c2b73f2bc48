// After the join, frame by frame: a client's DHCP, ARP, DNS and IPv6
// exchanges in its data frames become one network-access outcome, with its
// cause, address, times and evidence frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "data_test_support.h"
#include "fixtures/network_packets.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using namespace tarnwick::fixtures;

namespace {

const MacAddress neighbor = mac("00:aa:bb:cc:dd:ee");
const uint32_t server = ipv4("10.20.0.1");
const uint32_t leased = ipv4("10.20.0.23");

// One frame of a scenario: when (seconds after the start), which way, what.
struct Step {
  double at;
  bool from_client;
  Bytes body;
  uint8_t flags = 0;  // extra Frame Control flags (Retry)
};

DhcpFields dhcp(uint8_t type, uint32_t your_ip = 0) {
  DhcpFields f{.type = type, .client_mac = sta, .your_ip = your_ip};
  if (type == 2 || type == 5 || type == 6) f.server_id = server;
  if (type == 5) {
    f.router = server;
    f.dns_server = server;
    f.lease_seconds = 3600;
  }
  return f;
}
Step from_client(double at, Bytes body, uint8_t flags = 0) { return {at, true, std::move(body), flags}; }
Step to_client(double at, Bytes body) { return {at, false, std::move(body)}; }

Step discover(double at, uint8_t flags = 0) { return from_client(at, dhcp_from_client(dhcp(1)), flags); }
Step offer(double at) { return to_client(at, dhcp_from_server(dhcp(2, leased), server)); }
Step request(double at) { return from_client(at, dhcp_from_client(dhcp(3))); }
Step ack(double at) { return to_client(at, dhcp_from_server(dhcp(5, leased), server)); }
Step nak(double at) { return to_client(at, dhcp_from_server(dhcp(6), server)); }
Step gateway_request(double at) { return from_client(at, arp_packet(1, sta, leased, MacAddress{}, server)); }
Step gateway_reply(double at) { return to_client(at, arp_packet(2, ap, server, sta, leased)); }
Step query(double at, uint16_t id) { return from_client(at, dns_query(id, "example.com", leased, server)); }
Step answer(double at, uint16_t id, uint8_t rcode = 0) {
  return to_client(at, dns_answer(id, rcode, "example.com", leased, server));
}

std::vector<Step> lease(double at) { return {discover(at), offer(at + 0.001), request(at + 0.002), ack(at + 0.003)}; }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr double start = 1000.0;

// The facts of the client's last join (a client that read no network frame
// has none).
const NetworkFacts& facts(const Client& client) {
  static const NetworkFacts none;
  return client.network_joins.empty() ? none : client.network_joins.back().facts;
}

// Runs the steps through the client's data operations (an authentication
// request first, at the start), then decides with the capture ending `end`
// seconds after the start.
const Client& run(DataBench& bench, const std::vector<Step>& steps, double end) {
  bench.record();  // the AP's record, which the downlink checks read
  Client& client = bench.client();
  bench.at(start, uplink_data(1));
  client.add_auth_request_event(
      "Open System", {.kind = EventMark::Kind::auth_request, .side = EventMark::Side::client, .message = 1});
  uint16_t seq = 10;
  for (const Step& step : steps) {
    const bool retry = step.flags & retry_bit;
    if (!retry) ++seq;
    const Bytes frame = step.from_client ? uplink_data(seq, step.body, 0, step.flags)
                                         : downlink_data(seq, step.body, 0, step.flags);
    const Dot11Frame f = bench.at(start + step.at, frame);
    if (step.from_client)
      client.process_qos_data_from(f);
    else
      client.process_qos_data_to(f);
  }
  client.post_processing();
  client.decide_network_access(start + end);
  return client;
}

TEST(ClientNetwork, OneOutcomePerStory) {
  struct Case {
    const char* story;
    std::vector<Step> steps;
    double end;
    AccessOutcome outcome;
    std::string cause;
  };
  const Case cases[] = {
      {"lease, gateway and DNS answer",
       lease(0.1) + std::vector<Step>{gateway_request(0.104), gateway_reply(0.106), query(0.107, 7), answer(0.109, 7)},
       10, AccessOutcome::ip_acquired, "10.20.0.23 from 10.20.0.1 in 3.0 ms; gateway answers ARP in 2.0 ms; DNS answered"},
      {"four Discovers, no Offer", {discover(0.1), discover(4.1), discover(8.1), discover(16.1)}, 20,
       AccessOutcome::dhcp_no_offer, "4 Discovers over 16.0 s, no Offer"},
      {"one Discover as the capture ends", {discover(0.1)}, 1.1, AccessOutcome::not_decidable,
       "Discover at frame 2; the capture ends 1.0 s later, before a retry"},
      {"NAK, then a new lease", std::vector<Step>{request(0.1), nak(0.101)} + lease(0.2), 10,
       AccessOutcome::ip_acquired, "10.20.0.23 from 10.20.0.1 in 103.0 ms after 1 NAK"},
      {"NAK only", {request(0.1), nak(0.101), request(5), nak(5.001)}, 10, AccessOutcome::dhcp_nak,
       "DHCP NAK at frame 3 (2 NAKs, no ACK)"},
      {"Offer, Requests, no ACK", {discover(0.1), offer(0.101), request(0.102), request(4.102)}, 10,
       AccessOutcome::dhcp_no_ack, "1 Offers, 2 Requests, no ACK"},
      {"gateway silent", lease(0.1) + std::vector<Step>{gateway_request(0.2), gateway_request(1.2), gateway_request(2.2)},
       10, AccessOutcome::gateway_unreachable,
       "10.20.0.23 from 10.20.0.1; ARP for the gateway 10.20.0.1 unanswered (3 requests from frame 6)"},
      {"static address, first ARP unanswered but DNS answered",
       {from_client(0.1, arp_packet(1, sta, leased, MacAddress{}, ipv4("10.20.0.9"))), query(0.2, 4), answer(0.21, 4)},
       10, AccessOutcome::static_or_unknown, "data flows but no DHCP was seen; DNS answered"},
      {"static address, nothing answers",
       {from_client(0.1, arp_packet(1, sta, leased, MacAddress{}, ipv4("10.20.0.9")))}, 10,
       AccessOutcome::gateway_unreachable, "ARP for the gateway 10.20.0.9 unanswered (1 requests from frame 2)"},
      {"DNS silent",
       lease(0.1) + std::vector<Step>{gateway_request(0.2), gateway_reply(0.201), query(0.3, 1), query(1.3, 2)}, 10,
       AccessOutcome::dns_unanswered, "10.20.0.23 from 10.20.0.1; 2 DNS queries unanswered (the first at frame 8)"},
      {"DNS errors still answer", lease(0.1) + std::vector<Step>{query(0.3, 1), answer(0.31, 1, 3)}, 10,
       AccessOutcome::ip_acquired, "10.20.0.23 from 10.20.0.1 in 3.0 ms; DNS answered (1 with NXDOMAIN)"},
      {"duplicate address",
       lease(0.1) + std::vector<Step>{from_client(0.2, arp_packet(1, sta, 0, MacAddress{}, leased)),
                                      to_client(0.21, arp_packet(2, neighbor, leased, sta, 0))},
       10, AccessOutcome::duplicate_address,
       "10.20.0.23 from 10.20.0.1; 10.20.0.23 is also held by 00:aa:bb:cc:dd:ee (ARP answer at frame 7)"},
      {"declined",
       lease(0.1) + std::vector<Step>{from_client(0.3, dhcp_from_client(DhcpFields{
                                                           .type = 4, .client_mac = sta, .requested_ip = leased}))},
       10, AccessOutcome::dhcp_declined, "the client declined 10.20.0.23 (frame 6)"},
      {"IPv6 only", {to_client(0.1, icmpv6_router_advertisement()), to_client(0.2, dhcpv6_reply_packet())}, 10,
       AccessOutcome::ip_acquired, "IPv6: DHCPv6 reply at frame 3"},
      {"IPv6 address also held", {from_client(0.1, icmpv6_dad_probe(5)), to_client(0.2, icmpv6_neighbor_advertisement(5))},
       10, AccessOutcome::duplicate_address, "IPv6 duplicate address detection answered at frame 3"},
      {"data without DHCP", {from_client(0.1, ip_payload()), to_client(0.2, ip_payload())}, 10,
       AccessOutcome::static_or_unknown, "data flows but no DHCP, ARP or DNS was seen"},
      {"encrypted", {from_client(0.1, ccmp_body(1), protected_bit), to_client(0.2, ccmp_body(1))}, 10,
       AccessOutcome::not_visible, "the data is encrypted and no key was given; -k with the network's key would tell"},
      {"a retried Discover counts once", {discover(0.1), discover(0.1005, retry_bit), discover(4.2)}, 10,
       AccessOutcome::dhcp_no_offer, "2 Discovers over 4.1 s, no Offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story);
    DataBench bench;
    const Client& client = run(bench, c.steps, c.end);
    EXPECT_EQ(access_outcome_name(client.network_access.outcome), access_outcome_name(c.outcome));
    EXPECT_EQ(client.network_access.cause, c.cause);
  }
}

// An answer that did not come tells only when the capture ran on past the
// time the client would have asked again; before that the outcome waits.
TEST(ClientNetwork, AbsenceHoldsOnlyPastTheRetryInterval) {
  struct Case {
    const char* story;
    std::vector<Step> steps;
    double last;  // the time of the unanswered question
    double retry;  // how long the client waits before it asks again
    AccessOutcome outcome;
    std::string cause_early, cause_late;
  };
  const Case cases[] = {
      {"a Discover", {discover(0.1)}, 0.1, dhcp_retry_seconds, AccessOutcome::dhcp_no_offer,
       "Discover at frame 2; the capture ends {:.1f} s later, before a retry", "1 Discovers over 0.0 s, no Offer"},
      {"ARP for the gateway", lease(0.1) + std::vector<Step>{gateway_request(0.2)}, 0.2, arp_retry_seconds,
       AccessOutcome::gateway_unreachable,
       "10.20.0.23 from 10.20.0.1 in 3.0 ms; ARP for the gateway 10.20.0.1 at frame 6; the capture ends {:.1f} s "
       "later, before a retry",
       "10.20.0.23 from 10.20.0.1; ARP for the gateway 10.20.0.1 unanswered (1 requests from frame 6)"},
      {"ARP for the gateway, no DHCP", {gateway_request(0.2)}, 0.2, arp_retry_seconds,
       AccessOutcome::gateway_unreachable,
       "ARP for the gateway 10.20.0.1 at frame 2; the capture ends {:.1f} s later, before a retry",
       "ARP for the gateway 10.20.0.1 unanswered (1 requests from frame 2)"},
      {"a DNS query", lease(0.1) + std::vector<Step>{query(0.2, 9)}, 0.2, dns_retry_seconds,
       AccessOutcome::dns_unanswered,
       "10.20.0.23 from 10.20.0.1 in 3.0 ms; DNS query at frame 6 unanswered; the capture ends {:.1f} s later, "
       "before a retry",
       "10.20.0.23 from 10.20.0.1; 1 DNS queries unanswered (the first at frame 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story);
    const double early = c.last + c.retry / 2, late = c.last + c.retry + 0.1;
    DataBench before_retry, after_retry;
    const NetworkAccess& waiting = run(before_retry, c.steps, early).network_access;
    EXPECT_EQ(access_outcome_name(waiting.outcome), "not_decidable");
    EXPECT_EQ(waiting.cause, fmt::format(fmt::runtime(c.cause_early), c.retry / 2));
    const NetworkAccess& silent = run(after_retry, c.steps, late).network_access;
    EXPECT_EQ(access_outcome_name(silent.outcome), access_outcome_name(c.outcome));
    EXPECT_EQ(silent.cause, c.cause_late);
  }
}

TEST(ClientNetwork, LeaseFactsTimesAndEvidence) {
  DataBench bench;
  const Client& client = run(bench, lease(0.5) + std::vector<Step>{query(0.6, 3), answer(0.65, 3)}, 10);
  const NetworkAccess& access = client.network_access;
  EXPECT_EQ(access.address, leased);
  EXPECT_EQ(access.server, server);
  EXPECT_EQ(access.router, server);
  ASSERT_TRUE(access.dhcp_ms);
  EXPECT_NEAR(*access.dhcp_ms, 3.0, 1e-6);
  // From the authentication at the start to the ACK.
  ASSERT_TRUE(access.time_to_network_ms);
  EXPECT_NEAR(*access.time_to_network_ms, 503.0, 1e-6);
  EXPECT_EQ(access.display_filter(),
            "frame.number >= 2 && frame.number <= 7 && (dhcp || arp || dns || icmpv6 || dhcpv6)");
  const auto& rows = facts(client).exchanges;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].text(), "DHCP Discover (xid 0x3903f326)");
  EXPECT_EQ(rows[3].text(), "DHCP ACK (xid 0x3903f326) 10.20.0.23 server 10.20.0.1");
  EXPECT_EQ(rows[4].text(), "DNS query example.com (id 0x0003)");
  EXPECT_EQ(rows[5].text(), "DNS answer NOERROR example.com (id 0x0003)");
  EXPECT_TRUE(rows[0].from_client);
  EXPECT_FALSE(rows[3].from_client);
}

TEST(ClientNetwork, TheTableKeepsOnlyTheFirstExchanges) {
  std::vector<Step> chatty;
  for (int i = 0; i < 40; ++i) chatty.push_back(gateway_request(0.1 + i * 0.01));
  DataBench bench;
  const Client& client = run(bench, chatty, 10);
  EXPECT_EQ(facts(client).exchanges.size(), NetworkFacts::exchanges_kept);
  EXPECT_EQ(facts(client).arp.requests, 40);
}

TEST(ClientNetwork, DamagedPacketsAreSkippedNotCounted) {
  Bytes cut_dhcp = dhcp_from_client(dhcp(1));
  cut_dhcp.resize(100);
  Bytes cut_arp = arp_packet(1, sta, leased, MacAddress{}, server);
  cut_arp.resize(20);
  DataBench bench;
  const Client& client = run(bench, {from_client(0.1, cut_dhcp), from_client(0.2, cut_arp)}, 10);
  EXPECT_EQ(facts(client).dhcp.discovers, 0);
  EXPECT_EQ(facts(client).arp.requests, 0);
  EXPECT_FALSE(facts(client).any_seen());
}

}  // namespace
