// Post-processing after the frame loop: the client's timeline folding (late
// authentication responses, runs of summary events, probe, sleep and
// buffered-traffic rows), the engine's four passes, and the guard that keeps
// one failing pass from stopping the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bssid_test_support.h"
#include "engine/post_processing.h"
#include "engine/wireless_companion.h"
#include "records/ap_radio.h"
#include "report/xls_export.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using ::testing::HasSubstr;

namespace {

using I = Client_Events_ID;
constexpr double t0 = 1'700'000'000.0;  // a capture time; the tests run with TZ=UTC
constexpr double no_time = std::numeric_limits<double>::quiet_NaN();  // a frame time that does not convert

// One timeline entry as the tests compare it: identifier, hidden, frame
// number ("NA", "" or the number) and info.
struct Row {
  I id;
  bool hide;
  std::string frame;
  std::string info;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << static_cast<int>(r.id) << (r.hide ? " hidden" : "") << " frame " << r.frame << " '"
              << r.info << "'}";
  }
};

std::string frame_of(const Event& e) {
  if (auto n = e.frame_num().number()) return std::to_string(*n);
  return e.frame_num().is_na() ? "NA" : "";
}

std::vector<Row> rows_of(const std::vector<Event>& events) {
  std::vector<Row> rows;
  for (const Event& e : events) rows.push_back({static_cast<I>(e.event_id()), e.hide(), frame_of(e), e.info()});
  return rows;
}

// A client whose timeline is written entry by entry; entry k is frame k.
struct Timeline {
  RecordBench bench;
  Client& client = bench.client();

  explicit Timeline(const std::vector<std::pair<I, double>>& entries = {}) {
    for (const auto& [id, seconds] : entries) add(id, seconds);
  }
  void add(I id, double seconds, std::string info = {}) {
    ++bench->frame.number;
    bench->frame.time = std::isnan(seconds) ? seconds : t0 + seconds;
    client.add_event(id, std::move(info));
  }
  int tally(const char* severity) const {
    auto it = client.event_summary.find(severity);
    return it == client.event_summary.end() ? 0 : it->second;
  }
  int tally_total() const {
    int total = 0;
    for (const auto& [name, count] : client.event_summary) total += count;
    return total;
  }
};

Row shown(I id, int frame, std::string info = {}) { return {id, false, std::to_string(frame), std::move(info)}; }
Row hidden(I id, int frame, std::string info = {}) { return {id, true, std::to_string(frame), std::move(info)}; }
Row made_up(I id, std::string frame, std::string info) { return {id, false, std::move(frame), std::move(info)}; }

// ---------------------------------------------------------------------------------------------
// Client timeline, both passes

struct FoldCase {
  const char* name;
  std::vector<std::pair<I, double>> entries;
  std::vector<Row> expected;
};

class ClientFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ClientFolding, GivesTheReportTimeline) {
  const auto& c = GetParam();
  Timeline t(c.entries);
  t.client.post_processing();
  EXPECT_THAT(rows_of(t.client.events), ::testing::ElementsAreArray(c.expected));
  EXPECT_TRUE(t.bench->exceptions.empty());
}

const std::string to_run = "Action frame to client. Continuous frames:";
const std::string from_run = "Action frame from client. Continuous frames:";
const std::string long_wait = "Client had traffic buffered for more than ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFolding,
    ::testing::Values(
        FoldCase{"LateAuthResponse",
                 {{I::auth_req, 0.0}, {I::auth_resp_suc, 0.150}},
                 {shown(I::auth_req, 1), shown(I::auth_resp_suc, 2), shown(I::auth_resp_delay, 2)}},
        FoldCase{"TimelyAuthResponse",
                 {{I::auth_req, 0.0}, {I::auth_resp_suc, 0.100}},
                 {shown(I::auth_req, 1), shown(I::auth_resp_suc, 2)}},
        FoldCase{"LateFailedResponseToTheLatestOfTwoRequests",
                 {{I::auth_req, 0.0}, {I::auth_req, 0.050}, {I::auth_resp_fail, 0.200}},
                 {shown(I::auth_req, 1), shown(I::auth_req, 2), shown(I::auth_resp_fail, 3),
                  shown(I::auth_resp_delay, 3, "Multiple pending requests")}},
        FoldCase{"TwoRequestsAnsweredInTimeByTheLatest",
                 {{I::auth_req, 0.0}, {I::auth_req, 0.500}, {I::auth_resp_suc, 0.550}},
                 {shown(I::auth_req, 1), shown(I::auth_req, 2), shown(I::auth_resp_suc, 3)}},
        // The stray response leaves nothing pending, so the next exchange is measured.
        FoldCase{"ResponseWithoutRequestThenLateExchange",
                 {{I::auth_resp_suc, 0.0}, {I::auth_req, 1.0}, {I::auth_resp_suc, 1.5}},
                 {shown(I::auth_resp_suc, 1), shown(I::auth_req, 2), shown(I::auth_resp_suc, 3),
                  shown(I::auth_resp_delay, 3)}},
        FoldCase{"AssociationResponseClearsThePendingRequest",
                 {{I::auth_req, 0.0}, {I::assoc_resp_suc, 0.05}, {I::auth_resp_suc, 0.5}},
                 {shown(I::auth_req, 1), shown(I::assoc_resp_suc, 2), shown(I::auth_resp_suc, 3)}},
        FoldCase{"RunOfFiveActionFrames",
                 {{I::action_to, 0}, {I::action_to, 1}, {I::action_to, 2}, {I::action_to, 3}, {I::action_to, 4},
                  {I::eap_req, 5}},
                 {hidden(I::action_to, 1), hidden(I::action_to, 2), hidden(I::action_to, 3),
                  hidden(I::action_to, 4), hidden(I::action_to, 5), shown(I::action_to, 1, to_run + "5"),
                  shown(I::eap_req, 6)}},
        FoldCase{"TwoRunsBackToBack",
                 {{I::action_to, 0}, {I::action_to, 1}, {I::action_to, 2}, {I::action_from, 3}, {I::action_from, 4}},
                 {hidden(I::action_to, 1), hidden(I::action_to, 2), hidden(I::action_to, 3),
                  shown(I::action_to, 1, to_run + "3"), hidden(I::action_from, 4), hidden(I::action_from, 5),
                  shown(I::action_from, 4, from_run + "2")}},
        FoldCase{"AuthRequestStandsInsideARun",
                 {{I::action_to, 0}, {I::auth_req, 1}, {I::action_to, 2}, {I::eap_req, 3}},
                 {hidden(I::action_to, 1), shown(I::auth_req, 2), hidden(I::action_to, 3),
                  shown(I::action_to, 1, to_run + "2"), shown(I::eap_req, 4)}},
        // The delay row is an ordinary event: it closes the run, whose row
        // goes right after the run's last hidden event.
        FoldCase{"DelayRowClosesARun",
                 {{I::action_to, 0}, {I::auth_req, 1}, {I::action_to, 1.05}, {I::auth_resp_suc, 1.5}},
                 {hidden(I::action_to, 1), shown(I::auth_req, 2), hidden(I::action_to, 3),
                  shown(I::action_to, 1, to_run + "2"), shown(I::auth_resp_suc, 4), shown(I::auth_resp_delay, 4)}},
        FoldCase{"ProbesFoldRequestsFirst",
                 {{I::probing, 0}, {I::probe_response, 1}, {I::probing, 2}, {I::auth_req, 3}},
                 {hidden(I::probing, 1), hidden(I::probing, 3), made_up(I::probing, "3", "Consecutive requests:2"),
                  hidden(I::probe_response, 2), made_up(I::probe_response, "2", "Consecutive responses:1"),
                  shown(I::auth_req, 4)}},
        FoldCase{"OnlyProbeRequests",
                 {{I::probing, 0}, {I::probing, 1}, {I::probing, 2}},
                 {hidden(I::probing, 1), hidden(I::probing, 2), hidden(I::probing, 3),
                  made_up(I::probing, "3", "Consecutive requests:3")}},
        FoldCase{"ThreeSleepCyclesEndedByAnotherEvent",
                 {{I::going_to_sleep, 0}, {I::going_awake, 0.5}, {I::going_to_sleep, 1}, {I::going_awake, 1.5},
                  {I::going_to_sleep, 2}, {I::going_awake, 2.5}, {I::eap_req, 3}},
                 {shown(I::going_to_sleep, 1), made_up(I::sleep_cycles, "7", "Consecutive sleep-awake cycles:3"),
                  shown(I::going_awake, 6), shown(I::eap_req, 7)}},
        FoldCase{"SleepCyclesOpenAtTheEnd",
                 {{I::going_to_sleep, 0}, {I::going_awake, 0.5}, {I::going_to_sleep, 1}, {I::going_awake, 1.5}},
                 {shown(I::going_to_sleep, 1), made_up(I::sleep_cycles, "4", "Consecutive sleep-awake cycles:2"),
                  shown(I::going_awake, 4)}},
        // No buffered data was ever seen: the long-sleep row has no frame number.
        FoldCase{"LongSleep",
                 {{I::going_to_sleep, 0}, {I::going_awake, 3.25}},
                 {shown(I::going_to_sleep, 1), made_up(I::buffered_time, "", long_wait + "3.25 seconds"),
                  made_up(I::sleep_cycles, "2", "Consecutive sleep-awake cycles:1"), shown(I::going_awake, 2)}},
        FoldCase{"AwakeWithoutSleepAfterACycle",
                 {{I::going_to_sleep, 0}, {I::going_awake, 0.5}, {I::going_awake, 0.6}},
                 {shown(I::going_to_sleep, 1), made_up(I::sleep_cycles, "3", "Consecutive sleep-awake cycles:1"),
                  shown(I::going_awake, 2), shown(I::going_awake, 3)}},
        FoldCase{"AsleepWithoutCompletedCycleStaysAsleep",
                 {{I::going_to_sleep, 0}, {I::eap_req, 0.5}, {I::going_awake, 1.0}, {I::eap_req, 1.5}},
                 {shown(I::going_to_sleep, 1), shown(I::eap_req, 2),
                  made_up(I::sleep_cycles, "4", "Consecutive sleep-awake cycles:1"), shown(I::going_awake, 3),
                  shown(I::eap_req, 4)}},
        // Two sleep events in a row do not arise from the record; neither is lost.
        FoldCase{"RepeatedSleepKeepsBothEntries",
                 {{I::going_to_sleep, 0}, {I::going_to_sleep, 0.5}, {I::going_awake, 1.0}},
                 {shown(I::going_to_sleep, 1), shown(I::going_to_sleep, 2),
                  made_up(I::sleep_cycles, "3", "Consecutive sleep-awake cycles:1"), shown(I::going_awake, 3)}},
        FoldCase{"LongBufferingPeriod",
                 {{I::data_buffered, 10.0}, {I::data_buffered, 11.0}, {I::data_buffered, 12.0},
                  {I::data_buffered, 13.5}, {I::going_awake, 13.5}},
                 {made_up(I::going_awake, "1", "Collected buffered data, Consecutive beacons:4"),
                  made_up(I::buffered_time, "1", long_wait + "0:00:03.500000 seconds"), shown(I::going_awake, 5)}},
        FoldCase{"ShortBufferingPeriod",
                 {{I::data_buffered, 10.0}, {I::data_buffered, 11.0}, {I::going_awake, 11.5}},
                 {made_up(I::going_awake, "1", "Collected buffered data, Consecutive beacons:2"),
                  shown(I::going_awake, 3)}},
        // After a closed period the long-sleep row is numbered 0.
        FoldCase{"LongSleepAfterBuffering",
                 {{I::going_to_sleep, 0}, {I::data_buffered, 1}, {I::going_awake, 5}},
                 {shown(I::going_to_sleep, 1),
                  made_up(I::going_awake, "2", "Collected buffered data, Consecutive beacons:1"),
                  made_up(I::buffered_time, "2", long_wait + "0:00:04.000000 seconds"),
                  made_up(I::buffered_time, "0", long_wait + "5.0 seconds"),
                  made_up(I::sleep_cycles, "3", "Consecutive sleep-awake cycles:1"), shown(I::going_awake, 3)}},
        FoldCase{"BufferingOpenAtTheEnd",
                 {{I::data_buffered, 0}, {I::eap_req, 1}, {I::data_buffered, 4}},
                 {shown(I::eap_req, 2), made_up(I::going_awake, "1", "Collected buffered data, Consecutive beacons:2"),
                  made_up(I::buffered_time, "1", long_wait + "0:00:04.000000 seconds")}},
        FoldCase{"EmptyTimeline", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientPostProcessing, TalliesRawEventsAndDelayRowsOnly) {
  // Five action frames and an EAP request: six events, none of the summary row.
  Timeline run({{I::action_to, 0}, {I::action_to, 1}, {I::action_to, 2}, {I::action_to, 3}, {I::action_to, 4},
                {I::eap_req, 5}});
  run.client.post_processing();
  EXPECT_EQ(run.tally("Info"), 6);
  EXPECT_EQ(run.tally_total(), 6);

  // The delay row is counted as an error; the sleep and buffered events that
  // the second pass drops are counted, its own rows are not.
  Timeline late({{I::auth_req, 0}, {I::auth_resp_suc, 0.5}, {I::going_to_sleep, 1}, {I::data_buffered, 2},
                 {I::going_awake, 6}});
  late.client.post_processing();
  EXPECT_EQ(late.tally("Error"), 1);
  EXPECT_EQ(late.tally("Info"), 5);
  EXPECT_EQ(late.tally("Warning"), 0);

  Timeline empty;
  empty.client.post_processing();
  EXPECT_EQ(empty.client.event_summary, (SeverityCounts{{"Error", 0}, {"Warning", 0}}));
}

TEST(ClientPostProcessing, EntryWithoutTimeStampIsRecordedAndTheWalkGoesOn) {
  Timeline t({{I::auth_req, 0}, {I::auth_resp_suc, no_time}, {I::action_to, 1}, {I::action_to, 2}, {I::eap_req, 3}});
  t.client.post_processing();
  ASSERT_EQ(t.bench->exceptions.size(), 1u);
  EXPECT_THAT(t.bench->exceptions[0].text, HasSubstr("post_processing"));
  EXPECT_THAT(rows_of(t.client.events),
              ::testing::ElementsAre(shown(I::auth_req, 1), shown(I::auth_resp_suc, 2), hidden(I::action_to, 3),
                                     hidden(I::action_to, 4), shown(I::action_to, 3, to_run + "2"),
                                     shown(I::eap_req, 5)));
  EXPECT_EQ(t.tally("Info"), 5);
}

TEST(ClientPostProcessing, BufferingWithoutUsableStartIsRecordedAtTheAwakeEvent) {
  // The guarded subtraction at an awake event: recorded, the rows still written.
  Timeline t({{I::data_buffered, 0}, {I::going_awake, 1}});
  t.client.events[0] = Event(FrameNumber(1), EventTime("NA"), EventBssid::na(), static_cast<int>(I::data_buffered),
                             SignalLevel::na());
  t.client.post_processing();
  EXPECT_EQ(t.bench->exceptions.size(), 1u);
  EXPECT_THAT(rows_of(t.client.events),
              ::testing::ElementsAre(made_up(I::going_awake, "1", "Collected buffered data, Consecutive beacons:1"),
                                     shown(I::going_awake, 2)));
}

TEST(ClientPostProcessing, SecondPassFailureKeepsTheFirstPassTimeline) {
  // A buffered-data event whose time never converted fails the second pass:
  // the first pass's folding stays, the failure reaches the caller.
  Timeline t({{I::action_to, 0}, {I::action_to, 1}, {I::data_buffered, no_time}});
  EXPECT_ANY_THROW(t.client.post_processing());
  EXPECT_THAT(rows_of(t.client.events),
              ::testing::ElementsAre(hidden(I::action_to, 1), hidden(I::action_to, 2),
                                     shown(I::action_to, 1, to_run + "2"), shown(I::data_buffered, 3)));
  EXPECT_EQ(t.tally("Info"), 3);
}

TEST(ClientPostProcessing, SummaryRowsCopyTheFirstEventOfTheRun) {
  Timeline t;
  t.bench->frame.rssi = -55;
  t.add(I::calibration, 0.25);
  t.bench->frame.rssi = -60;
  t.add(I::calibration, 0.5);
  t.client.post_processing();
  ASSERT_EQ(t.client.events.size(), 3u);
  const Event& row = t.client.events[2];
  EXPECT_EQ(row.event_id(), static_cast<int>(I::calibration));
  EXPECT_FALSE(row.hide());
  EXPECT_EQ(row.frame_num(), FrameNumber(1));
  EXPECT_EQ(row.time(), t.client.events[0].time());
  EXPECT_EQ(row.rssi(), SignalLevel(-55));
  EXPECT_EQ(row.bssid(), ap.to_string());
  EXPECT_EQ(row.info(), "Calibration. Continuous frames:2");
}

// ---------------------------------------------------------------------------------------------
// Engine passes

std::string report_totals(int errors, int warnings, int info) {
  return "Total messages: Errors: " + std::to_string(errors) + ", Warnings: " + std::to_string(warnings) +
         ", Informational:" + std::to_string(info);
}

TEST(PostProcessingPasses, ClientReportFromItsTally) {
  Timeline t({{I::auth_req, 0}, {I::auth_resp_suc, 0.5}, {I::action_to, 1}});
  _post_processing_clients(t.bench.context());
  EXPECT_EQ(t.client.report, report_totals(1, 0, 3));
  // The pass ran the client's own folding.
  EXPECT_TRUE(t.client.events[3].hide());
}

struct BssidReportCase {
  int errors;
  int infos;
  std::optional<int> weakest;  // beacon signal; none: no beacon with a signal
  std::string expected;
};

TEST(PostProcessingPasses, BssidReportAndLowSignalNote) {
  const std::string low = "Signal reached low levels, some detections like beacon loss will not be reliable \n";
  const BssidReportCase cases[] = {
      {2, 5, std::nullopt, report_totals(2, 0, 5) + " \n"},
      {0, 1, -80, report_totals(0, 0, 1) + " \n" + low},
      {0, 1, -78, report_totals(0, 0, 1) + " \n"},
      {0, 1, 0, report_totals(0, 0, 1) + " \n"},
  };
  for (const auto& c : cases) {
    RecordBench bench;
    BSSID& b = bench.record();
    for (int i = 0; i < c.errors; ++i) b.add_event(BSSID_Events_ID::leaked_traffic);
    for (int i = 0; i < c.infos; ++i) b.add_event(BSSID_Events_ID::first_beacon);
    if (c.weakest) {
      update(b.beacon_spreadbin, *c.weakest);
      update(b.beacon_spreadbin, *c.weakest + 30);
    }
    _post_processing_bssid(bench.context());
    EXPECT_EQ(b.report, c.expected) << c.errors << " " << c.infos;
    EXPECT_EQ(b.event_summary["Error"], c.errors);
    EXPECT_EQ(b.event_summary["Info"], c.infos);
  }
}

TEST(PostProcessingPasses, ChannelNumbersFrequenciesAndBands) {
  struct Case {
    int key;
    int channel;
    int frequency;
    const char* band;
  };
  const Case cases[] = {{6, 6, 2437, "2.4GHz"},    {5180, 36, 5180, "5GHz"},   {5955, 1, 5955, "6GHz"},
                        {5865, 173, 5865, "Unknown"}, {5960, 192, 5960, "6GHz"}, {15, 15, 0, "Unknown"}};
  RecordBench bench;
  for (const auto& c : cases) bench->channels[c.key];
  _post_processing_channels(bench.context());
  for (const auto& c : cases) {
    const ChannelEntry& entry = bench->channels.at(c.key);
    EXPECT_EQ(entry.channel, c.channel) << c.key;
    EXPECT_EQ(entry.frequency, c.frequency) << c.key;
    EXPECT_EQ(entry.band, c.band) << c.key;
  }
}

TEST(PostProcessingPasses, ChannelTakesTheHighestUtilisationOfItsBssids) {
  RecordBench bench;
  const MacAddress second = fixtures::mac("00:11:22:33:55:61");
  bench.record(ap).qbss_max = 40;
  bench.record(second).qbss_max = 75;
  bench->channel_add_bssid(ap, 11);
  bench->channel_add_bssid(second, 11);
  bench->channels[1];  // no BSSID
  _post_processing_channels(bench.context());
  EXPECT_EQ(bench->channels.at(11).max_qbss, 75);
  EXPECT_EQ(bench->channels.at(1).max_qbss, 0);
}

// Three BSSIDs of one radio (same base MAC).
struct RadioBench {
  RecordBench bench;
  MacAddress macs[3] = {fixtures::mac("00:11:22:33:44:50"), fixtures::mac("00:11:22:33:44:51"),
                        fixtures::mac("00:11:22:33:44:52")};
  BSSID& b(int i) { return bench.record(macs[i]); }
  AP_Radio& radio() { return *bench->ap_radios.at(base_mac_of(macs[0])); }

  RadioBench() {
    for (const auto& mac : macs) bench.record(mac);
  }
};

std::vector<std::string> mismatch_infos(const AP_Radio& radio) {
  std::vector<std::string> infos;
  for (const Event& e : radio.events)
    if (e.event_id() == static_cast<int>(AP_Radio_Events_ID::rate_mismatch)) infos.push_back(e.info());
  return infos;
}

TEST(PostProcessingPasses, RateMismatchAcrossTheRadiosBssids) {
  const std::string text = "Data rates are not same across WLANs in same radio. Possible AP defect. BSSID:";
  const std::vector<uint8_t> rates{0x82, 0x84}, other{0x82, 0x84, 0x8b};
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> rates[3];
    std::vector<std::string> expected;  // BSSIDs named
  };
  const Case cases[] = {
      {"second differs", {rates, other, rates}, {"00:11:22:33:44:51"}},
      {"all equal", {rates, rates, rates}, {}},
      {"first without rates: second is the reference", {std::nullopt, rates, other}, {"00:11:22:33:44:52"}},
      {"later BSSID without rates differs", {rates, std::vector<uint8_t>{}, rates}, {"00:11:22:33:44:51"}},
      {"same rates in another order differ", {rates, std::vector<uint8_t>{0x84, 0x82}, rates},
       {"00:11:22:33:44:51"}},
  };
  for (const auto& c : cases) {
    RadioBench r;
    for (int i = 0; i < 3; ++i) r.b(i).rates = c.rates[i];
    _post_processing_ap_radios(r.bench.context());
    std::vector<std::string> expected;
    for (const auto& mac : c.expected) expected.push_back(text + mac);
    EXPECT_EQ(mismatch_infos(r.radio()), expected) << c.name;
    for (const Event& e : r.radio().events) {
      EXPECT_TRUE(e.frame_num().is_na()) << c.name;
      EXPECT_EQ(e.time(), "NA") << c.name;
    }
    EXPECT_EQ(r.radio().event_summary["Info"] + r.radio().event_summary["Warning"] +
                  r.radio().event_summary["Error"],
              static_cast<int>(c.expected.size()))
        << c.name;
  }
}

TEST(PostProcessingPasses, RadioNameAndServingChannel) {
  RadioBench r;
  r.b(1).ap_name = "lobby-ap";
  r.b(2).ap_name = "other-name";
  r.b(1).channel = 36;
  r.b(2).channel = 40;
  _post_processing_ap_radios(r.bench.context());
  EXPECT_EQ(r.radio().ap_name, "lobby-ap");
  EXPECT_EQ(r.radio().serving_channel, 36);

  // A serving channel learnt from neighbor discovery stays.
  RadioBench ndp;
  ndp.radio().serving_channel = 149;
  ndp.b(0).channel = 36;
  _post_processing_ap_radios(ndp.bench.context());
  EXPECT_EQ(ndp.radio().serving_channel, 149);
}

// ---------------------------------------------------------------------------------------------
// One failing pass

class CapturedLog {
 public:
  CapturedLog()
      : previous_(Logger::set_sink([this](std::string_view, std::string_view line) { lines.emplace_back(line); })) {}
  ~CapturedLog() { Logger::set_sink(previous_); }
  std::vector<std::string> lines;

 private:
  LogSink previous_;
};

// Two clients, a BSSID on channel 6 and a radio of two BSSIDs with different rates.
void populate(RecordContext& context) {
  context.frame.bssid = ap;
  context.frame.time = t0;
  for (const char* mac : {"a4:5e:60:01:02:03", "a4:5e:60:01:02:04"}) {
    Client& client = context.get_or_create_client(fixtures::mac(mac));
    client.add_event(I::action_to);
    client.add_event(I::action_to);
  }
  BSSID& first = context.get_or_create_bssid(ap);
  first.rates = std::vector<uint8_t>{0x82};
  first.channel = 6;
  first.add_event(BSSID_Events_ID::first_beacon);
  BSSID& second = context.get_or_create_bssid(fixtures::mac("00:11:22:33:44:52"));
  second.rates = std::vector<uint8_t>{0x84};
  context.channel_add_bssid(ap, 6);
}

TEST(PostProcessingGuard, FailingChannelPassLeavesTheOtherPassesResults) {
  RecordBench bench;
  RecordContext& context = bench.context();
  populate(context);
  // A channel listing a BSSID without a record fails the channel pass after channel 6.
  context.channel_add_bssid(fixtures::mac("00:99:99:99:99:99"), 11);
  context.channels[1];
  CapturedLog log;
  run_post_processing(context, Logger::channel(engine_channel));

  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("ERROR - Error during channel processing\n", 0), 0u) << log.lines[0];
  EXPECT_THAT(log.lines[0], HasSubstr("out_of_range"));
  // Passes before it complete, the channel before the failure complete, after it not.
  for (const auto& [mac, client] : context.clients) EXPECT_EQ(client->report, report_totals(0, 0, 2));
  EXPECT_EQ(context.bssids.at(ap)->report, report_totals(0, 0, 1) + " \n");
  EXPECT_EQ(context.channels.at(6).band, "2.4GHz");
  EXPECT_EQ(context.channels.at(1).band, "");
  // The AP radio pass still ran.
  const AP_Radio& radio = *context.ap_radios.at(base_mac_of(ap));
  EXPECT_EQ(radio.serving_channel, 6);
  EXPECT_EQ(mismatch_infos(radio).size(), 1u);
}

TEST(PostProcessingGuard, FailingClientEndsTheClientPassOnly) {
  RecordBench bench;
  RecordContext& context = bench.context();
  populate(context);
  // The second client's buffered-data event has a time that does not convert.
  Client& second = *context.clients.at(fixtures::mac("a4:5e:60:01:02:04"));
  context.frame.time = no_time;
  second.add_event(I::data_buffered);
  Client& third = context.get_or_create_client(fixtures::mac("a4:5e:60:01:02:05"));
  context.frame.time = t0;
  third.add_event(I::eap_req);
  CapturedLog log;
  run_post_processing(context, Logger::channel(engine_channel));

  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("ERROR - Error during client event summarization\n", 0), 0u) << log.lines[0];
  EXPECT_EQ(context.clients.at(fixtures::mac("a4:5e:60:01:02:03"))->report, report_totals(0, 0, 2));
  EXPECT_EQ(second.report, "");
  EXPECT_EQ(second.events.size(), 4u);  // first pass done: two hidden, the run's row, the buffered event
  EXPECT_EQ(third.report, "");
  EXPECT_EQ(third.event_summary.count("Info"), 0u);
  // The later passes ran.
  EXPECT_EQ(context.bssids.at(ap)->report, report_totals(0, 0, 1) + " \n");
  EXPECT_EQ(context.channels.at(6).band, "2.4GHz");
  EXPECT_EQ(context.ap_radios.at(base_mac_of(ap))->serving_channel, 6);
}

TEST(PostProcessingGuard, AnyPassFailingLeavesTheOthersRunning) {
  // Every pass of the table, replaced in turn by one that throws.
  const auto passes = post_processing_passes();
  ASSERT_EQ(passes.size(), 4u);
  for (size_t failing = 0; failing < passes.size(); ++failing) {
    std::vector<PostPass> table(passes.begin(), passes.end());
    table[failing].run = [](RecordContext&) { throw std::logic_error("forced"); };
    RecordBench bench;
    populate(bench.context());
    CapturedLog log;
    run_post_processing(bench.context(), Logger::channel(engine_channel), table);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "ERROR - " + std::string(passes[failing].failure_message) +
                                "\nTraceback (most recent call last):\n  in " + std::string(passes[failing].name) +
                                "\nstd::logic_error: forced");
    const RecordContext& c = bench.context();
    EXPECT_EQ(c.clients.begin()->second->report.empty(), failing == 0);
    EXPECT_EQ(c.bssids.at(ap)->report.empty(), failing == 1);
    EXPECT_EQ(c.channels.at(6).band.empty(), failing == 2);
    EXPECT_EQ(c.ap_radios.at(base_mac_of(ap))->serving_channel.has_value(), failing != 3);
  }
}

TEST(PostProcessingGuard, WorkbookIsWrittenAfterAFailedPass) {
  CapturedLog log;
  WirelessCompanion engine(Options{});
  populate(engine.context());
  engine.context().channel_add_bssid(fixtures::mac("00:99:99:99:99:99"), 11);
  run_post_processing(engine.context(), *engine.logger);
  const auto path = std::filesystem::temp_directory_path() / "tarnwick_post_failed_pass.xlsx";
  std::filesystem::remove(path);
  EXPECT_NO_THROW({ xls_export report(engine, path.string(), true, false); });
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  std::filesystem::remove(path);
}

}  // namespace
