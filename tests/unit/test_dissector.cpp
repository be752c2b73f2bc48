// Byte views: radiotap, Prism, 802.11 header, IPv4/UDP. Every read must stay
// inside the captured bytes and report absent fields as absent.
#include <gtest/gtest.h>

#include "fixtures/capture_builder.h"
#include "dissector/dot11.h"
#include "dissector/fcs.h"
#include "dissector/ip_stack.h"
#include "dissector/ppi_avs.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

TEST(Radiotap, ReadsAlignedFieldsAfterTsft) {
  Bytes frame = radiotap(Bytes{0x80, 0}, RadioInfo{.rate = 12, .frequency = 5180, .signal_dbm = -61, .tsft = true});
  auto h = RadiotapHeader::decode(frame);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rate, 12);
  EXPECT_EQ(h->channel_frequency, 5180);
  EXPECT_EQ(h->antenna_signal_dbm, -61);
  EXPECT_FALSE(h->fcs_at_end());
  EXPECT_EQ(frame.size() - h->length, 2u);
}

TEST(Radiotap, AbsentFieldsStayAbsent) {
  auto h = RadiotapHeader::decode(radiotap(Bytes{0x80, 0}, RadioInfo{.frequency = 2437}));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->rate);
  EXPECT_FALSE(h->antenna_signal_dbm);
  EXPECT_EQ(h->channel_frequency, 2437);
}

TEST(Radiotap, SkipsExtendedPresenceWords) {
  // present word 0: Flags, Rate, ext; word 1: ext; word 2: nothing.
  Bytes h{0, 0, 18, 0, 0x06, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0x10, 22};
  auto r = RadiotapHeader::decode(h);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fcs_at_end());
  EXPECT_EQ(r->rate, 22);
}

TEST(Radiotap, RejectsImplausibleHeaders) {
  const Bytes cases[] = {
      {0, 0, 8},                           // shorter than the fixed header
      {1, 0, 8, 0, 0, 0, 0, 0},            // version 1
      {0, 0, 40, 0, 0, 0, 0, 0},           // length beyond the capture
      {0, 0, 4, 0, 0, 0, 0, 0},            // length below the fixed header
  };
  for (const auto& c : cases) EXPECT_FALSE(RadiotapHeader::decode(c)) << c.size();
}

TEST(Radiotap, FieldsCutOffByTheHeaderLengthAreAbsent) {
  // Declares Flags, Rate, Channel and Antenna Signal but holds only Flags.
  Bytes h{0, 0, 9, 0, 0x2e, 0, 0, 0, 0x10};
  auto r = RadiotapHeader::decode(h);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fcs_at_end());
  EXPECT_FALSE(r->rate);
  EXPECT_FALSE(r->channel_frequency);
  EXPECT_FALSE(r->antenna_signal_dbm);
}

void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void set_length(Bytes& b) {
  b[2] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(b.size() >> 8);
}

struct EhtFields {
  uint32_t usig_common = 0;
  uint32_t known = 0;
  uint32_t data0 = 0;
  std::vector<uint32_t> users;
};

void put_eht(Bytes& b, const EhtFields& f) {
  put_le32(b, f.known);
  put_le32(b, f.data0);
  for (int i = 0; i < 8; ++i) put_le32(b, 0);
  for (uint32_t u : f.users) put_le32(b, u);
}

// Rate 54 Mb/s, then U-SIG and EHT as TLVs after the fields (presence bit 28),
// as Linux writes them.
Bytes eht_as_tlvs(const EhtFields& f) {
  Bytes b{0, 0, 0, 0};
  put_le32(b, 0x10000004);  // Rate, TLVs
  b.push_back(108);
  b.resize(12);  // TLVs are 4-aligned
  put_le16(b, 33);
  put_le16(b, 12);
  put_le32(b, f.usig_common);
  put_le32(b, 0);
  put_le32(b, 0);
  put_le16(b, 34);
  put_le16(b, static_cast<uint16_t>(40 + 4 * f.users.size()));
  put_eht(b, f);
  set_length(b);
  return b;
}

// The same fields as presence bits 33 and 34 of a second presence word.
Bytes eht_as_presence_bits(const EhtFields& f) {
  Bytes b{0, 0, 0, 0};
  put_le32(b, 0x80000004);  // Rate, ext
  put_le32(b, 0x00000006);  // U-SIG, EHT
  b.push_back(108);
  b.resize(16);
  put_le32(b, f.usig_common);
  put_le32(b, 0);
  put_le32(b, 0);
  put_eht(b, f);
  set_length(b);
  return b;
}

constexpr uint32_t usig_bw_known = 0x2;
constexpr uint32_t eht_gi_known = 0x4;
constexpr uint32_t user_mcs_nss_known = 0x12;
uint32_t usig_bw(uint32_t code) { return usig_bw_known | code << 15; }
uint32_t user(uint32_t mcs, uint32_t nss) { return user_mcs_nss_known | mcs << 20 | nss << 24; }

TEST(Radiotap, ReadsUsigBandwidthInBothForms) {
  struct Case {
    uint32_t common;
    std::optional<uint16_t> mhz;
  };
  const Case cases[] = {
      {usig_bw(0), 20}, {usig_bw(1), 40}, {usig_bw(2), 80},          {usig_bw(3), 160},
      {usig_bw(4), 320}, {usig_bw(5), 320}, {usig_bw(6), std::nullopt}, {3u << 15, std::nullopt},  // not known
  };
  for (const auto& c : cases) {
    const EhtFields f{.usig_common = c.common, .users = {}};
    for (const Bytes& b : {eht_as_tlvs(f), eht_as_presence_bits(f)}) {
      auto h = RadiotapHeader::decode(b);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->rate, 108);
      EXPECT_EQ(h->eht_bandwidth_mhz, c.mhz) << std::hex << c.common << " " << std::dec << b.size();
    }
  }
}

TEST(Radiotap, ReadsEhtGuardIntervalAndFirstKnownUser) {
  struct Case {
    EhtFields f;
    std::optional<uint8_t> gi, mcs, nss;
  };
  const Case cases[] = {
      {{.known = eht_gi_known, .data0 = 1u << 7, .users = {user(13, 2)}}, 1, 13, 2},
      {{.known = eht_gi_known, .data0 = 2u << 7, .users = {user(7, 1)}}, 2, 7, 1},
      {{.known = 0, .data0 = 2u << 7, .users = {user(7, 1)}}, std::nullopt, 7, 1},  // GI not known
      // A user whose MCS is not known is passed over for the next one.
      {{.known = eht_gi_known, .users = {0x10u | 9u << 20 | 1u << 24, user(11, 4)}}, 0, 11, 4},
      {{.known = eht_gi_known, .users = {}}, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const Bytes& b : {eht_as_tlvs(c.f), eht_as_presence_bits(c.f)}) {
      auto h = RadiotapHeader::decode(b);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->eht_gi, c.gi) << b.size();
      EXPECT_EQ(h->eht_mcs, c.mcs) << b.size();
      EXPECT_EQ(h->eht_nss, c.nss) << b.size();
    }
  }
}

TEST(Radiotap, EhtDataRates) {
  struct Case {
    unsigned mcs, nss, mhz, gi;
    double mbps;  // 0: no rate
  };
  const Case cases[] = {
      {13, 2, 320, 0, 5764.7}, {11, 1, 20, 0, 143.4}, {0, 1, 20, 0, 8.6},   {9, 2, 80, 0, 960.8},
      {11, 1, 160, 1, 1134.3}, {7, 1, 20, 2, 73.1},   {12, 1, 40, 0, 309.7}, {13, 16, 320, 0, 46117.6},
      {14, 1, 20, 0, 0},       {0, 0, 20, 0, 0},      {0, 1, 60, 0, 0},      {0, 1, 20, 3, 0},
  };
  for (const auto& c : cases) {
    auto r = eht_data_rate_mbps(c.mcs, c.nss, c.mhz, c.gi);
    if (c.mbps == 0) {
      EXPECT_FALSE(r) << c.mcs << "/" << c.nss << "/" << c.mhz << "/" << c.gi;
    } else {
      ASSERT_TRUE(r) << c.mcs;
      EXPECT_NEAR(*r, c.mbps, 0.05) << c.mcs << "/" << c.nss << "/" << c.mhz << "/" << c.gi;
    }
  }
  const EhtFields f{.usig_common = usig_bw(4), .known = eht_gi_known, .users = {user(13, 2)}};
  auto h = RadiotapHeader::decode(eht_as_tlvs(f));
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->eht_rate_mbps());
  EXPECT_NEAR(*h->eht_rate_mbps(), 5764.7, 0.05);
}

TEST(Radiotap, FindsTlvsAfterPerAntennaPresenceWords) {
  // Word 0: TSFT, Flags, Channel, signal, RX flags, TLVs, radiotap namespace
  // next, ext; words 1 and 2 (namespace restarted at bit 0): signal, antenna.
  Bytes b{0, 0, 0, 0};
  put_le32(b, 0xB000402B);
  put_le32(b, 0xA0000820);
  put_le32(b, 0x00000820);
  b.resize(24);                                      // TSFT
  b.push_back(0);                                    // Flags
  b.push_back(0);                                    // pad
  put_le16(b, 5955);                                 // Channel
  put_le16(b, 0x0100);
  b.push_back(0xc8);                                 // signal -56
  b.push_back(0);                                    // pad
  put_le16(b, 0);                                    // RX flags
  for (uint8_t v : {0xc6, 0, 0xca, 1}) b.push_back(v);  // signal, antenna x2
  b.resize(40);
  put_le16(b, 34);
  put_le16(b, 44);
  put_eht(b, {.known = eht_gi_known, .data0 = 0, .users = {user(12, 3)}});
  put_le16(b, 33);
  put_le16(b, 12);
  put_le32(b, usig_bw(3));
  put_le32(b, 0);
  put_le32(b, 0);
  set_length(b);
  auto h = RadiotapHeader::decode(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel_frequency, 5955);
  EXPECT_EQ(h->antenna_signal_dbm, -56);
  EXPECT_EQ(h->eht_bandwidth_mhz, 160);
  EXPECT_EQ(h->eht_mcs, 12);
  EXPECT_EQ(h->eht_nss, 3);
  ASSERT_TRUE(h->eht_rate_mbps());
  EXPECT_NEAR(*h->eht_rate_mbps(), 3891.2, 0.05);
}

TEST(Radiotap, EhtFieldsCutShortAreAbsent) {
  const EhtFields f{.usig_common = usig_bw(2), .known = eht_gi_known, .users = {user(9, 2)}};
  for (const Bytes& whole : {eht_as_tlvs(f), eht_as_presence_bits(f)}) {
    // The header length cuts into the EHT field, then into U-SIG.
    for (size_t cut : {whole.size() - 4 - 40 + 8, size_t{20}}) {
      Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      set_length(b);
      auto h = RadiotapHeader::decode(b);
      ASSERT_TRUE(h) << cut;
      EXPECT_EQ(h->rate, 108);
      EXPECT_FALSE(h->eht_mcs) << cut;
      EXPECT_FALSE(h->eht_rate_mbps()) << cut;
      if (cut == 20) {
        EXPECT_FALSE(h->eht_bandwidth_mhz);
      }
    }
  }
  // A TLV whose length runs past the header.
  Bytes b = eht_as_tlvs(f);
  b[30] = 0xff;
  auto h = RadiotapHeader::decode(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->eht_bandwidth_mhz, 80);
  EXPECT_FALSE(h->eht_mcs);
}

TEST(Prism, ReadsChannelRssiRateAndFrame) {
  Bytes frame = prism(Bytes{0x80, 0, 1, 2}, 11, 40, 108);
  auto h = PrismHeader::decode(frame);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 11u);
  EXPECT_EQ(h->rssi, 40u);
  EXPECT_EQ(h->rate, 108u);
  EXPECT_EQ(h->frame.size(), 4u);
  frame.resize(100);
  EXPECT_FALSE(PrismHeader::decode(frame));
}

// PPI: 8-octet fixed header, then one 802.11-Common field (type 2, 20 octets).
Bytes ppi(const Bytes& frame, uint16_t rate, uint16_t frequency, int8_t signal, uint16_t flags = 0,
          uint32_t dlt = 105) {
  Bytes common(20, 0);
  common[8] = flags & 0xff;
  common[10] = rate & 0xff;
  common[11] = rate >> 8;
  common[12] = frequency & 0xff;
  common[13] = frequency >> 8;
  common[18] = static_cast<uint8_t>(signal);
  const uint16_t length = 8 + 4 + 20;
  Bytes h = {0, 0, static_cast<uint8_t>(length & 0xff), static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(dlt), static_cast<uint8_t>(dlt >> 8), 0, 0, 2, 0, 20, 0};
  return concat({h, common, frame});
}

TEST(Ppi, ReadsTheCommonFieldAndFindsTheFrame) {
  const Bytes bytes = ppi(Bytes{0x80, 0, 1, 2}, 12, 2437, -51, 0x0001);
  const auto h = PpiHeader::decode(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dlt, 105u);
  EXPECT_EQ(h->rate_500kbps, 12);
  EXPECT_EQ(h->frequency, 2437);
  EXPECT_EQ(h->signal_dbm, -51);
  EXPECT_TRUE(h->fcs_at_end);
  EXPECT_EQ(h->frame.size(), 4u);
}

TEST(Ppi, UnknownValuesAndDamagedHeaders) {
  const auto unknown = PpiHeader::decode(ppi(Bytes{0x80, 0}, 0, 0, -128));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->rate_500kbps);
  EXPECT_FALSE(unknown->frequency);
  EXPECT_FALSE(unknown->signal_dbm);

  Bytes field_past_header = ppi(Bytes{0x80, 0}, 12, 2437, -51);
  field_past_header[10] = 40;  // the field claims more than the header holds: not read
  const auto partial = PpiHeader::decode(field_past_header);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->frequency);

  const Bytes good = ppi(Bytes{0x80, 0}, 12, 2437, -51);
  for (size_t cut = 0; cut < 32; ++cut) EXPECT_FALSE(PpiHeader::decode(Bytes(good.begin(), good.begin() + cut))) << cut;
  Bytes bad_version = good;
  bad_version[0] = 1;
  EXPECT_FALSE(PpiHeader::decode(bad_version));
}

// AVS version 2, 64 octets, big-endian.
Bytes avs(const Bytes& frame, uint32_t channel, uint32_t rate, uint32_t ssi_type, int32_t signal) {
  Bytes h(64, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put(0, 0x80211002);
  put(4, 64);
  put(28, channel);
  put(32, rate);
  put(44, ssi_type);
  put(48, static_cast<uint32_t>(signal));
  return concat({h, frame});
}

TEST(Avs, ReadsChannelRateAndSignal) {
  const auto h = AvsHeader::decode(avs(Bytes{0x80, 0, 1}, 11, 20, 1, -60));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 11u);
  EXPECT_EQ(h->rate_100kbps, 20u);
  EXPECT_EQ(h->signal, -60);
  EXPECT_TRUE(h->signal_is_dbm);
  EXPECT_EQ(h->frame.size(), 3u);

  const auto raw = AvsHeader::decode(avs(Bytes{0x80, 0}, 11, 20, 2, 40));
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->signal_is_dbm);

  const Bytes good = avs(Bytes{}, 1, 10, 1, -50);
  for (size_t cut = 0; cut < 64; ++cut) EXPECT_FALSE(AvsHeader::decode(Bytes(good.begin(), good.begin() + cut))) << cut;
  Bytes bad_version = good;
  bad_version[3] = 0x07;
  EXPECT_FALSE(AvsHeader::decode(bad_version));
}

struct AddressCase {
  const char* name;
  Bytes frame;
  bool addr2, addr3, addr4;
  size_t header_length;
};

Dot11Header data_header(uint8_t flags, uint8_t subtype = 0) {
  Dot11Header h;
  h.type = 2;
  h.subtype = subtype;
  h.flags = flags;
  h.addr1 = mac("00:00:00:00:00:01");
  h.addr2 = mac("00:00:00:00:00:02");
  h.addr3 = mac("00:00:00:00:00:03");
  if ((flags & 3) == 3) h.addr4 = mac("00:00:00:00:00:04");
  if (subtype & 8) h.qos = 0x0005;
  return h;
}

TEST(Dot11, AddressFieldsFollowTheFrameType) {
  const AddressCase cases[] = {
      {"beacon", beacon(mac("00:11:22:33:44:55"), "x"), true, true, false, 24},
      {"cts", control_frame(12, mac("00:00:00:00:00:01")), false, false, false, 10},
      {"rts", control_frame(11, mac("00:00:00:00:00:01"), mac("00:00:00:00:00:02")), true, false, false, 16},
      {"ps_poll", control_frame(10, mac("00:00:00:00:00:01"), mac("00:00:00:00:00:02")), true, false, false, 16},
      {"data", dot11_frame(data_header(0x01)), true, true, false, 24},
      {"wds_qos", dot11_frame(data_header(0x03, 8)), true, true, true, 32},
  };
  for (const auto& c : cases) {
    Dot11Frame f(c.frame, false);
    ASSERT_TRUE(f.valid()) << c.name;
    EXPECT_TRUE(f.addr1()) << c.name;
    EXPECT_EQ(f.addr2().has_value(), c.addr2) << c.name;
    EXPECT_EQ(f.addr3().has_value(), c.addr3) << c.name;
    EXPECT_EQ(f.addr4().has_value(), c.addr4) << c.name;
    EXPECT_EQ(f.header_length(), c.header_length) << c.name;
  }
}

TEST(Dot11, BssidByDistributionSystemBits) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "00:00:00:00:00:03"}, {0x02, "00:00:00:00:00:02"},
      {0x01, "00:00:00:00:00:01"}, {0x03, "00:00:00:00:00:01"}};
  for (auto [flags, expected] : cases) {
    Bytes bytes = dot11_frame(data_header(flags));
    EXPECT_EQ(Dot11Frame(bytes, false).bssid()->to_string(), expected) << int(flags);
  }
}

TEST(Dot11, TruncatedHeaderGivesAbsentAddressesAndNoBody) {
  Bytes bytes = dot11_frame(data_header(0x00));
  bytes.resize(14);
  Dot11Frame f(bytes, false);
  EXPECT_TRUE(f.addr1());
  EXPECT_FALSE(f.addr2());
  EXPECT_FALSE(f.addr3());
  EXPECT_FALSE(f.sequence_control());
  EXPECT_FALSE(f.header_complete());
  EXPECT_TRUE(f.body().empty());
  EXPECT_FALSE(Dot11Frame(Bytes{0x80}, false).valid());
}

TEST(Dot11, FcsIsExcludedFromTheBody) {
  Bytes frame = with_fcs(beacon(mac("00:11:22:33:44:55"), "x"));
  Dot11Frame f(frame, true);
  EXPECT_EQ(f.body().size(), frame.size() - 24 - 4);
  EXPECT_TRUE(fcs_matches(frame));
  EXPECT_FALSE(fcs_matches(with_fcs(beacon(mac("00:11:22:33:44:55"), "x"), true)));
  EXPECT_FALSE(fcs_matches(Bytes{1, 2, 3}));
}

// The CRC-32 of the FCS against the standard check values, so that a change
// of implementation cannot pass by agreeing with itself.
TEST(Dot11, FcsCrcMatchesTheStandardCheckValues) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(crc32(bytes), expected);
    Bytes with_crc = bytes;
    for (int i = 0; i < 4; ++i) with_crc.push_back(uint8_t(expected >> (8 * i)));
    EXPECT_TRUE(fcs_matches(with_crc));
  }
}

TEST(Dot11, ExtractSequenceNumber) {
  const std::pair<uint32_t, uint16_t> cases[] = {{0x123, 0x12}, {0xffff, 4095}, {15, 0}, {16, 1}};
  for (auto [sc, sn] : cases) EXPECT_EQ(extractSN(sc), sn) << sc;
}

TEST(IpStack, UdpOnlyForUnfragmentedProtocol17) {
  auto udp_of = [](const Bytes& eth) -> std::optional<UdpDatagram> {
    auto ip = EthernetFrame::decode(eth).ipv4();
    return ip ? ipv4_udp(*ip) : std::nullopt;
  };
  auto ok = udp_of(ethernet(ipv4_udp(Bytes{1, 2, 3}, 5000, 1234)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->destination_port, 5000);
  EXPECT_EQ(ok->source_port, 1234);
  EXPECT_EQ(ok->payload.size(), 3u);
  EXPECT_FALSE(udp_of(ethernet(ipv4_udp(Bytes{1}, 5000, 1, 6))));       // TCP
  EXPECT_FALSE(udp_of(ethernet(ipv4_udp(Bytes{1}, 5000, 1, 17, 185))));  // later fragment
  EXPECT_FALSE(udp_of(ethernet(ipv4_udp(Bytes{1}, 5000), 0x86dd)));      // not IPv4
  EXPECT_FALSE(udp_of(arp_frame()));
}

TEST(IpStack, EthernetPaddingIsNotPayload) {
  Bytes eth = ethernet(ipv4_udp(Bytes{7}, 5000));
  eth.resize(60, 0);
  auto ip = EthernetFrame::decode(eth).ipv4();
  ASSERT_TRUE(ip);
  EXPECT_EQ(ipv4_udp(*ip)->payload.size(), 1u);
}

}  // namespace
