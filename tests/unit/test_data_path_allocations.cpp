// Data frames are the bulk of every capture: once a station and its BSSID are
// known, its data, Null, RTS and CTS frames go through the dispatch without a
// single heap allocation. (The first retry of each QoS data frame adds a key to
// `multi_retry`, whose storage grows geometrically: that is not per frame.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "data_test_support.h"
#include "engine/handlers.h"
#include "fixtures/keyed_handshake.h"
#include "fixtures/mlo_builder.h"

#include "counting_allocator.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::testing_support;

TEST(DataPathAllocations, KnownStationsTrafficAllocatesNothing) {
  DataBench bench;
  secured_bssid(bench);
  RecordContext& context = bench.context();

  // One second of traffic of an associated client, built beforehand.
  constexpr int rounds = 200;
  std::vector<Bytes> frames;
  uint64_t pn = 1;
  for (uint16_t seq = 1; seq <= rounds; ++seq) {
    frames.push_back(uplink_data(seq, ccmp_body(pn++), 0, protected_bit));
    frames.push_back(uplink_data(seq, ccmp_body(pn++), 6, protected_bit));
    frames.push_back(downlink_data(seq, ccmp_body(seq), 0, protected_bit));
    frames.push_back(uplink_null(seq));
    frames.push_back(uplink_null(seq, retry_bit));
    frames.push_back(fixtures::control_frame(11, sta, ap));
    frames.push_back(fixtures::control_frame(12, ap, std::nullopt, 0, 44));
  }
  auto run = [&](size_t first, size_t count) {
    for (size_t i = first; i < first + count; ++i) {
      ++context.frame.number;
      context.frame.time = 5000.25;
      context.frame.rssi = -50;
      context.frame.data_rate = 130.0;
      dispatch_frame(context, Dot11Frame(frames[i], false));
    }
  };
  // The first round creates the records, the per-second entries and the
  // retry key; every round after it only counts.
  const size_t per_round = frames.size() / rounds;
  run(0, per_round * 2);
  const long before = heap_allocations.load();
  run(per_round * 2, frames.size() - per_round * 2);
  EXPECT_EQ(heap_allocations.load() - before, 0);

  const Client& client = *context.find_client(sta);
  EXPECT_EQ(client.stats_data_from_client, 3u * rounds);  // two data frames and one Null per round
  EXPECT_EQ(client.stats_data_to_client, 1u * rounds);
  EXPECT_EQ(client.tid_from_count[6], rounds);
  EXPECT_TRUE(context.exceptions.empty());
  EXPECT_EQ(context.invalid_frames().total(), 0u);
}

// With keys given, protected traffic is decrypted into the keyring's scratch
// buffer and read there: once the handshake installed the keys, no frame
// allocates, pairwise or group-addressed, under CCMP or TKIP (whose RC4 is
// keyed anew for every frame).
TEST(DataPathAllocations, DecryptedTrafficAllocatesNothing) {
  for (const FrameCipher cipher : {FrameCipher::ccmp128, FrameCipher::tkip}) {
    DataBench bench;
    secured_bssid(bench);
    RecordContext& context = bench.context();
    const std::string passphrase = "correct horse battery";
    context.keyring = Keyring({parse_key_entry("wpa-pwd:" + passphrase + ":lab", "1")});
    const fixtures::KeyedHandshake keys(ap, sta, "lab", passphrase, passphrase, {2, cipher});

    constexpr int rounds = 200;
    std::vector<Bytes> frames = {keys.m1(1), keys.m2(1), keys.m3(2), keys.m4(2)};
    for (uint16_t seq = 1; seq <= rounds; ++seq) {
      frames.push_back(keys.uplink(seq + 2, seq, fixtures::llc_ipv4_udp(200), 0));
      frames.push_back(keys.downlink(seq + 2, seq, fixtures::llc_ipv4_udp(600), 5));
      frames.push_back(keys.group(seq + 2, seq, fixtures::llc_ipv4_udp(100)));
    }
    auto run = [&](size_t first, size_t count) {
      for (size_t i = first; i < first + count; ++i) {
        ++context.frame.number;
        context.frame.time = 5000.25;
        dispatch_frame(context, Dot11Frame(frames[i], false));
      }
    };
    run(0, 4 + 3 * 2);
    const long before = heap_allocations.load();
    run(4 + 3 * 2, frames.size() - (4 + 3 * 2));
    EXPECT_EQ(heap_allocations.load() - before, 0) << int(cipher);

    const Client& client = *context.find_client(sta);
    EXPECT_EQ(client.keys.counts.decrypted, 2u * rounds) << int(cipher);
    EXPECT_EQ(client.keys.payload.udp, 2u * rounds) << int(cipher);
    EXPECT_EQ(context.keyring.find_group_keys(ap)->counts.decrypted, static_cast<uint64_t>(rounds)) << int(cipher);
    EXPECT_TRUE(context.exceptions.empty());
  }
}

// A client MLD's frames on its second link find its one record through the
// link address, without an allocation per frame.
TEST(DataPathAllocations, ClientMldTrafficOnEveryLinkAllocatesNothing) {
  DataBench bench;
  secured_bssid(bench);
  RecordContext& context = bench.context();
  const MacAddress mld = fixtures::mac("02:c1:00:00:00:00");
  const MacAddress sta2 = fixtures::mac("02:c1:00:00:00:02");
  const MacAddress ap2 = fixtures::mac("00:11:22:33:44:66");

  Bytes request{0x31, 0x04, 0x0a, 0x00};
  request = concat({request, fixtures::ssid_element("lab"),
                    fixtures::basic_multi_link({.mld_address = mld, .profiles = {{.link_id = 1, .sta_address = sta2}}})});
  const Bytes response_ml = fixtures::basic_multi_link(
      {.mld_address = fixtures::mac("02:aa:00:00:00:00"), .link_id = 0,
       .profiles = {{.link_id = 1, .sta_address = ap2, .status = 0}}});
  std::vector<Bytes> frames{fixtures::management_frame(0, ap, sta, ap, request),
                            fixtures::management_frame(1, sta, ap, ap, fixtures::assoc_response_body(0, 1, response_ml))};
  constexpr int rounds = 200;
  uint64_t pn = 1;
  for (uint16_t seq = 1; seq <= rounds; ++seq) {
    frames.push_back(uplink_data(seq, ccmp_body(pn++), 0, protected_bit, sta, ap));
    frames.push_back(uplink_data(seq, ccmp_body(pn++), 0, protected_bit, sta2, ap2));
    frames.push_back(downlink_data(seq, ccmp_body(seq), 0, protected_bit, sta2, ap2));
  }
  auto run = [&](size_t first, size_t count) {
    for (size_t i = first; i < first + count; ++i) {
      ++context.frame.number;
      context.frame.time = 5000.25;
      context.frame.rssi = -50;
      dispatch_frame(context, Dot11Frame(frames[i], false));
    }
  };
  run(0, 2 + 3 * 2);
  const long before = heap_allocations.load();
  run(2 + 3 * 2, frames.size() - (2 + 3 * 2));
  EXPECT_EQ(heap_allocations.load() - before, 0);

  ASSERT_EQ(context.clients.size(), 1u);
  const Client& client = *context.find_client(sta2);
  EXPECT_EQ(&client, context.find_client(sta));
  EXPECT_EQ(&client, context.find_client(mld));
  EXPECT_EQ(client.stats_data_from_client, 2u * rounds);
  EXPECT_EQ(client.stats_data_to_client, 1u * rounds);
  ASSERT_TRUE(client.mld);
  ASSERT_EQ(client.mld->links.size(), 2u);
  EXPECT_EQ(client.mld->links[0].data_from, 1u * rounds);
  EXPECT_EQ(client.mld->links[1].data_from, 1u * rounds);
  EXPECT_EQ(client.mld->links[1].data_to, 1u * rounds);
  EXPECT_EQ(client.mld->links[1].bssid, ap2);
}

}  // namespace
