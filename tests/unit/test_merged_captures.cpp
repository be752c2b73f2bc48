// Several captures read as one: the clock offset from frames heard twice
// (outliers dropped, chained through captures that overlap), its drift when
// the oscillators differ, and the merge of
// crafted radiotap captures (order by aligned time, a frame heard by two
// adapters handed out once with the best signal, a retransmission or a frame
// one adapter heard twice kept).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture/clock_alignment.h"
#include "capture/heard_frame.h"
#include "capture/merged_captures.h"
#include "fixtures/capture_builder.h"
#include "counting_allocator.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_radiotap_file = 127;
constexpr uint8_t retry_flag = 0x08;

struct OffsetCase {
  const char* name;
  std::vector<double> differences;
  bool measured;
  double seconds;
  uint64_t kept;
};

class OffsetFromDifferences : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetFromDifferences, MedianOfTheDifferencesKept) {
  const auto& c = GetParam();
  const auto offset = offset_from_differences(c.differences);
  EXPECT_EQ(offset.measured, c.measured);
  EXPECT_NEAR(offset.seconds, c.seconds, 1e-9);
  EXPECT_EQ(offset.common_frames, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetFromDifferences,
    ::testing::Values(
        OffsetCase{"none_in_common", {}, false, 0, 0},
        OffsetCase{"exact", {2.5, 2.5, 2.5}, true, 2.5, 3},
        // A beacon matched to the wrong copy (another AP's with equal octets)
        // lies seconds away: dropped, it moves nothing.
        OffsetCase{"outliers_dropped", {2.5001, 2.5002, 2.5003, 9.0, -4.0}, true, 2.5002, 3},
        OffsetCase{"even_count_takes_the_middle_pair", {-1.0, -1.002, -1.004, -1.006}, true, -1.003, 4},
        // Jitter within the floor of 1 ms is kept even when the spread of the
        // rest is far smaller.
        OffsetCase{"jitter_within_floor_kept", {0.5, 0.5, 0.5, 0.5009}, true, 0.5, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OffsetFromDifferences, SpreadIsTheDeviationOfTheKept) {
  const auto offset = offset_from_differences({1.000, 1.002, 1.000, 1.002});
  EXPECT_NEAR(offset.spread_ms, 1.0, 1e-6);
}

HeardTimes times(std::initializer_list<std::pair<uint64_t, double>> entries) {
  HeardTimes heard;
  for (const auto& [hash, time] : entries) heard.emplace(hash, time);
  return heard;
}

TEST(AlignClocks, ChainsThroughACaptureThatOverlapsBoth) {
  // Capture 2 shares frames only with capture 1, which shares with 0; 3 with nobody.
  const std::vector<HeardTimes> heard{
      times({{1, 100.0}, {2, 100.1}}),
      times({{1, 102.5}, {2, 102.6}, {7, 103.0}, {8, 103.1}}),
      times({{7, 102.0}, {8, 102.1}}),
      times({{42, 50.0}}),
  };
  const auto offsets = align_clocks(heard);
  ASSERT_EQ(offsets.size(), 4u);
  EXPECT_NEAR(offsets[1].seconds, 2.5, 1e-9);
  EXPECT_TRUE(offsets[2].measured);
  EXPECT_NEAR(offsets[2].seconds, 1.5, 1e-9);
  EXPECT_FALSE(offsets[3].measured);
  EXPECT_EQ(offsets[3].seconds, 0);
}

// ---- drift: the offset as a line over the capture --------------------------

struct DriftCase {
  const char* name;
  double offset_s;      // at the first common frame
  double drift_ppm;     // the capture's clock against the first's
  double span_s;        // the common frames' span, one every 0.1 s
  double jitter_ms;     // each time stamp off by up to this much, either way
  size_t outliers;      // differences seconds off (a beacon matched to another's copy)
  double want_drift_ppm;
  double drift_tolerance_ppm;
  double offset_tolerance_ms;
};

class ClockDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ClockDrift, RecoveredFromTheCommonFrames) {
  const auto& c = GetParam();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-c.jitter_ms / 1000, c.jitter_ms / 1000);
  std::vector<CommonFrame> common;
  const double start = 1000;
  for (double t = 0; t <= c.span_s; t += 0.1) {
    const double difference = c.offset_s + c.drift_ppm * 1e-6 * t + jitter(random);
    common.push_back({start + t + difference, difference});
  }
  for (size_t i = 0; i < c.outliers; ++i) common[i * 7 % common.size()].difference += i % 2 ? 3.0 : -4.5;
  const auto clock = clock_from_common_frames(common);
  ASSERT_TRUE(clock.measured);
  EXPECT_NEAR(clock.drift_ppm, c.want_drift_ppm, c.drift_tolerance_ppm);
  EXPECT_EQ(clock.common_frames, common.size() - c.outliers);
  // The line holds over the whole span, not just at its anchor.
  for (const auto& frame : {common[c.outliers * 7 + 1], common[common.size() / 2], common.back()}) {
    EXPECT_NEAR(clock.seconds_at(frame.time), frame.difference, c.offset_tolerance_ms / 1000 + c.jitter_ms / 1000)
        << frame.time;
  }
  EXPECT_LT(clock.spread_ms, c.jitter_ms + c.offset_tolerance_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockDrift,
    ::testing::Values(
        // Two oscillators 40 millionths apart over a minute: 2.4 ms by its end.
        DriftCase{"40_ppm_over_a_minute", 2.5, 40, 60, 0, 0, 40, 0.1, 0.002},
        DriftCase{"slower_clock_over_ten_minutes", -1.25, -25, 600, 0, 0, -25, 0.01, 0.002},
        // USB adapters time-stamp on the host: a millisecond either way.
        DriftCase{"40_ppm_under_usb_jitter", 0.75, 40, 600, 1, 0, 40, 1, 0.2},
        DriftCase{"40_ppm_despite_wrong_matches", 2.5, 40, 300, 0.2, 20, 40, 0.5, 0.1},
        // One oscillator split in two files: no drift at all, the offset exact.
        DriftCase{"same_clock_shifted", 2.5, 0, 600, 0, 0, 0, 0, 0.0005},
        // Ten seconds cannot tell a drift from jitter: the offset alone.
        DriftCase{"too_short_to_show_a_drift", 2.5, 40, 10, 0, 0, 0, 0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// Frame k goes out at k/10 s on the first capture's clock; capture c stamps
// it offset + drift·t later.
HeardTimes heard_with(double offset_s, double drift_ppm, uint64_t first, uint64_t last) {
  HeardTimes heard;
  for (uint64_t k = first; k <= last; ++k) {
    const double t = 100 + k * 0.1;
    heard.emplace(k, t + offset_s + drift_ppm * 1e-6 * (t - 100));
  }
  return heard;
}

TEST(AlignClocks, DriftsComposeThroughAChain) {
  // Capture 2 shares frames only with capture 1: its clock is found through
  // 1's, drift included.
  const std::vector<HeardTimes> heard{heard_with(0, 0, 0, 3000), heard_with(2.5, 40, 0, 6000),
                                      heard_with(-1.0, -30, 3500, 6000)};
  const auto offsets = align_clocks(heard);
  ASSERT_TRUE(offsets[2].measured);
  EXPECT_NEAR(offsets[1].drift_ppm, 40, 0.1);
  EXPECT_NEAR(offsets[2].drift_ppm, -30, 0.1);
  for (uint64_t k : {3500, 4500, 6000}) {
    EXPECT_NEAR(offsets[2].aligned(heard[2].at(k)), 100 + k * 0.1, 5e-6) << k;
  }
}

// ---- the merge over crafted captures ---------------------------------------

const MacAddress ap = mac("02:00:00:00:00:01");
const MacAddress station = mac("02:00:00:00:00:99");

Bytes data_frame(uint16_t sequence, uint8_t flags = 0) {
  Dot11Header h;
  h.type = 2;
  h.flags = static_cast<uint8_t>(0x01 | flags);  // to DS
  h.addr1 = ap;
  h.addr2 = station;
  h.addr3 = ap;
  h.sequence = sequence;
  return dot11_frame(h, Bytes{0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00, 1, 2, 3});
}

Bytes on_air(const Bytes& frame, int8_t signal, uint16_t frequency = 2437) {
  return radiotap(with_fcs(frame), RadioInfo{.rate = 12, .frequency = frequency, .signal_dbm = signal}, true);
}

struct Handed {
  double time;
  size_t source;
  std::optional<int> signal;
  uint64_t hash;
};

ClockOffset shifted(double seconds) { return ClockOffset{seconds, 0, 1, true}; }

TEST(MergedCaptures, InterleavesByAlignedTimeAndHandsOutATwiceHeardFrameOnceWithTheBestSignal) {
  TempDir dir;
  // Capture b's clock runs 2.5 s ahead; both heard sequence 2.
  write_pcap(dir / "a.pcap", linktype_radiotap_file,
             std::vector<PcapRecord>{{10.000, on_air(data_frame(1), -70)}, {10.100, on_air(data_frame(2), -80)},
                                     {10.300, on_air(data_frame(4), -70)}});
  write_pcap(dir / "b.pcap", linktype_radiotap_file,
             std::vector<PcapRecord>{{12.550, on_air(data_frame(10), -60)}, {12.6002, on_air(data_frame(2), -50)},
                                     {12.700, on_air(data_frame(3), -60)}});
  MergedCaptures merged({(dir / "a.pcap").string(), (dir / "b.pcap").string()}, {shifted(0), shifted(2.5)});
  std::vector<Handed> out;
  MergedFrame frame;
  while (merged.next(frame)) {
    const auto heard = identify_heard_frame(frame.frame.link_type, frame.frame.bytes, false);
    out.push_back({frame.frame.time, frame.source, heard.signal_dbm, heard.hash});
  }
  ASSERT_EQ(out.size(), 5u);
  const double times[] = {10.000, 10.050, 10.100, 10.200, 10.300};
  const size_t sources[] = {0, 1, 1, 1, 0};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].time, times[i], 1e-6) << i;
    EXPECT_EQ(out[i].source, sources[i]) << i;
  }
  // Sequence 2: b's copy (-50 dBm) at a's earlier time.
  EXPECT_EQ(out[2].signal, -50);
  EXPECT_EQ(merged.duplicates(), 1u);
  EXPECT_EQ(merged.sources()[0].frames, 3u);
  EXPECT_EQ(merged.sources()[0].frames_only_here, 2u);
  EXPECT_EQ(merged.sources()[1].frames, 3u);
  EXPECT_EQ(merged.sources()[1].frames_only_here, 2u);
  EXPECT_EQ(merged.sources()[1].frequencies, (std::set<int>{2437}));
}

struct KeptCase {
  const char* name;
  std::vector<PcapRecord> a;
  std::vector<PcapRecord> b;
  size_t handed_out;
};

class MergedCapturesKeeps : public ::testing::TestWithParam<KeptCase> {};

TEST_P(MergedCapturesKeeps, FramesThatAreNotOneTransmission) {
  const auto& c = GetParam();
  TempDir dir;
  write_pcap(dir / "a.pcap", linktype_radiotap_file, c.a);
  write_pcap(dir / "b.pcap", linktype_radiotap_file, c.b);
  MergedCaptures merged({(dir / "a.pcap").string(), (dir / "b.pcap").string()}, {shifted(0), shifted(0)});
  size_t count = 0;
  MergedFrame frame;
  while (merged.next(frame)) ++count;
  EXPECT_EQ(count, c.handed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergedCapturesKeeps,
    ::testing::Values(
        // The retransmission carries the Retry bit: other octets, another frame.
        KeptCase{"retransmission_heard_by_the_other",
                 {{1.0, on_air(data_frame(5), -60)}},
                 {{1.0004, on_air(data_frame(5, retry_flag), -60)}},
                 2},
        // The same adapter writing one frame twice is not two adapters.
        KeptCase{"twice_in_one_capture", {{1.0, on_air(data_frame(5), -60)}, {1.0001, on_air(data_frame(5), -60)}}, {}, 2},
        // Equal octets far apart in aligned time: sequence numbers wrapped.
        KeptCase{"equal_octets_seconds_apart", {{1.0, on_air(data_frame(5), -60)}}, {{3.0, on_air(data_frame(5), -60)}}, 2},
        // An ACK to one station is the same octets every time: only copies
        // very close in time are one frame.
        KeptCase{"acks_apart",
                 {{1.0, on_air(control_frame(13, station), -60)}},
                 {{1.005, on_air(control_frame(13, station), -60)}},
                 2},
        KeptCase{"ack_heard_twice",
                 {{1.0, on_air(control_frame(13, station), -60)}, {1.002, on_air(control_frame(13, station), -60)}},
                 {{1.00001, on_air(control_frame(13, station), -60)}, {1.00201, on_air(control_frame(13, station), -60)}},
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten minutes of one AP's beacons heard by two adapters whose clocks drift
// 40 millionths apart: 24 ms by the end, past the window in which two copies
// are one frame, so without the drift the last minutes would count twice.
TEST(MergedCaptures, DriftingClocksFoundOverTheWholeCaptureAndEveryCopyMatched) {
  std::vector<PcapRecord> a, b;
  for (uint32_t k = 0; k < 12000; ++k) {
    const double t = 100 + k * 0.05;
    const Bytes unique{0xdd, 4, static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 0, 0};
    const Bytes frame = beacon(ap, "site", static_cast<uint16_t>(k % 4096), unique);
    a.push_back({t, on_air(frame, -60)});
    b.push_back({t + 2.5 + 40e-6 * (t - 100), on_air(frame, -55)});
  }
  TempDir dir;
  write_pcap(dir / "a.pcap", linktype_radiotap_file, a);
  write_pcap(dir / "b.pcap", linktype_radiotap_file, b);
  const std::vector<std::string> files{(dir / "a.pcap").string(), (dir / "b.pcap").string()};
  const auto offsets = align_clocks(sample_heard_times(files));
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_NEAR(offsets[1].drift_ppm, 40, 0.1);
  EXPECT_NEAR(offsets[1].seconds_at(b.back().time), 2.5 + 40e-6 * 600, 0.0001);
  MergedCaptures merged(files, offsets);
  MergedFrame frame;
  size_t handed_out = 0;
  double latest = 0;
  while (merged.next(frame)) {
    ++handed_out;
    latest = frame.frame.time;
  }
  EXPECT_EQ(handed_out, a.size());
  EXPECT_EQ(merged.duplicates(), b.size());
  EXPECT_NEAR(latest, a.back().time, 0.0001);
}

TEST(MergedCaptures, AllocatesNothingPerFrameOnceWarm) {
  // Two adapters on one channel a millisecond apart per frame: every third
  // frame heard by both, the rest by one.
  std::vector<PcapRecord> a, b;
  for (uint16_t i = 0; i < 3000; ++i) {
    const double time = 100.0 + i * 0.001;
    if (i % 3 != 2) a.push_back({time, on_air(data_frame(i % 4096), -60)});
    if (i % 3 != 1) b.push_back({time + 0.00002, on_air(data_frame(i % 4096), -55)});
  }
  TempDir dir;
  write_pcap(dir / "a.pcap", linktype_radiotap_file, a);
  write_pcap(dir / "b.pcap", linktype_radiotap_file, b);
  MergedCaptures merged({(dir / "a.pcap").string(), (dir / "b.pcap").string()}, {shifted(0), shifted(0)});
  MergedFrame frame;
  size_t handed_out = 0;
  while (handed_out < 500 && merged.next(frame)) ++handed_out;
  const long before = counting_allocator::heap_allocations.load();
  while (merged.next(frame)) ++handed_out;
  EXPECT_EQ(counting_allocator::heap_allocations.load() - before, 0);
  EXPECT_EQ(handed_out, 3000u);
  EXPECT_EQ(merged.duplicates(), 1000u);
}

TEST(MergedCaptures, NamesTheCaptureThatCannotBeOpened) {
  TempDir dir;
  write_pcap(dir / "a.pcap", linktype_radiotap_file, std::vector<PcapRecord>{{1.0, on_air(data_frame(1), -60)}});
  const std::string missing = (dir / "missing.pcap").string();
  try {
    MergedCaptures merged({(dir / "a.pcap").string(), missing}, {});
    FAIL() << "opened a missing capture";
  } catch (const CaptureOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.pcap"), std::string::npos) << e.what();
  }
}

}  // namespace
