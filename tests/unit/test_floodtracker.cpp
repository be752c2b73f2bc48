// Flood detection on client and BSSID trackers: one-second windows per
// management subtype, reported through the owner's callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/capture_builder.h"
#include "records/floodtracker.h"
#include "records/record_context.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_dot11 = 105;
constexpr int auth = 11, deauth = 12, disassoc = 10, reassoc_req = 2, assoc_req = 0;

// A record context in memory; tests set the frame time by hand.
struct Engine {
  explicit Engine(Options options = {}) : context(std::make_unique<RecordContext>(std::move(options))) {}
  std::unique_ptr<RecordContext> context;
  RecordContext* engine = context.get();
};

// A tracker whose owner records the frame (1-based) at which each flood was reported.
struct TrackedOwner {
  RecordContext& engine;
  size_t frame = 0;
  std::vector<std::pair<size_t, std::string>> reports;
  FloodTracker tracker{engine, [this](std::string info) { reports.emplace_back(frame, std::move(info)); }};

  explicit TrackedOwner(RecordContext& e) : engine(e) {}

  void feed(const std::vector<double>& times, int subtype, bool bssid) {
    for (double t : times) {
      ++frame;
      engine.frame.time = t;
      bssid ? tracker.evaluate_frame_bssid(subtype) : tracker.evaluate_frame_single(subtype);
    }
  }
  std::vector<size_t> report_frames() const {
    std::vector<size_t> frames;
    for (const auto& r : reports) frames.push_back(r.first);
    return frames;
  }
};

std::vector<double> evenly(size_t n, double spacing, double start = 1000.0) {
  std::vector<double> times;
  for (size_t i = 0; i < n; ++i) times.push_back(start + static_cast<double>(i) * spacing);
  return times;
}

struct WindowCase {
  const char* name;
  bool bssid;
  int subtype;
  std::vector<double> times;
  std::vector<size_t> expected_report_frames;
};

class FloodWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(FloodWindow, ReportsAtTheExpectedFrames) {
  Engine e;
  TrackedOwner owner(*e.engine);
  owner.feed(GetParam().times, GetParam().subtype, GetParam().bssid);
  EXPECT_EQ(owner.report_frames(), GetParam().expected_report_frames);
  EXPECT_TRUE(e.engine->exceptions.empty());
}

std::vector<double> boundary(double last_offset) {
  std::vector<double> times = evenly(15, 0.01);
  times.push_back(1000.0 + last_offset);
  return times;
}

std::vector<size_t> range(size_t first, size_t last) {
  std::vector<size_t> v;
  for (size_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloodWindow,
    testing::Values(
        WindowCase{"client_16_deauths_10ms_apart", false, deauth, evenly(16, 0.01), {16}},
        WindowCase{"client_15_deauths", false, deauth, evenly(15, 0.01), {}},
        WindowCase{"client_16_over_one_and_a_half_seconds", false, deauth, evenly(16, 0.1), {}},
        WindowCase{"client_window_restarts_after_a_report", false, auth, evenly(31, 0.01), {16, 31}},
        WindowCase{"client_16th_exactly_one_second_after_start", false, disassoc, boundary(1.0), {16}},
        WindowCase{"client_16th_just_past_one_second", false, disassoc, boundary(1.001), {}},
        WindowCase{"bssid_40_auths_in_half_a_second", true, auth, evenly(40, 0.0125), range(31, 40)},
        WindowCase{"bssid_30_auths", true, auth, evenly(30, 0.01), {}},
        WindowCase{"bssid_window_closes_after_one_second", true, deauth,
                   [] {
                     auto t = evenly(35, 0.01);      // reports at 31..35
                     t.push_back(1001.5);            // opens a new window, not counted
                     for (double x : evenly(5, 0.01, 1001.6)) t.push_back(x);
                     return t;
                   }(),
                   range(31, 35)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloodTracker, SubtypesAreTrackedApart) {
  Engine e;
  TrackedOwner owner(*e.engine);
  // Alternating subtypes: each window sees only half of the frames.
  for (int i = 0; i < 30; ++i) {
    ++owner.frame;
    e.engine->frame.time = 1000.0 + i * 0.01;
    owner.tracker.evaluate_frame_single(i % 2 ? assoc_req : reassoc_req);
  }
  EXPECT_TRUE(owner.reports.empty());
  EXPECT_EQ(owner.tracker.count(assoc_req), 14);
  EXPECT_EQ(owner.tracker.count(reassoc_req), 14);
}

TEST(FloodTracker, EventTextNamesTheSubtype) {
  const std::pair<int, const char*> texts[] = {
      {auth, "Authentication. Flood detected"},
      {deauth, "Possible containment with Deauth Frames. Flood detected"},
      {disassoc, "Possible containment with Dissasociate Frames. Flood detected"},
      {reassoc_req, "Re-Association request. Flood detected"},
      {assoc_req, "Association request. Flood detected"},
  };
  Engine e;
  for (auto [subtype, text] : texts) {
    TrackedOwner owner(*e.engine);
    owner.feed(evenly(16, 0.01), subtype, false);
    ASSERT_EQ(owner.reports.size(), 1u) << subtype;
    EXPECT_EQ(owner.reports[0].second, text);
  }
}

TEST(FloodTracker, ThresholdsComeFromTheOptions) {
  Options options;
  options.flood_single_count = 3;
  options.flood_bssid_count = 2;
  Engine e(options);
  TrackedOwner client(*e.engine), bssid(*e.engine);
  client.feed(evenly(8, 0.01), deauth, false);
  bssid.feed(evenly(5, 0.01), auth, true);
  EXPECT_EQ(client.report_frames(), (std::vector<size_t>{4, 7}));
  EXPECT_EQ(bssid.report_frames(), (std::vector<size_t>{3, 4, 5}));
}

TEST(FloodTracker, UntrackedSubtypeIsAnExceptionAndChangesNothing) {
  Engine e;
  TrackedOwner owner(*e.engine);
  const size_t before = e.engine->exceptions.size();
  owner.feed(evenly(20, 0.01), 4 /* probe request */, false);
  owner.feed(evenly(2, 0.01), 13 /* action */, true);
  EXPECT_TRUE(owner.reports.empty());
  ASSERT_EQ(e.engine->exceptions.size(), before + 22);
  EXPECT_NE(e.engine->exceptions.back().text.find("evaluate_frame_bssid"), std::string::npos);
  for (int subtype : FloodTracker::tracked_subtypes) {
    EXPECT_EQ(owner.tracker.count(subtype), 0);
    EXPECT_FALSE(owner.tracker.window_start(subtype));
  }
}

TEST(FloodTracker, FailingReportIsRecordedAndLaterFramesStillCount) {
  Engine e;
  int calls = 0;
  FloodTracker tracker(*e.engine, [&](std::string) {
    if (++calls == 1) throw std::runtime_error("owner timeline full");
  });
  for (double t : evenly(32, 0.01)) {
    e.engine->frame.time = t;
    tracker.evaluate_frame_single(deauth);
  }
  EXPECT_EQ(e.engine->exceptions.size(), 1u);
  EXPECT_EQ(calls, 3);  // the failed report is retried by the next frame, then the window restarts
}

}  // namespace
