// Invalid frames cost what valid ones cost: once a reason has been counted,
// counting it again allocates nothing, and the counts stay exact. Reading
// the frames from a file, on the analysing thread or on one of its own,
// allocates nothing per frame either.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"

#include "counting_allocator.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::fixtures;

const MacAddress ap = mac("00:11:22:33:44:51");
const MacAddress sta = mac("a4:5e:60:01:02:03");

Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes data_frame() {
  Dot11Header h;
  h.type = 2;
  h.subtype = 0;
  h.flags = 0x01;  // ToDS
  h.addr1 = ap;
  h.addr2 = sta;
  h.addr3 = ap;
  return dot11_frame(h, {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00});
}

struct InvalidCase {
  const char* name;
  Bytes radiotap_frame;
  RecordContext::Stat counter;
  const char* reason;  // nullptr: the counter is not "Invalid Frames"
};

std::vector<InvalidCase> invalid_cases() {
  return {
      {"radiotap header cut short", Bytes{0x00, 0x00, 0x08}, RecordContext::invalid_frames_stat,
       "Frame is missing field: RadioTap header"},
      {"802.11 frame of one octet", radiotap(Bytes{0x80}), RecordContext::invalid_frames_stat,
       "Missing field Frame Control"},
      {"beacon cut before its BSSID", radiotap(cut(beacon(ap, "lab"), 12)), RecordContext::invalid_frames_stat,
       "Missing field BSSID address"},
      {"data frame cut before Sequence Control", radiotap(cut(data_frame(), 22)),
       RecordContext::invalid_frames_stat, "Missing field Sequence Control"},
      {"beacon with a bad FCS", radiotap(with_fcs(beacon(ap, "lab"), true), {}, true), RecordContext::fcs_errors_stat,
       nullptr},
  };
}

TEST(FramePathAllocations, InvalidFramesAllocateNothingOnceTheirReasonIsKnown) {
  constexpr int warm_up = 3, measured = 20000;
  for (const auto& c : invalid_cases()) {
    WirelessCompanion engine{Options{}};
    for (int i = 0; i < warm_up; ++i) {
      engine.begin_frame(1000.0 + i);
      engine._process_radiotap(c.radiotap_frame);
    }
    const long before = heap_allocations.load();
    for (int i = 0; i < measured; ++i) {
      engine.begin_frame(2000.0 + i);
      engine._process_radiotap(c.radiotap_frame);
    }
    EXPECT_EQ(heap_allocations.load() - before, 0) << c.name;

    const RecordContext& context = engine.context();
    EXPECT_EQ(context.stat(c.counter), static_cast<uint64_t>(warm_up + measured)) << c.name;
    if (c.reason) {
      const auto reasons = context.invalid_frames().by_reason();
      ASSERT_EQ(reasons.size(), 1u) << c.name;
      EXPECT_EQ(reasons[0].first, c.reason) << c.name;
      EXPECT_EQ(reasons[0].second, static_cast<uint64_t>(warm_up + measured)) << c.name;
    }
  }
}

// Allocations of analysing a capture of `count` beacons with a bad FCS.
long allocations_analysing(const TempDir& dir, size_t count, bool single_thread) {
  const auto path = dir / ("frames-" + std::to_string(count) + ".pcap");
  write_pcap(path, 127, std::vector<Bytes>(count, radiotap(with_fcs(beacon(ap, "lab"), true), {}, true)));
  Options options;
  options.single_thread = single_thread;
  const long before = heap_allocations.load();
  {
    const WirelessCompanion engine(path.string(), options);
    EXPECT_EQ(engine.context().stat(RecordContext::fcs_errors_stat), count);
  }
  return heap_allocations.load() - before;
}

TEST(FramePathAllocations, ReadingAFileAllocatesNothingPerFrame) {
  auto quiet = Logger::set_sink([](auto, auto) {});
  TempDir dir;
  // Enough frames for several of the reading thread's blocks and batches.
  for (const bool single_thread : {true, false}) {
    allocations_analysing(dir, 10, single_thread);  // what the first run initialises once
    const long few = allocations_analysing(dir, 1000, single_thread);
    const long many = allocations_analysing(dir, 60000, single_thread);
    EXPECT_EQ(many, few) << (single_thread ? "one thread" : "two threads");
  }
  Logger::set_sink(quiet);
}

TEST(FramePathAllocations, KeptInvalidFrameNumbersAreBoundedWhileCountsStayExact) {
  RecordContext context;
  const uint64_t frames = InvalidFrames::kept_limit + 5000;
  for (uint64_t i = 1; i <= frames; ++i) {
    context.frame.number = i;
    context.stats_invalid_frame_inc(i % 2 ? "odd" : "even");
  }
  const auto& invalid = context.invalid_frames();
  EXPECT_EQ(invalid.total(), frames);
  EXPECT_EQ(context.stat(RecordContext::invalid_frames_stat), frames);
  EXPECT_EQ(invalid.kept(), InvalidFrames::kept_limit);
  EXPECT_EQ(invalid.frame(0), 1u);
  EXPECT_EQ(invalid.reason(1), "even");
  const auto reasons = invalid.by_reason();
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], (std::pair<std::string_view, uint64_t>{"odd", frames / 2 + frames % 2}));
  EXPECT_EQ(reasons[1], (std::pair<std::string_view, uint64_t>{"even", frames / 2}));
}

}  // namespace
