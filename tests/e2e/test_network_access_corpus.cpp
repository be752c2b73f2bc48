// What the clients of the corpus said after their join, read twice,
// independently: by tshark (`dhcp || arp || dns` with the DHCP message type,
// transaction id and offered address, the ARP opcode and the DNS response
// flag and rcode) and by the engine into its clients' network facts. Per
// client the counts of each message, the first DHCP ACK with its address and
// time (to the microsecond) must agree; then the outcome of clients read by
// hand is pinned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/quiet_log.h"
#include "e2e/tshark_fields.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "test_environment.h"

using namespace tarnwick;
using tarnwick::fixtures::shared_capture;

namespace {

using tarnwick::testing::QuietLog;

constexpr const char* fields[] = {"frame.number",     "frame.time_epoch",   "wlan.fc.ds",        "wlan.ra",
                                  "wlan.ta",          "wlan.fc.retry",      "wlan.seq",          "dhcp.option.dhcp",
                                  "dhcp.hw.mac_addr", "dhcp.ip.your",       "arp.opcode",        "dns.flags.response",
                                  "dns.flags.rcode",  "wlan.fc.protected"};

bool group_address(const std::string& mac) { return mac.size() < 2 || (std::stoi(mac.substr(0, 2), nullptr, 16) & 1); }

// The facts both readings give, per client.
struct Tally {
  std::map<int, int> dhcp;  // message type → count
  int arp_sent = 0, arp_replies = 0, dns_queries = 0, dns_answers = 0, dns_errors = 0;
  int64_t first_ack = 0;
  std::string first_ack_time;  // "seconds.microseconds"
  std::string address;

  std::string text() const {
    std::string t;
    for (const auto& [type, count] : dhcp) t += fmt::format("dhcp{}={} ", type, count);
    return t + fmt::format("arp_sent={} arp_replies={} dns_queries={} dns_answers={} dns_errors={} ack={}@{} {}",
                           arp_sent, arp_replies, dns_queries, dns_answers, dns_errors, first_ack, first_ack_time,
                           address);
  }
};

std::string microseconds(double epoch) { return fmt::format("{:.6f}", epoch); }

// tshark's rows tallied per client: sent by it to the distribution system,
// or to it (a group-addressed DHCP reply by its hardware address); a
// retransmission of the frame before it in the same direction counts once.
std::map<std::string, Tally> tally_tshark(const std::vector<std::vector<std::string>>& rows) {
  std::map<std::string, Tally> out;
  std::map<std::pair<std::string, bool>, std::string> last_seq;
  for (const auto& r : rows) {
    const std::string& ds = r[2];
    const bool from_client = ds == "0x01" || ds == "1";
    const bool to_client = ds == "0x02" || ds == "2";
    if ((!from_client && !to_client) || r[13] == "1" || r[13] == "True") continue;
    std::string station = from_client ? r[4] : r[3];
    const bool dhcp = !r[7].empty();
    if (to_client && group_address(station)) {
      if (!dhcp || r[8].empty()) continue;
      station = r[8];
    }
    auto& seq = last_seq[{station, from_client}];
    const bool retry = r[5] == "1" || r[5] == "True";
    if (retry && seq == r[6]) continue;
    seq = r[6];
    Tally& t = out[station];
    if (dhcp) {
      const int type = std::stoi(r[7]);
      ++t.dhcp[type];
      if (type == 5 && !t.first_ack) {
        t.first_ack = std::stoll(r[0]);
        t.first_ack_time = microseconds(std::stod(r[1]));
        t.address = r[9];
      }
    } else if (!r[10].empty()) {
      const int opcode = std::stoi(r[10]);
      if (from_client && opcode == 1) ++t.arp_sent;
      if (to_client && opcode == 2) ++t.arp_replies;
    } else if (!r[11].empty()) {
      const bool response = r[11] == "1" || r[11] == "True";
      if (from_client && !response) ++t.dns_queries;
      if (to_client && response) {
        ++t.dns_answers;
        if (!r[12].empty() && r[12] != "0") ++t.dns_errors;
      }
    }
  }
  return out;
}

// Over every join of the client: tshark knows nothing of joins.
Tally tally_engine(const Client& client) {
  Tally t;
  for (const JoinNetwork& join : client.network_joins) {
    const NetworkFacts& f = join.facts;
    const std::pair<int, int> dhcp[] = {{1, f.dhcp.discovers}, {2, f.dhcp.offers}, {3, f.dhcp.requests},
                                        {4, f.dhcp.declines},  {5, f.dhcp.acks},   {6, f.dhcp.naks},
                                        {7, f.dhcp.releases}};
    for (const auto& [type, count] : dhcp)
      if (count) t.dhcp[type] += count;
    t.arp_sent += f.arp.sent;
    t.arp_replies += f.arp.received_replies;
    t.dns_queries += f.dns.queries;
    t.dns_answers += f.dns.answers;
    t.dns_errors += f.dns.errors;
    if (f.dhcp.first_ack && !t.first_ack) {
      t.first_ack = f.dhcp.first_ack.frame;
      t.first_ack_time = microseconds(f.dhcp.first_ack.time);
      t.address = std::string(ipv4_text(f.dhcp.address).view());
    }
  }
  return t;
}

// The captures of the corpus where tshark shows DHCP, ARP or DNS of a
// client (tshark over every file of the corpus, `-Y "(dhcp || arp || dns) &&
// wlan"`): walking them all takes minutes.
constexpr const char* captures_with_network_traffic[] = {
    "airodump-ehn1225/80211-icmp.pcap", "nDPI/capwap.pcap",          "tcpdump/ieee802.11_htc.pcap",
    "wireshark-wiki/http_PPI.cap",      "wireshark-wiki/mesh.pcap",  "zeek/arp-who-has-radiotap.pcap",
    "zeek/arp-who-has-wlanmon.pcap",    "zeek/radiotap.pcap",        "zeek/wlanmon.pcap",
};

// "capture station" → why the engine's reading differs from tshark's.
const std::map<std::string, std::string> explained = {
    // The radiotap Flags say Data Pad: two octets between the 802.11 header
    // and the LLC header, which tshark skips and the engine does not (its
    // data frames' bodies start at the pad, so no layer is read).
    {"wireshark-wiki/mesh.pcap 00:19:e3:d3:53:52", "radiotap data pad not skipped"},
};

TEST(RealCaptureCorpus, NetworkFactsAgreeWithTshark) {
  if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  QuietLog quiet;
  size_t clients_checked = 0;
  std::set<std::string> differences;
  for (const char* capture : captures_with_network_traffic) {
    SCOPED_TRACE(capture);
    const auto path = shared_capture(capture);
    TARNWICK_REQUIRE_SHARED(path);
    const std::map<std::string, Tally> expected =
        tally_tshark(tarnwick::testing::tshark_field_rows(path, "(dhcp || arp || dns) && wlan", fields));
    EXPECT_FALSE(expected.empty());
    WirelessCompanion engine(path.string(), Options{});
    for (const auto& [station, tally] : expected) {
      const auto mac = MacAddress::parse(station);
      const Client* client = mac ? engine.context().find_client(*mac) : nullptr;
      // An AP's own address gets no client record.
      if (!client) {
        EXPECT_TRUE(mac && engine.context().is_access_point(*mac)) << station << " has no client record";
        continue;
      }
      ++clients_checked;
      const std::string key = std::string(capture) + " " + station;
      if (tally_engine(*client).text() == tally.text()) continue;
      differences.insert(key);
      if (!explained.count(key))
        ADD_FAILURE() << key << ": engine " << tally_engine(*client).text() << ", tshark " << tally.text();
    }
  }
  RecordProperty("clients_checked", static_cast<int>(clients_checked));
  EXPECT_GE(clients_checked, 10u);
  for (const auto& [key, why] : explained)
    if (!differences.count(key)) ADD_FAILURE() << "agrees with tshark now, take it off the list: " << key;
}

// Clients read by hand in tshark (the frames the comments name).
TEST(RealCaptureCorpus, NetworkAccessOfPinnedClients) {
  struct Case {
    const char* capture;
    const char* client;
    AccessOutcome outcome;
    const char* cause;
  };
  const Case cases[] = {
      // Discover with xid 0xcc4ec6fe at frames 280, 329, 337, 347 and 379
      // (59.44 s), inside CAPWAP; no Offer; an ARP probe for 169.254.87.121 at 312.
      {"nDPI/capwap.pcap", "1c:ab:a7:f2:13:9d", AccessOutcome::dhcp_no_offer, "5 Discovers over 59.4 s, no Offer"},
      // "Who has 10.0.0.1 tell 10.0.0.2" at frame 1, answered at 2 (41.654 ms).
      {"zeek/arp-who-has-radiotap.pcap", "78:31:c1:c6:3f:c2", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; gateway answers ARP in 41.7 ms"},
      // A DNS query for captive.apple.com at 1, answered (NOERROR) at 2.
      {"zeek/radiotap.pcap", "90:72:40:97:b6:f5", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; DNS answered"},
      // www.polito.it asked at 1, answered at 3.
      {"wireshark-wiki/http_PPI.cap", "00:14:a5:cb:6e:1a", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; DNS answered"},
      // The same two frames taken by another adapter: answered in 1.025 ms.
      {"zeek/arp-who-has-wlanmon.pcap", "78:31:c1:c6:3f:c2", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; gateway answers ARP in 1.0 ms"},
      {"zeek/wlanmon.pcap", "90:72:40:97:b6:f5", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; DNS answered"},
      // Queries 0xef84 (207, then 802.11 retries to 219), 0xacc4 (2092),
      // 0x9119 (2207), 0xef82 (2209) and 0xe44f (2672, 1.2 s before the end,
      // too late to count); no response in the capture.
      {"airodump-ehn1225/80211-icmp.pcap", "b4:f7:a1:f7:31:4f", AccessOutcome::dns_unanswered,
       "4 DNS queries unanswered (the first at frame 207)"},
      // Answers the gateway's ARP (321, 324); queries at 571 to 2052 all
      // answered (581 to 2083, NOERROR); its ARP for 10.1.1.2 (2005) is not
      // the gateway's once DNS answered.
      {"airodump-ehn1225/80211-icmp.pcap", "28:27:bf:ef:3f:6c", AccessOutcome::static_or_unknown,
       "data flows but no DHCP was seen; DNS answered"},
      // One Discover (frame 1) and nothing after it: a one-frame capture.
      {"tcpdump/ieee802.11_htc.pcap", "b0:be:83:5b:4b:40", AccessOutcome::not_decidable,
       "Discover at frame 1; the capture ends 0.0 s later, before a retry"},
  };
  QuietLog quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    const auto path = shared_capture(c.capture);
    TARNWICK_REQUIRE_SHARED(path);
    WirelessCompanion engine(path.string(), Options{});
    const Client* client = engine.context().find_client(*MacAddress::parse(c.client));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(access_outcome_name(client->network_access.outcome), access_outcome_name(c.outcome));
    EXPECT_EQ(client->network_access.cause, c.cause);
  }
}

}  // namespace
