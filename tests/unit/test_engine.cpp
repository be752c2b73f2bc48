// The engine's frame loop: processing steps per encapsulation, counters,
// frame context, the duplicate filter and the channel table.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/capture_builder.h"
#include "test_environment.h"
#include "vocabulary/constants.h"
#include "engine/wireless_companion.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_ethernet = 1, linktype_dot11 = 105, linktype_prism = 119, linktype_radiotap = 127;

const MacAddress ap = mac("00:11:22:33:44:50");
const MacAddress sta = mac("a4:5e:60:01:02:03");

// Runs the engine on frames written to a pcap; log lines are collected.
struct EngineRun {
  TempDir dir;
  std::vector<std::string> log;
  std::unique_ptr<WirelessCompanion> engine;

  EngineRun(uint32_t link_type, const std::vector<Bytes>& frames, const std::string& name = "capture.pcap") {
    write_pcap(dir / name, link_type, frames);
    run((dir / name).string());
  }
  explicit EngineRun(const std::string& path) { run(path); }

  void run(const std::string& path) {
    auto previous = Logger::set_sink([this](auto, auto line) { log.emplace_back(line); });
    engine = std::make_unique<WirelessCompanion>(path, Options{});
    Logger::set_sink(previous);
  }
  WirelessCompanion* operator->() { return engine.get(); }
};

Bytes ack() { return control_frame(13, ap); }

TEST(EngineLoop, CountsFramesAndFcsErrors) {
  std::vector<Bytes> frames;
  for (int i = 0; i < 100; ++i)
    frames.push_back(radiotap(with_fcs(beacon(ap, "lab", uint16_t(i)), i % 40 == 7), {.frequency = 2437}, true));
  EngineRun run(linktype_radiotap, frames);
  EXPECT_FALSE(run->critical_error);
  EXPECT_EQ(run->context().frame.number, 100u);
  EXPECT_EQ(run->context().stat(RecordContext::fcs_errors_stat), 3u);
  EXPECT_EQ(run->get_file_type(), "Radio Tap");
}

TEST(EngineLoop, LogsCheckingEstimateParsingAndPostprocessingInOrder) {
  EngineRun run(linktype_radiotap, {radiotap(beacon(ap, "lab"))});
  const std::vector<std::string> expected = {"INFO - Checking file type...",
                                             "INFO - Estimated processing time:Less than a minute",
                                             "INFO - Parsing file...", "INFO - Postprocessing..."};
  EXPECT_EQ(run.log, expected);
}

TEST(EngineLoop, ExtensionFramesAreNotParsedAndAcksAreIgnored) {
  EngineRun run(linktype_dot11, {Bytes{0x0c, 0x00, 1, 2, 3, 4}, ack(), ack()});
  EXPECT_EQ(run->context().stat(RecordContext::non_parsed_frames_stat), 1u);
  EXPECT_EQ(run->context().stat(RecordContext::invalid_frames_stat), 0u);
  EXPECT_EQ(run->context().frame.number, 3u);
}

TEST(EngineLoop, FrameContextFromManagementAndDataFramesOnly) {
  Bytes auth = auth_frame(ap, sta, ap, 0x123, 0x08);
  EngineRun run(linktype_dot11, {auth, control_frame(11, sta, mac("00:00:00:00:00:09"))});
  EXPECT_EQ(run->context().frame.bssid, ap);  // the RTS kept the context
  EXPECT_TRUE(run->context().frame.retry);
  EXPECT_EQ(run->context().frame.seq, 0x123);
}

TEST(EngineLoop, TruncatedManagementHeaderIsInvalid) {
  Bytes auth = auth_frame(ap, sta, ap, 1);
  auth.resize(20);
  EngineRun run(linktype_dot11, {auth});
  ASSERT_EQ(run->context().invalid_frames().kept(), 1u);
  EXPECT_EQ(run->context().invalid_frames().frame(0), 1u);
  EXPECT_EQ(run->context().invalid_frames().reason(0).rfind("Missing field ", 0), 0u);
}

TEST(EngineLoop, UnknownTypeIsACriticalError) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "hello\n";
  EngineRun run((dir / "notes.txt").string());
  EXPECT_TRUE(run->critical_error);
  EXPECT_EQ(run->context().exceptions.size(), 1u);
  ASSERT_EQ(run.log.size(), 2u);
  EXPECT_EQ(run.log[1],
            "ERROR - *** Unknown File type, it should be 802.11 native, Radiotap, Omnipeek, Prism, or "
            "PeekRemote(AP sniffer).");
}

TEST(EngineLoop, EmptyCaptureHasNoType) {
  EngineRun run(linktype_radiotap, {});
  EXPECT_TRUE(run->critical_error);
  EXPECT_FALSE(run->type);
  ASSERT_EQ(run.log.size(), 4u);
  EXPECT_EQ(run.log[2], "INFO - Parsing file...");
  EXPECT_EQ(run.log[3], "ERROR - *** Unknown File type, can't continue");
}

TEST(EngineLoop, DamagedTailKeepsTheFramesBeforeIt) {
  TempDir dir;
  write_pcap(dir / "cut.pcap", linktype_dot11, {beacon(ap, "a"), beacon(ap, "b"), beacon(ap, "c")});
  std::filesystem::resize_file(dir / "cut.pcap", std::filesystem::file_size(dir / "cut.pcap") - 10);
  EngineRun run((dir / "cut.pcap").string());
  EXPECT_FALSE(run->critical_error);
  EXPECT_EQ(run->context().frame.number, 2u);
  ASSERT_EQ(run->context().exceptions.size(), 1u);
  EXPECT_EQ(run->context().exceptions[0].frame, 2u);
  EXPECT_NE(run->context().exceptions[0].text.find("damaged"), std::string::npos);
}

TEST(SnifferAp, NonPeekRemoteTrafficIsNotParsed) {
  Bytes peek = ethernet(ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab")), -40, 108, 36), 5000));
  EngineRun run(linktype_ethernet, {peek, arp_frame(), ethernet(ipv4_udp(Bytes(30, 1), 5001)),
                              ethernet(ipv4_udp(Bytes(30, 1), 7000, 5000))});
  EXPECT_EQ(run->type, file_type_snifferap);
  EXPECT_EQ(run->context().stat(RecordContext::non_parsed_frames_stat), 3u);
}

TEST(SnifferAp, FcsAndMissingPayload) {
  Bytes good = ethernet(ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab")), -40, 108, 36), 5000));
  Bytes bad = ethernet(ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab"), true), -40, 108, 36), 5000));
  Bytes zero_fcs = beacon(ap, "lab");
  zero_fcs.insert(zero_fcs.end(), 4, 0);
  Bytes unchecked = ethernet(ipv4_udp(peekremote_legacy(zero_fcs, -40, 108, 36), 5000));
  Bytes empty = ethernet(ipv4_udp(Bytes(10, 0), 5000));
  EngineRun run(linktype_ethernet, {good, bad, unchecked, empty});
  EXPECT_EQ(run->context().stat(RecordContext::fcs_errors_stat), 1u);
  ASSERT_EQ(run->context().invalid_frames().kept(), 1u);
  EXPECT_EQ(run->context().invalid_frames().reason(0), "Airopeek missing payload");
}

TEST(Capwap, FrameWithoutPeekRemoteIsStillAnalysed) {
  Bytes peek_inner = ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab")), -40, 108, 36), 5000);
  Bytes with_peek = ethernet(ipv4_udp(capwap_tunnel(peek_inner, ap, sta), 5247));
  Bytes without = ethernet(ipv4_udp(capwap_tunnel(ipv4_udp(Bytes(20, 0), 9999), ap, sta), 5247));
  EngineRun run(linktype_ethernet, {with_peek, without});
  EXPECT_EQ(run->type, file_type_capwap_peekremote);
  ASSERT_EQ(run->context().invalid_frames().kept(), 1u);
  EXPECT_EQ(run->context().invalid_frames().reason(0), "Empty radio header");
  EXPECT_EQ(run->context().frame.rssi, -40);  // kept from the frame before
  EXPECT_EQ(run->context().frame.frequency, 36);
  EXPECT_EQ(run->context().frame.bssid, sta);  // the tunnelled data frame (ToDS) was dispatched
}

TEST(Capwap, PeekRemoteHeaderWithoutFrameIsInvalid) {
  Bytes peek_inner = ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab")), -40, 108, 36), 5000);
  Bytes with_peek = ethernet(ipv4_udp(capwap_tunnel(peek_inner, ap, sta), 5247));
  Bytes header_only = ethernet(ipv4_udp(capwap_tunnel(ipv4_udp(peekremote_legacy({}, -60, 12, 6), 5000), ap, sta), 5247));
  EngineRun run(linktype_ethernet, {with_peek, header_only});
  ASSERT_EQ(run->context().invalid_frames().kept(), 1u);
  EXPECT_EQ(run->context().invalid_frames().reason(0), "Frame is missing field: 802.11 frame");
  EXPECT_EQ(run->context().frame.bssid, ap);  // the tunnel's own frame was not dispatched
}

struct MetadataCase {
  const char* name;
  uint32_t link_type;
  Bytes frame;
  std::optional<int> rssi;
  std::optional<double> rate;
  std::optional<int> frequency;
};

class RadioMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(RadioMetadata, PerEncapsulation) {
  const auto& c = GetParam();
  EngineRun run(c.link_type, {c.frame});
  EXPECT_EQ(run->context().frame.rssi, c.rssi);
  EXPECT_EQ(run->context().frame.data_rate, c.rate);
  EXPECT_EQ(run->context().frame.frequency, c.frequency);
}

Bytes peek_legacy_frame() {
  return ethernet(ipv4_udp(peekremote_legacy(with_fcs(beacon(ap, "lab")), -40, 108, 36), 5000));
}
Bytes peek_new_frame(uint32_t frequency) {
  return ethernet(ipv4_udp(peekremote_new(with_fcs(beacon(ap, "lab")), -52, 7, 36, frequency, 0x0114), 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Encapsulations, RadioMetadata,
    ::testing::Values(
        MetadataCase{"radiotap_rate_12", linktype_radiotap,
                     radiotap(beacon(ap, "x"), {.rate = 12, .frequency = 2437, .signal_dbm = -60}), -60, 6.0, 2437},
        MetadataCase{"radiotap_without_rate", linktype_radiotap, radiotap(beacon(ap, "x"), {.frequency = 5180}),
                     std::nullopt, std::nullopt, 5180},
        MetadataCase{"prism_rssi_40", linktype_prism, prism(beacon(ap, "x"), 6, 40, 11), -55, 5.5, 6},
        MetadataCase{"prism_rssi_0", linktype_prism, prism(beacon(ap, "x"), 6, 0, 0), 0, std::nullopt, 6},
        // A damaged rssi item too large for any signal level (once a signed overflow).
        MetadataCase{"prism_rssi_out_of_range", linktype_prism, prism(beacon(ap, "x"), 6, 0xfffffffcu, 2),
                     std::nullopt, 1.0, 6},
        MetadataCase{"peek_legacy", linktype_ethernet, peek_legacy_frame(), -40, 54.0, 36},
        MetadataCase{"peek_new_5180", linktype_ethernet, peek_new_frame(5180), -52, 135.0, 5180},
        MetadataCase{"peek_new_no_frequency", linktype_ethernet, peek_new_frame(0), -52, 135.0, 36},
        MetadataCase{"native", linktype_dot11, beacon(ap, "x"), std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The counters and bookkeeping the records feed, in a context built in memory.
class EngineState : public ::testing::Test {
 protected:
  RecordContext context;
};

TEST_F(EngineState, RetransmissionCheck) {
  RecordContext& e = context;
  const MacAddress peer = mac("00:11:22:33:44:55");
  struct Step {
    const char* what;
    uint16_t seq;
    uint8_t fragment;
    bool retry;
    uint8_t kind;
    bool retransmission;
  };
  const Step steps[] = {
      {"first frame of the link, with Retry", 7, 0, true, 11, false},
      {"same numbers with Retry", 7, 0, true, 11, true},
      {"same numbers, another kind", 7, 0, true, 12, false},
      {"another fragment", 7, 1, true, 12, false},
      {"same fragment with Retry", 7, 1, true, 12, true},
      {"same numbers without Retry: a copy", 7, 1, false, 12, false},
      {"a new number with Retry", 8, 0, true, 12, false},
  };
  uint64_t number = 0;
  for (const Step& step : steps) {
    e.frame.number = ++number;
    e.frame.seq = step.seq;
    e.frame.fragment = step.fragment;
    e.frame.retry = step.retry;
    EXPECT_EQ(e.retransmission(sta, peer, step.kind), step.retransmission) << step.what;
  }
  EXPECT_EQ(e.retransmitted_frames, 2u);
  EXPECT_EQ(e.duplicate_frames, 1u);
  // The other direction of the link is a link of its own.
  e.frame.seq = 8;
  e.frame.retry = true;
  EXPECT_FALSE(e.retransmission(peer, sta, 12));
}

// A busy site has tens of thousands of links: each keeps its own last frame
// while the table of links grows, and links differing in one octet of either
// end, or only in direction, stay apart.
TEST_F(EngineState, RetransmissionCheckKeepsEveryLinkApartAsLinksMultiply) {
  RecordContext& e = context;
  constexpr int stations = 5000;
  const auto station = [](int i) { return MacAddress{{0x00, 0x13, 0x02, 0x00, uint8_t(i >> 8), uint8_t(i)}}; };
  const MacAddress ap = mac("00:01:42:3c:00:00");
  const auto seq_of = [](int i, bool uplink) { return static_cast<uint16_t>((i * 7 + (uplink ? 3 : 0)) % 4096); };
  const auto send = [&](const MacAddress& tx, const MacAddress& rx, uint16_t seq, bool retry) {
    ++e.frame.number;
    e.frame.seq = seq;
    e.frame.fragment = 0;
    e.frame.retry = retry;
    return e.retransmission(tx, rx, 11);
  };
  for (int i = 0; i < stations; ++i) {
    ASSERT_FALSE(send(station(i), ap, seq_of(i, true), false)) << i;
    ASSERT_FALSE(send(ap, station(i), seq_of(i, false), false)) << i;
  }
  for (int i = 0; i < stations; ++i) {
    EXPECT_TRUE(send(station(i), ap, seq_of(i, true), true)) << "uplink " << i;
    EXPECT_TRUE(send(ap, station(i), seq_of(i, false), true)) << "downlink " << i;
    EXPECT_FALSE(send(ap, station(i), seq_of(i, true), true)) << "the other direction's number " << i;
  }
  EXPECT_EQ(e.retransmitted_frames, 2u * stations);
  EXPECT_EQ(e.duplicate_frames, 0u);
}

TEST_F(EngineState, ChannelListsKeepFirstSeenOrderWithoutRepeats) {
  RecordContext& e = context;
  const MacAddress b1 = mac("00:00:00:00:00:b1"), b2 = mac("00:00:00:00:00:b2");
  e.channel_add_bssid(b2, 5180);
  e.channel_add_bssid(b1, 5180);
  e.channel_add_bssid(b2, 5180);
  e.channel_add_client_probing(sta, 2437);
  e.channel_add_client_asssociated(sta, 2437);
  e.channel_add_client_asssociated(sta, 2437);
  ASSERT_EQ(e.channels.size(), 2u);
  const auto& ch = e.channels.at(5180);
  EXPECT_EQ(std::vector<MacAddress>(ch.bssids.begin(), ch.bssids.end()), (std::vector<MacAddress>{b2, b1}));
  EXPECT_EQ(e.channels.at(2437).client_associated.size(), 1u);
  EXPECT_EQ(e.channels.begin()->first, 5180);
}

TEST_F(EngineState, CountersAndNotes) {
  RecordContext& e = context;
  e.stats_invalid_frame_inc();
  e.stats_invalid_frame_inc("Beacon with BSSID null");
  e.stats_invalid_frame_inc();
  EXPECT_EQ(e.stat(RecordContext::invalid_frames_stat), 3u);
  EXPECT_EQ(e.invalid_frames().reason(0), "No information");
  EXPECT_EQ(e.invalid_frames().reason(2), "No information");
  EXPECT_EQ(e.invalid_frames().reason(1), "Beacon with BSSID null");
  try {
    throw std::out_of_range("index 9");
  } catch (...) {
    e.add_exception("_parse_auth");
  }
  ASSERT_EQ(e.exceptions.size(), 1u);
  EXPECT_NE(e.exceptions[0].text.find("std::out_of_range: index 9"), std::string::npos);
  EXPECT_NE(e.exceptions[0].text.find("_parse_auth"), std::string::npos);
  auto stats = e.stats();
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_EQ(stats[0].first, "Invalid Frames");
  EXPECT_EQ(stats[3].first, "FCS Errors");
}

}  // namespace

namespace {

TEST(CompressedCapture, GzipReadsLikeThePlainFile) {
  TempDir dir;
  std::vector<Bytes> frames;
  for (int i = 0; i < 50; ++i)
    frames.push_back(radiotap(with_fcs(beacon(ap, "lab", uint16_t(i)), i == 9), {.frequency = 5180}, true));
  write_pcap(dir / "capture.pcap", linktype_radiotap, frames);
  const std::string gz = (dir / "capture.pcap.gz").string();
  ASSERT_EQ(std::system(("gzip -c " + (dir / "capture.pcap").string() + " > " + gz).c_str()), 0);
  EngineRun plain((dir / "capture.pcap").string());
  EngineRun compressed(gz);
  EXPECT_FALSE(compressed->critical_error);
  EXPECT_EQ(compressed->type, file_type_radiotap);
  EXPECT_EQ(compressed->context().frame.number, plain->context().frame.number);
  EXPECT_EQ(compressed->context().stat(RecordContext::fcs_errors_stat), 1u);
  EXPECT_EQ(compressed->context().frame.time, plain->context().frame.time);
}

TEST(OmnipeekCapture, RealSlicedCaptureReadsEveryRecord) {
  auto path = shared_capture("wltrace/trace.pkt");
  TARNWICK_REQUIRE_SHARED(path);
  EngineRun run(path.string());
  EXPECT_FALSE(run->critical_error);
  EXPECT_EQ(run->type, file_type_omnipeek);
  EXPECT_EQ(run->get_file_type(), "Omnipeek/Savious");
  EXPECT_EQ(run->context().frame.number, 10u);
  // The ACKs carry an all-zero FCS that tshark reports as bad; OmniPeek's own
  // FCS-error flag is clear on every record, and that flag is what counts.
  EXPECT_EQ(run->context().stat(RecordContext::fcs_errors_stat), 0u);
  EXPECT_EQ(run->context().frame.frequency, 5825);
}

}  // namespace
