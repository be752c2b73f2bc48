// Radio metadata from every encapsulation reaches the records: channels and
// signal levels of the BSSIDs carried by sniffer-AP, CAPWAP and OmniPeek
// captures.
#include <gtest/gtest.h>

#include "fixtures/capture_builder.h"
#include "fixtures/omnipeek_writer.h"
#include "records/bssid.h"
#include "vocabulary/constants.h"
#include "engine/wireless_companion.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_ethernet = 1;
const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress controller = mac("00:bb:00:00:00:01");

struct Expected {
  int type;
  int channel_key;
  int weakest_dbm;
};

void check(const std::filesystem::path& path, const Expected& expected) {
  auto previous = Logger::set_sink([](auto, auto) {});
  WirelessCompanion engine(path.string(), Options{});
  Logger::set_sink(previous);
  ASSERT_FALSE(engine.critical_error);
  EXPECT_EQ(engine.type, expected.type);
  ASSERT_TRUE(engine.context().bssids.contains(ap));
  const BSSID& bssid = *engine.context().bssids.at(ap);
  EXPECT_TRUE(bssid.valid);
  EXPECT_EQ(bssid.ssid, "lab");
  EXPECT_EQ(bssid.beacon_spreadbin.min, expected.weakest_dbm);
  ASSERT_TRUE(engine.context().channels.contains(expected.channel_key));
  EXPECT_TRUE(engine.context().channels.at(expected.channel_key).bssids.contains(ap));
}

Bytes beacon_with_fcs(uint16_t seq) { return with_fcs(beacon(ap, "lab", seq)); }

TEST(SnifferCaptures, LegacyPeekRemoteGivesChannelNumbers) {
  TempDir dir;
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 4; ++i)
    frames.push_back(
        ethernet(ipv4_udp(peekremote_legacy(beacon_with_fcs(i), int8_t(-40 - i), 12, 36), 5000)));
  write_pcap(dir / "sniffer.pcap", linktype_ethernet, frames);
  check(dir / "sniffer.pcap", {file_type_snifferap, 36, -43});
}

TEST(SnifferCaptures, NewPeekRemoteInsideCapwapGivesFrequencies) {
  TempDir dir;
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 4; ++i) {
    Bytes inner = ipv4_udp(peekremote_new(beacon_with_fcs(i), int8_t(-55 - i), 7, 36, 5180, 0x0114), 5000);
    frames.push_back(ethernet(ipv4_udp(capwap_tunnel(inner, ap, controller), 5247)));
  }
  write_pcap(dir / "capwap.pcap", linktype_ethernet, frames);
  check(dir / "capwap.pcap", {file_type_capwap_peekremote, 5180, -58});
}

TEST(SnifferCaptures, OmnipeekRecordsGiveFrequencies) {
  TempDir dir;
  PktFileBuilder pkt;
  pkt.standard_sections();
  for (uint16_t i = 0; i < 4; ++i) {
    Bytes frame = beacon_with_fcs(i);
    PktRecordValues values;
    values.len = static_cast<uint32_t>(frame.size());
    values.tshigh = 30000000;
    values.tslow = i * 1000000u;
    values.signal_dbm = -61 - i;
    values.frequency = 2437;
    auto tags = pkt_tags(values);
    pkt.record(tags, frame);
  }
  for (auto compression : {PktCompression::none, PktCompression::gzip}) {
    auto path = pkt.write(dir / (compression == PktCompression::none ? "plain.pkt" : "packed.pkt"), compression);
    check(path, {file_type_omnipeek, 2437, -64});
  }
}

}  // namespace
