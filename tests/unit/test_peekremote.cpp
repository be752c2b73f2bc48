#include <gtest/gtest.h>

#include "fixtures/capture_builder.h"
#include "capture/capwap.h"
#include "common/logging.h"
#include "capture/peekremote.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

TEST(McsToRate, TableColumnsByBandwidthAndGuardInterval) {
  struct Case { int mcs, bw; bool long_gi; double rate; };
  const Case cases[] = {{0, 20, true, 6.5},    {0, 20, false, 7.2},   {7, 40, true, 135},
                        {5, 20, false, 57.8},  {13, 160, true, 936},  {15, 160, false, 1300},
                        {9, 80, true, 117},    {6, 80, true, 263.3}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(mcs_to_rate(c.mcs, c.bw, c.long_gi), c.rate) << c.mcs << "/" << c.bw;
}

TEST(McsToRate, UnknownValuesWarnAndGiveZero) {
  std::vector<std::string> lines;
  auto previous = Logger::set_sink([&](auto, auto line) { lines.emplace_back(line); });
  EXPECT_EQ(mcs_to_rate(16, 20, true), 0);
  EXPECT_EQ(mcs_to_rate(3, 30, true), 0);
  EXPECT_EQ(mcs_to_rate(-1), 0);
  Logger::set_sink(previous);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARNING - Unknown MCS: 16");
  EXPECT_EQ(lines[1], "WARNING - Unknown bandwidth: 30 MHz");
}

TEST(PeekRemote, DispatchByMagic) {
  Bytes frame = with_fcs(beacon(mac("00:11:22:33:44:55"), "x"));
  auto legacy = PeekRemote::decode(peekremote_legacy(frame, -40, 108, 36));
  ASSERT_TRUE(legacy.legacy);
  EXPECT_FALSE(legacy.modern);
  EXPECT_EQ(legacy.legacy->data_rate_500kHz, 108);
  EXPECT_EQ(legacy.legacy->channel, 36);
  EXPECT_EQ(legacy.legacy->signal_dbm, -40);
  EXPECT_EQ(legacy.frame.size(), frame.size());

  auto modern = PeekRemote::decode(peekremote_new(frame, -50, 7, 36, 5180, 0x0114));
  ASSERT_TRUE(modern.modern);
  EXPECT_FALSE(modern.legacy);
  EXPECT_EQ(modern.modern->frequency, 5180u);
  EXPECT_EQ(modern.frame.size(), frame.size());
}

TEST(PeekRemote, NewHeaderDerivedRate) {
  struct Case { uint32_t ext_flags; uint16_t mcs; std::optional<double> rate; };
  const Case cases[] = {{0x0114, 7, 135}, {0x0100, 5, 57.8}, {0x0010, 108, 54.0}, {0, 7, std::nullopt}};
  for (const auto& c : cases) {
    auto p = PeekRemote::decode(peekremote_new(Bytes(30, 0), -50, c.mcs, 36, 5180, c.ext_flags));
    ASSERT_TRUE(p.modern);
    EXPECT_EQ(p.modern->Rate, c.rate) << std::hex << c.ext_flags;
  }
}

TEST(PeekRemote, ShortDatagramsHaveNoHeader) {
  auto p = PeekRemote::decode(Bytes(19, 1));
  EXPECT_FALSE(p.legacy || p.modern);
  auto q = PeekRemote::decode(Bytes{0x00, 0xff, 0xab, 0xcd, 2, 0});
  EXPECT_FALSE(q.legacy || q.modern);
}

TEST(Capwap, PartialHeaderFieldsDependOnType) {
  // Control frame (type 1), subtype 11 (RTS): addr1 and addr2 only.
  Bytes rts{0xb4, 0x00, 0x00};
  for (int i = 0; i < 12; ++i) rts.push_back(uint8_t(i));
  auto h = Dot11_Capwap::decode(rts);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, 1);
  EXPECT_TRUE(h->addr2);
  EXPECT_FALSE(h->addr3);
  EXPECT_FALSE(h->SC);
  EXPECT_TRUE(h->payload.empty());
  // CTS (subtype 12): addr1 only.
  Bytes cts{0xc4, 0x00, 0x00, 1, 2, 3, 4, 5, 6};
  auto c = Dot11_Capwap::decode(cts);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->addr2);
}

TEST(Capwap, DataHeaderReadsTunnelFields) {
  Bytes tunnel = capwap_tunnel(Bytes{0x45}, mac("00:aa:00:00:00:01"), mac("00:bb:00:00:00:01"));
  auto d = Capwap_Data::decode(tunnel);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->header_length, 4);
  EXPECT_EQ(d->binding_id, 1);
  auto h = Dot11_Capwap::decode(std::span<const uint8_t>(tunnel).subspan(Capwap_Data::size));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, 2);
  EXPECT_EQ(h->addr2->to_string(), "00:aa:00:00:00:01");
  EXPECT_EQ(h->payload[0], 0xaa);  // LLC follows
}

}  // namespace
