// Sniffer-AP traffic behind VLAN tags: the processing steps of the Ethernet
// encapsulations pass over one or two tags (802.1Q, 802.1ad), leave a third
// alone, count a frame cut inside a tag invalid, and allocate nothing per
// frame doing so.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "dissector/ip_stack.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"

#include "counting_allocator.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::fixtures;
using counting_allocator::heap_allocations;

const MacAddress ap = mac("00:11:22:33:44:50");
const MacAddress controller = mac("00:bb:00:00:00:01");
const MacAddress sniffed_bssid = mac("00:11:22:33:44:77");
const MacAddress sniffed_station = mac("a4:5e:60:01:02:03");

Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// A CAPWAP data frame whose tunnel carries an 802.11 data frame (ToDS, so
// its BSSID is the controller address) and no PeekRemote header.
Bytes bare_capwap() { return ethernet(ipv4_udp(capwap_tunnel(ipv4_udp(Bytes(20, 0), 9999), ap, controller), 5247)); }
// A PeekRemote datagram carrying a station's data frame to its AP.
Bytes peekremote_datagram() {
  Dot11Header h;
  h.type = 2;
  h.flags = 0x01;  // ToDS
  h.addr1 = sniffed_bssid;
  h.addr2 = sniffed_station;
  h.addr3 = sniffed_bssid;
  const Bytes frame = dot11_frame(h, {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00});
  return ethernet(ipv4_udp(peekremote_legacy(with_fcs(frame), -40, 108, 36), 5000));
}

TEST(EthernetFrame, TagsPassedOverUpToTwo) {
  struct Case {
    const char* name;
    Bytes frame;
    std::optional<uint16_t> ethertype;
    int tags;
    bool cut;
  };
  const Bytes ip = ipv4_udp(Bytes(4, 0), 5247);
  const Case cases[] = {
      {"untagged", ethernet(ip), 0x0800, 0, false},
      {"802.1Q", with_vlan_tags(ethernet(ip), {0x8100}), 0x0800, 1, false},
      {"802.1ad then 802.1Q", with_vlan_tags(ethernet(ip), {0x88a8, 0x8100}), 0x0800, 2, false},
      {"third tag left as the EtherType", with_vlan_tags(ethernet(ip), {0x88a8, 0x8100, 0x8100}), 0x8100, 2, false},
      {"cut inside the first tag", cut(with_vlan_tags(ethernet(ip), {0x8100}), 16), std::nullopt, 0, true},
      {"cut inside the second tag", cut(with_vlan_tags(ethernet(ip), {0x88a8, 0x8100}), 19), std::nullopt, 1, true},
      {"cut before the EtherType", cut(ethernet(ip), 13), std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const EthernetFrame e = EthernetFrame::decode(c.frame);
    EXPECT_EQ(e.ethertype, c.ethertype) << c.name;
    EXPECT_EQ(e.vlan_tags, c.tags) << c.name;
    EXPECT_EQ(e.vlan_tag_cut, c.cut) << c.name;
    if (c.ethertype == ethertype_ipv4) {
      EXPECT_EQ(e.payload.size(), ip.size()) << c.name;
      ASSERT_TRUE(e.ipv4()) << c.name;
    } else {
      EXPECT_FALSE(e.ipv4()) << c.name;
    }
  }
}

enum class Step { capwap_dot11, capwap_peekremote, snifferap };
enum class Outcome { dispatched, not_parsed, invalid };

struct FrameCase {
  const char* name;
  Step step;
  Bytes frame;
  Outcome outcome;
  std::optional<MacAddress> bssid;  // the dispatched frame's BSSID
};

std::vector<FrameCase> frame_cases() {
  return {
      {"bare CAPWAP, one 802.1Q tag", Step::capwap_dot11, with_vlan_tags(bare_capwap(), {0x8100}),
       Outcome::dispatched, controller},
      {"bare CAPWAP, 802.1ad and 802.1Q", Step::capwap_dot11, with_vlan_tags(bare_capwap(), {0x88a8, 0x8100}),
       Outcome::dispatched, controller},
      {"bare CAPWAP, three tags", Step::capwap_dot11, with_vlan_tags(bare_capwap(), {0x88a8, 0x8100, 0x8100}),
       Outcome::not_parsed, std::nullopt},
      {"bare CAPWAP, cut inside the second tag", Step::capwap_dot11,
       cut(with_vlan_tags(bare_capwap(), {0x88a8, 0x8100}), 20), Outcome::invalid, std::nullopt},
      {"CAPWAP step, bare tunnel behind one tag", Step::capwap_peekremote, with_vlan_tags(bare_capwap(), {0x8100}),
       Outcome::invalid /* "Empty radio header", then analysed */, controller},
      {"CAPWAP step, cut inside a tag", Step::capwap_peekremote, cut(with_vlan_tags(bare_capwap(), {0x8100}), 17),
       Outcome::invalid, std::nullopt},
      {"PeekRemote, two tags", Step::snifferap, with_vlan_tags(peekremote_datagram(), {0x8100, 0x8100}),
       Outcome::dispatched, sniffed_bssid},
      {"PeekRemote, cut inside a tag", Step::snifferap, cut(with_vlan_tags(peekremote_datagram(), {0x8100}), 15),
       Outcome::invalid, std::nullopt},
  };
}

void run_step(WirelessCompanion& engine, Step step, const Bytes& frame) {
  switch (step) {
    case Step::capwap_dot11: engine._process_capwap_dot11(frame); break;
    case Step::capwap_peekremote: engine._process_capwap_peekremote(frame); break;
    case Step::snifferap: engine._process_snifferap(frame); break;
  }
}

TEST(VlanTaggedFrames, ProcessingStepsFollowTheTags) {
  for (const auto& c : frame_cases()) {
    WirelessCompanion engine{Options{}};
    engine.begin_frame(1000.0);
    run_step(engine, c.step, c.frame);
    const RecordContext& context = engine.context();
    EXPECT_EQ(context.stat(RecordContext::non_parsed_frames_stat), c.outcome == Outcome::not_parsed ? 1u : 0u)
        << c.name;
    EXPECT_EQ(context.stat(RecordContext::invalid_frames_stat), c.outcome == Outcome::invalid ? 1u : 0u) << c.name;
    EXPECT_EQ(context.frame.bssid, c.bssid) << c.name;
    const auto reasons = context.invalid_frames().by_reason();
    if (c.outcome == Outcome::invalid && !c.bssid) {
      ASSERT_EQ(reasons.size(), 1u) << c.name;
      EXPECT_EQ(reasons[0].first, "Frame is missing field: VLAN tag") << c.name;
    }
  }
}

// Once each kind of frame has been seen, the tagged frames cost no
// allocation: the tags are read in place. The frames fall within one second,
// as the records keep some series per second of capture.
TEST(VlanTaggedFrames, AllocateNothingPerFrame) {
  constexpr int warm_up = 3, measured = 5000;
  for (const auto& c : frame_cases()) {
    WirelessCompanion engine{Options{}};
    for (int i = 0; i < warm_up; ++i) {
      engine.begin_frame(2000.5 - (warm_up - i) * 1e-5);
      run_step(engine, c.step, c.frame);
    }
    const long before = heap_allocations.load();
    for (int i = 0; i < measured; ++i) {
      engine.begin_frame(2000.5 + i * 1e-5);
      run_step(engine, c.step, c.frame);
    }
    EXPECT_EQ(heap_allocations.load() - before, 0) << c.name;
  }
}

}  // namespace
