// AP radios: grouping of BSSIDs by base MAC, neighbor discovery frames and
// their payload layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/capture_builder.h"
#include "dissector/orvane_ndp.h"
#include "records/ap_radio.h"
#include "records/record_context.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_dot11 = 105;
const MacAddress f0 = mac("aa:bb:cc:dd:ee:f0");
const MacAddress f1 = mac("aa:bb:cc:dd:ee:f1");
const MacAddress f3 = mac("aa:bb:cc:dd:ee:f3");
const MacAddress f5 = mac("aa:bb:cc:dd:ee:f5");

struct Engine {
  RecordContext context;

  RecordContext* operator->() { return &context; }

  // The frame a record operation is being called for.
  void at_frame(uint64_t number, double time, std::optional<MacAddress> bssid, std::optional<int> rssi = -55) {
    context.frame.number = number;
    context.frame.time = time;
    context.frame.bssid = bssid;
    context.frame.rssi = rssi;
  }
  std::vector<std::string> invalid_reasons_since(size_t first) {
    std::vector<std::string> reasons;
    const auto& invalid = context.invalid_frames();
    for (size_t i = first; i < invalid.kept(); ++i) reasons.push_back(invalid.reason(i));
    return reasons;
  }
};

// 38 octets with a distinct value in every field.
Bytes ndp_payload(uint8_t type, uint8_t channel, uint8_t power, uint8_t serving) {
  Bytes p = {3, type};
  for (uint8_t i = 0; i < 8; ++i) p.push_back(0x10 + i);  // group id
  p.insert(p.end(), {192, 168, 1, 20});                     // ip_addr
  p.insert(p.end(), {channel, power, 7, serving, 5, 0xf6, 0x0c, 2});
  for (uint8_t i = 0; i < 16; ++i) p.push_back(0xa0 + i);  // hash
  return p;
}

Bytes snap(uint16_t code, const Bytes& payload) {
  Bytes b = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
  append_be16(b, code);
  return concat({b, payload});
}

TEST(ApRadioGrouping, BssidsOfOneBaseMacShareARadio) {
  Engine e;
  e->add_ap_radio(f1, base_mac_of(f1));
  e->add_ap_radio(f3, base_mac_of(f3));
  e->add_ap_radio(f1, base_mac_of(f1));
  ASSERT_TRUE(e->ap_radios.contains(f0));
  const AP_Radio& radio = *e->ap_radios.at(f0);
  EXPECT_EQ(radio.base_mac, f0);
  EXPECT_EQ(radio.bssids, (std::vector<MacAddress>{f1, f3}));
  EXPECT_EQ(radio.found, "Management Frame");
  EXPECT_FALSE(radio.channel);
  EXPECT_TRUE(radio.events.empty());
}

TEST(ApRadioGrouping, NdpBeforeBeaconCreatesTheRadioFromTheBaseMac) {
  Engine e;
  e.at_frame(7, 1000.0, std::nullopt);
  ap_radio_for_ndp(e.context, f5).process_ndp(OrvaneRRMNDP(ndp_payload(27, 1, 3, 36)));
  ASSERT_TRUE(e->ap_radios.contains(f0));
  AP_Radio& radio = *e->ap_radios.at(f0);
  EXPECT_EQ(radio.found, "NDP");
  EXPECT_EQ(radio.bssids, std::vector<MacAddress>{f0});

  e->add_ap_radio(f1, f0);
  EXPECT_EQ(&ap_radio_for_ndp(e.context, f5), &radio);
  EXPECT_EQ(radio.bssids, (std::vector<MacAddress>{f0, f1}));
  EXPECT_EQ(radio.found, "NDP");
}

TEST(ApRadioNdp, SuccessiveFramesKeepTheLastValuesAndTimelineEveryOne) {
  Engine e;
  AP_Radio radio(e.context, f1);
  e.at_frame(10, 1000.0, f1);
  radio.process_ndp(OrvaneRRMNDP(ndp_payload(27, 1, 4, 36)));
  e.at_frame(11, 1000.5, f1);
  radio.process_ndp(OrvaneRRMNDP(ndp_payload(27, 6, 2, 36)));
  EXPECT_EQ(radio.channel, 6);
  EXPECT_EQ(radio.power_level, 2);
  EXPECT_EQ(radio.serving_channel, 36);
  ASSERT_EQ(radio.events.size(), 2u);
  EXPECT_EQ(radio.events[0].event_id(), static_cast<int>(AP_Radio_Events_ID::ndp));
  EXPECT_EQ(radio.events[0].info(), "AP NDP seen on channel: 1. TX power: 4. Serving Channel 36");
  EXPECT_EQ(radio.events[1].info(), "AP NDP seen on channel: 6. TX power: 2. Serving Channel 36");
  EXPECT_EQ(radio.events[1].frame_num(), FrameNumber(11));
}

struct RejectedNdp {
  const char* name;
  Bytes payload;
  std::string reason;
};

class ApRadioRejectedNdp : public testing::TestWithParam<RejectedNdp> {};

TEST_P(ApRadioRejectedNdp, CountsTheFrameInvalidAndChangesNothing) {
  Engine e;
  AP_Radio radio(e.context, f1);
  const size_t before = e->invalid_frames().kept();
  e.at_frame(3, 1000.0, f1);
  radio.process_ndp(OrvaneRRMNDP(GetParam().payload));
  EXPECT_EQ(e.invalid_reasons_since(before), std::vector<std::string>{GetParam().reason});
  EXPECT_FALSE(radio.channel);
  EXPECT_FALSE(radio.power_level);
  EXPECT_FALSE(radio.serving_channel);
  EXPECT_TRUE(radio.events.empty());
}

Bytes cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApRadioRejectedNdp,
    testing::Values(
        RejectedNdp{"type_26", ndp_payload(26, 1, 4, 36), "NDP with invalid payload type, ignoring"},
        RejectedNdp{"empty", {}, "NDP Frame is missing field payload_type"},
        RejectedNdp{"cut_after_type", cut(ndp_payload(27, 1, 4, 36), 2), "NDP Frame is missing field channel"},
        RejectedNdp{"cut_after_power", cut(ndp_payload(27, 1, 4, 36), 16),
                    "NDP Frame is missing field serving_channel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApRadioEvents, MissingValuesComeFromTheCurrentFrame) {
  Engine e;
  AP_Radio radio(e.context, f1);
  e.at_frame(42, 1700000000.25, f3, -61);
  radio.add_event(AP_Radio_Events_ID::channel_change, "moved");
  radio.add_event(AP_Radio_Events_ID::rate_mismatch, "", FrameNumber::na(), EventTime("NA"));
  radio.add_event(AP_Radio_Events_ID::ndp, "", FrameNumber(0), EventTime(0.0), std::nullopt);
  radio.add_event(AP_Radio_Events_ID::ndp, "", FrameNumber(5), EventTime(1700000001.0), f1);

  ASSERT_EQ(radio.events.size(), 4u);
  const Event& now = radio.events[0];
  EXPECT_EQ(now.frame_num(), FrameNumber(42));
  EXPECT_EQ(now.time(), format_event_time(*to_local_time(1700000000.25)));
  EXPECT_EQ(now.bssid(), "aa:bb:cc:dd:ee:f3");
  EXPECT_EQ(now.rssi(), SignalLevel(-61));
  EXPECT_EQ(now.info(), "moved");

  EXPECT_TRUE(radio.events[1].frame_num().is_na());
  EXPECT_EQ(radio.events[1].time(), "NA");
  EXPECT_EQ(radio.events[2].frame_num(), FrameNumber(42));   // 0 counts as not given
  EXPECT_EQ(radio.events[2].time(), now.time());
  EXPECT_EQ(radio.events[3].frame_num(), FrameNumber(5));
  EXPECT_EQ(radio.events[3].bssid(), "aa:bb:cc:dd:ee:f1");
  EXPECT_NE(radio.events[3].time(), now.time());
}

TEST(OrvaneNdpLayout, DecodesEveryFieldBehindItsSnapCode) {
  const Bytes llc = snap(0xCCCD, ndp_payload(27, 11, 9, 149));
  auto ndp = OrvaneRRMNDP::from_llc(llc);
  ASSERT_TRUE(ndp);
  EXPECT_EQ(ndp->slot(), 3);
  EXPECT_EQ(ndp->payload_type(), 27);
  EXPECT_EQ(Bytes(ndp->group_id()->begin(), ndp->group_id()->end()),
            (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(ndp->ip_addr(), (std::array<uint8_t, 4>{192, 168, 1, 20}));
  EXPECT_EQ(ndp->channel(), 11);
  EXPECT_EQ(ndp->power_level(), 9);
  EXPECT_EQ(ndp->antenna_pattern(), 7);
  EXPECT_EQ(ndp->serving_channel(), 149);
  EXPECT_EQ(ndp->phy_type(), 5);
  EXPECT_EQ(ndp->power_level_dbm(), -10);
  EXPECT_EQ(ndp->client_power(), 12);
  EXPECT_EQ(ndp->chan_width(), 2);
  ASSERT_TRUE(ndp->hash());
  EXPECT_EQ(ndp->hash()->size(), 16u);
  EXPECT_EQ(ndp->hash()->front(), 0xa0);
  EXPECT_EQ(ndp->hash()->back(), 0xaf);
}

TEST(OrvaneNdpLayout, OtherSnapCodesAndNonSnapCarryNoPayload) {
  EXPECT_FALSE(OrvaneRRMNDP::from_llc(snap(0x0800, ndp_payload(27, 1, 1, 1))));
  EXPECT_FALSE(OrvaneRRMNDP::from_llc(Bytes{0xaa, 0xaa, 0x03, 0, 0}));
  Bytes not_snap = snap(0xCCCD, ndp_payload(27, 1, 1, 1));
  not_snap[2] = 0x13;
  EXPECT_FALSE(OrvaneRRMNDP::from_llc(not_snap));
}

TEST(OrvaneNdpLayout, CutPayloadKeepsTheFieldsItHolds) {
  const Bytes payload = cut(ndp_payload(27, 1, 4, 36), 18);  // ends with serving_channel
  OrvaneRRMNDP ndp(payload);
  EXPECT_EQ(ndp.payload_type(), 27);
  EXPECT_EQ(ndp.channel(), 1);
  EXPECT_EQ(ndp.power_level(), 4);
  EXPECT_EQ(ndp.serving_channel(), 36);
  EXPECT_FALSE(ndp.phy_type());
  EXPECT_FALSE(ndp.hash());
}

}  // namespace
