// Roams measured from the frames: each way of roaming told apart, the time
// from the last frame with the old BSSID to the moment data can flow again,
// failures with their status or reason, roams the capture lost part of, and
// what is no roam at all. Frames go through the dispatch as in a capture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/handlers.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/roam_tracker.h"
#include "roam_test_support.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using namespace tarnwick::testing_support::roams;

namespace {

// Feeds steps through the dispatch and keeps the frame numbers of the
// marked ones (the last mark of a kind wins).
class RoamRun {
 public:
  void feed(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const Dot11Frame frame = bench_.frame_at(step.time, step.frame);
      dispatch_frame(bench_.context(), frame);
      const auto number = static_cast<int64_t>(bench_->frame.number);
      if (step.mark == Mark::start) start_ = {step.time, number};
      if (step.mark == Mark::end) end_ = {step.time, number};
    }
  }
  // The client's roams once the capture ended.
  const std::vector<Roam>& finish() {
    Client& client = *bench_->find_client(sta);
    finish_roams(client);
    return client.roams;
  }
  RecordContext& context() { return bench_.context(); }

  struct Marked {
    double time = 0;
    int64_t frame = 0;
  };
  Marked start_;
  std::optional<Marked> end_;

 private:
  RecordBench bench_;
};

TEST(ClientRoams, EachWayOfRoamingWithItsTimeAndOutcome) {
  for (const RoamCase& c : roam_cases()) {
    SCOPED_TRACE(c.name);
    RoamRun run;
    run.feed(joined_to_a(c.akm));
    run.feed(c.roam);
    const std::vector<Roam>& roams = run.finish();
    // Joining A is no roam: the move to B is the only one.
    ASSERT_EQ(roams.size(), 1u);
    const Roam& roam = roams[0];
    EXPECT_EQ(roam_method_name(roam.method), roam_method_name(c.method));
    EXPECT_EQ(roam_outcome_name(roam.outcome), roam_outcome_name(c.outcome));
    EXPECT_EQ(roam.detail, c.detail);
    EXPECT_EQ(roam.from_bssid, ap_a);
    EXPECT_EQ(roam.to_bssid, ap_b);
    EXPECT_EQ(roam.from_ssid, "lab");
    EXPECT_EQ(roam.to_ssid, "lab");
    EXPECT_EQ(roam.from_channel, channel_a);
    EXPECT_EQ(roam.to_channel, channel_b);
    EXPECT_EQ(roam.start_frame, run.start_.frame);
    EXPECT_DOUBLE_EQ(roam.start_time, run.start_.time);
    if (c.taken_ms) {
      ASSERT_TRUE(roam.duration());
      EXPECT_NEAR(*roam.duration() * 1000, *c.taken_ms, 0.0005);
      ASSERT_TRUE(run.end_);
      EXPECT_EQ(roam.end_frame, run.end_->frame);
    } else {
      EXPECT_FALSE(roam.duration());
      EXPECT_FALSE(roam.end_frame);
    }
  }
}

std::vector<Step> psk_roam(const MacAddress& to, double at, std::vector<int> messages = {1, 2, 3, 4}) {
  return then({{at, auth_to(to, auth_open)},
               {at + 0.001, auth_from(to, auth_open)},
               {at + 0.010, assoc_request(to, true, rsn(akm_psk))},
               {at + 0.020, assoc_response(to, true, 0)}},
              handshake(to, at + 0.030, std::move(messages)));
}

TEST(ClientRoams, SuccessiveRoamsStartFromWhereTheLastOneLed) {
  RoamRun run;
  run.feed(joined_to_a(akm_psk));
  // To B without message 4, data with B, then on to C and back to A.
  run.feed(psk_roam(ap_b, 120.0, {1, 2, 3}));
  run.feed({{125.0, data_with(ap_b)}});
  run.feed(psk_roam(ap_c, 130.0));
  run.feed({{131.0, data_with(ap_c, false)}});
  run.feed(psk_roam(ap_a, 140.0));
  const std::vector<Roam>& roams = run.finish();
  ASSERT_EQ(roams.size(), 3u);

  EXPECT_EQ(roams[0].to_bssid, ap_b);
  EXPECT_EQ(roams[0].outcome, RoamOutcome::unknown);
  EXPECT_EQ(roams[0].detail, "Reassociated, message 4 of the 4-way handshake not captured");

  EXPECT_EQ(roams[1].from_bssid, ap_b);
  EXPECT_EQ(roams[1].to_bssid, ap_c);
  EXPECT_EQ(roams[1].from_channel, channel_b);
  EXPECT_EQ(roams[1].to_channel, channel_c);
  EXPECT_DOUBLE_EQ(roams[1].start_time, 125.0);  // the data with B
  EXPECT_EQ(roams[1].outcome, RoamOutcome::completed);
  EXPECT_NEAR(*roams[1].duration() * 1000, 5045.0, 0.0005);

  EXPECT_EQ(roams[2].from_bssid, ap_c);
  EXPECT_EQ(roams[2].to_bssid, ap_a);
  EXPECT_DOUBLE_EQ(roams[2].start_time, 131.0);
  EXPECT_EQ(roams[2].method, RoamMethod::psk);
  EXPECT_NEAR(*roams[2].duration() * 1000, 9045.0, 0.0005);
}

TEST(ClientRoams, WhatIsNoRoam) {
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"reassociation to the same BSSID", psk_roam(ap_a, 120.0)},
      {"authentication repeated to the current BSSID", {{120.0, auth_to(ap_a, auth_open)}}},
      {"an FT Request naming the current BSSID", {{120.0, ft_request(ap_a, ap_a)}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    RoamRun run;
    run.feed(joined_to_a(akm_psk));
    run.feed(steps);
    EXPECT_TRUE(run.finish().empty());
  }
  // A client first seen joining: its first association is no roam either.
  RoamRun first;
  first.feed({{100.0, beacon(ap_b, channel_b, akm_psk)}});
  first.feed(psk_roam(ap_b, 101.0));
  EXPECT_TRUE(first.finish().empty());
}

// Data with another BSSID while no roam is under way (the capture lost the
// move): the client is on that BSSID from then on, and its next roam leaves
// from it.
TEST(ClientRoams, TrafficWithAnotherBssidMovesTheClientWithoutARoam) {
  RoamRun run;
  run.feed(joined_to_a(akm_psk));
  run.feed({{115.0, data_with(ap_c)}, {116.0, data_with(ap_c, false)}});
  run.feed(psk_roam(ap_b, 120.0));
  const std::vector<Roam>& roams = run.finish();
  ASSERT_EQ(roams.size(), 1u);
  EXPECT_EQ(roams[0].from_bssid, ap_c);
  EXPECT_DOUBLE_EQ(roams[0].start_time, 116.0);
}

// The SSID and channel of a BSSID first heard after the roam come from its
// record once the capture ended.
TEST(ClientRoams, SsidAndChannelLearntLaterAreFilledIn) {
  RoamRun run;
  std::vector<Step> join = joined_to_a(akm_psk);
  join.erase(join.begin() + 1);  // no beacon of B before the roam
  run.feed(join);
  run.feed(psk_roam(ap_b, 120.0));
  ASSERT_EQ(run.context().find_bssid(ap_b)->ssid, "Unknown");
  run.feed({{121.0, beacon(ap_b, channel_b, akm_psk)}});
  const std::vector<Roam>& roams = run.finish();
  ASSERT_EQ(roams.size(), 1u);
  EXPECT_EQ(roams[0].to_ssid, "lab");
  EXPECT_EQ(roams[0].to_channel, channel_b);
}

TEST(ClientRoams, NamesOfMethodsAndOutcomes) {
  const std::pair<RoamMethod, std::string_view> methods[] = {
      {RoamMethod::ft_over_the_air, "FT over the air"}, {RoamMethod::ft_over_the_ds, "FT over the DS"},
      {RoamMethod::pmk_caching, "PMK caching"},         {RoamMethod::sae, "SAE"},
      {RoamMethod::full_8021x, "Full 802.1X"},          {RoamMethod::psk, "PSK"},
      {RoamMethod::open, "Open"},                       {RoamMethod::unknown, "Unknown"}};
  for (const auto& [method, name] : methods) EXPECT_EQ(roam_method_name(method), name);
  EXPECT_EQ(roam_outcome_name(RoamOutcome::completed), "Completed");
  EXPECT_EQ(roam_outcome_name(RoamOutcome::failed), "Failed");
  EXPECT_EQ(roam_outcome_name(RoamOutcome::unknown), "Unknown");
}

// The real capture holds one WPA3 AP announcing FT with SAE (AKM 9) and a
// station that only probes: the FT capability shows, and there is no roam.
TEST(ClientRoamsRealCapture, Wpa3WithFtSupportShowsFtAndNoRoam) {
  const auto path = fixtures::shared_capture("wifi-example-captures/wpa3-with-ft-support.pcapng");
  TARNWICK_REQUIRE_SHARED(path);
  WirelessCompanion engine(path.string(), Options{});
  const RecordContext& context = engine.context();
  const BSSID* ap = context.find_bssid(fixtures::mac("e2:20:ae:cb:03:04"));
  ASSERT_NE(ap, nullptr);
  EXPECT_TRUE(ap->auth_akms().has(9));
  EXPECT_NE(ap->get_auth().find("FT SAE"), std::string::npos) << ap->get_auth();
  EXPECT_EQ(ap->channel, 1);
  const Client* station = context.find_client(fixtures::mac("d2:c6:b4:ab:58:88"));
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(station->highest_state, client_state_probing);
  for (const auto& [mac, client] : context.clients) EXPECT_TRUE(client->roams.empty()) << mac.to_string();
}

// Roams in real captures, as tshark shows them. zn2i.pcap: the station's
// last frame to its old BSSID (frame 2, a retried QoS Data frame), then Open
// System authentication, reassociation and the 4-way handshake with "dlink"
// (frames 3 to 11). test1.pcap: a station that never got past message 3 with
// "Smile)" (last frame 82) authenticates with "Vodafone" in the capture's
// last frame.
TEST(ClientRoamsRealCapture, RoamsAsTheCapturesHoldThem) {
  struct RealRoam {
    const char* capture;
    const char* station;
    const char* from;
    const char* to;
    std::string to_ssid;
    RoamMethod method;
    RoamOutcome outcome;
    std::string detail;
    int64_t start_frame;
    std::optional<int64_t> end_frame;
    std::optional<double> taken_ms;
  };
  const RealRoam cases[] = {
      {"aircrack-ng/zn2i.pcap", "00:11:22:33:44:57", "00:12:34:56:78:92", "00:06:4f:12:34:56", "dlink",
       RoamMethod::psk, RoamOutcome::completed, "", 2, 11, 21.006},
      {"aircrack-ng/test1.pcap", "c0:d3:c0:7d:19:65", "f8:1a:67:e5:05:62", "00:0d:58:ef:88:0a", "Vodafone",
       RoamMethod::unknown, RoamOutcome::unknown, "No reassociation captured", 82, std::nullopt, std::nullopt},
  };
  for (const RealRoam& c : cases) {
    SCOPED_TRACE(c.capture);
    const auto path = fixtures::shared_capture(c.capture);
    TARNWICK_REQUIRE_SHARED(path);
    WirelessCompanion engine(path.string(), Options{});
    const RecordContext& context = engine.context();
    size_t roams = 0;
    for (const auto& [mac, client] : context.clients) roams += client->roams.size();
    EXPECT_EQ(roams, 1u);
    const Client* station = context.find_client(fixtures::mac(c.station));
    ASSERT_NE(station, nullptr);
    ASSERT_EQ(station->roams.size(), 1u);
    const Roam& roam = station->roams[0];
    EXPECT_EQ(roam.from_bssid, fixtures::mac(c.from));
    EXPECT_EQ(roam.to_bssid, fixtures::mac(c.to));
    EXPECT_EQ(roam.to_ssid, c.to_ssid);
    EXPECT_EQ(roam.method, c.method);
    EXPECT_EQ(roam.outcome, c.outcome);
    EXPECT_EQ(roam.detail, c.detail);
    EXPECT_EQ(roam.start_frame, c.start_frame);
    EXPECT_EQ(roam.end_frame, c.end_frame);
    if (c.taken_ms) {
      ASSERT_TRUE(roam.duration());
      EXPECT_NEAR(*roam.duration() * 1000, *c.taken_ms, 0.0005);
    }
  }
}

}  // namespace
