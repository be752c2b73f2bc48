// Action frames of real public captures, as the client timelines show them,
// checked against tshark's reading of the same frames:
//   tshark -r FILE -Y 'wlan.fc.type_subtype==0x0d || wlan.fc.type_subtype==0x0e'
//          -T fields -e frame.number -e wlan.ta -e wlan.ra -e wlan.fc.protected
//          -e wlan.fixed.category_code -e wlan.fixed.action_code
// WNM sleep mode frames are not among the WNM actions a timeline shows, so
// the sleep test capture shows only its HT action.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using ID = Client_Events_ID;

namespace {

using Timeline = std::vector<std::pair<ID, std::string>>;

std::unique_ptr<WirelessCompanion> analyse(const std::filesystem::path& path) {
  auto previous = Logger::set_sink([](auto, auto) {});
  auto engine = std::make_unique<WirelessCompanion>(path.string(), Options{});
  Logger::set_sink(previous);
  return engine;
}

#define ANALYSE_OR_SKIP(engine, relative)            \
  TARNWICK_REQUIRE_SHARED(shared_capture(relative)); \
  const auto engine = analyse(shared_capture(relative)); \
  ASSERT_FALSE(engine->critical_error)

bool is_action_event(ID id) {
  switch (id) {
    case ID::bss_transition_request:
    case ID::bss_transition_response:
    case ID::rm_neig_report_request:
    case ID::rm_neig_report_response:
    case ID::wmm_addts_request:
    case ID::wmm_addts_response:
    case ID::wmm_deldts:
    case ID::unprotected_action_from:
    case ID::unprotected_action_to:
    case ID::protected_action_from:
    case ID::protected_action_to:
    case ID::action_from:
    case ID::action_to:
    case ID::action_noack_from:
      return true;
    default:
      return false;
  }
}

// The client's action events, one per frame, in timeline order. After the
// frame loop a run of summary events is hidden under one row of its own;
// the hidden rows are the frames' events.
Timeline action_events(const WirelessCompanion& engine, const char* station) {
  const Client* client = engine.context().find_client(mac(station));
  if (!client) {
    ADD_FAILURE() << "no client " << station;
    return {};
  }
  Timeline out;
  for (const Event& e : client->events) {
    const auto id = static_cast<ID>(e.event_id());
    if (is_action_event(id) && (!Client_Events::do_summary(id) || e.hide())) out.emplace_back(id, e.info());
  }
  return out;
}

// No action frame of the capture failed in the client's operations.
void expect_no_action_failures(const WirelessCompanion& engine) {
  for (const auto& note : engine.context().exceptions)
    EXPECT_EQ(note.text.find("process_action"), std::string::npos) << note.frame << ": " << note.text;
  const auto& invalid = engine.context().invalid_frames();
  for (size_t i = 0; i < invalid.kept(); ++i)
    EXPECT_EQ(invalid.reason(i).find("missing field"), std::string::npos) << invalid.frame(i);
}

// Frame 21: HT action from the AP; 23, 28: WNM Sleep Mode requests of the
// client; 25, 30: the AP's responses.
TEST(ActionsOfRealCaptures, WnmSleepTestShowsItsHtActionOnly) {
  ANALYSE_OR_SKIP(engine, "wifi-example-captures/wnm_sleep_test-wpa2-psk:12345678.pcapng");
  EXPECT_EQ(action_events(*engine, "02:00:00:00:00:00"), (Timeline{{ID::action_to, "Action type:HT"}}));
  EXPECT_FALSE(engine->context().find_client(mac("02:00:00:00:00:00"))->pmf);
  expect_no_action_failures(*engine);
}

// Frame 57: HT action from the AP; then two ADDBA exchanges (61/63 started
// by the client, 70/72 by the AP).
TEST(ActionsOfRealCaptures, FilsHandshakeBlockAckAgreements) {
  ANALYSE_OR_SKIP(engine, "wifi-example-captures/fils-handshake.pcapng");
  EXPECT_EQ(action_events(*engine, "02:00:00:00:00:00"), (Timeline{{ID::action_to, "Action type:HT"},
                                                                   {ID::action_from, "Action type:Block Ack "},
                                                                   {ID::action_to, "Action type:Block Ack "},
                                                                   {ID::action_to, "Action type:Block Ack "},
                                                                   {ID::action_from, "Action type:Block Ack "}}));
  expect_no_action_failures(*engine);
}

// WPA3 client with management frame protection: frames 97, 98, 119 and 204
// from the AP are protected, and so is the client's frame 122 to the AP. The
// AP's own SAE commit makes no client of the AP.
TEST(ActionsOfRealCaptures, Wpa3TransitionProtectedActions) {
  ANALYSE_OR_SKIP(engine, "wifi-example-captures/wpa3_transition_wpa3client_5ghz.pcapng");
  EXPECT_EQ(action_events(*engine, "2c:b0:5d:5b:d2:65"), (Timeline{{ID::protected_action_to, ""},
                                                                   {ID::protected_action_to, ""},
                                                                   {ID::protected_action_to, ""},
                                                                   {ID::protected_action_from, ""},
                                                                   {ID::protected_action_to, ""}}));
  EXPECT_EQ(engine->context().find_client(mac("00:a0:57:2e:19:b1")), nullptr);
  expect_no_action_failures(*engine);
}

// No public capture here carries BSS transition management, neighbor
// reports, WMM admission control or HE no-ack actions: a capture made with
// the fixture builder does, with one frame cut short. The station is first
// seen in the AP's BSS transition request, which creates its record.
TEST(ActionsOfFixtureCapture, ClientTimelineOfEveryAnalysedCategory) {
  const MacAddress ap = mac("00:11:22:33:44:51"), sta = mac("a4:5e:60:01:02:03");
  uint16_t ap_seq = 0, sta_seq = 0;
  auto to_sta = [&](uint8_t subtype, const Bytes& body) {
    return radiotap(management_frame(subtype, sta, ap, ap, body, 0, ++ap_seq));
  };
  auto from_sta = [&](uint8_t subtype, const Bytes& body) {
    return radiotap(management_frame(subtype, ap, sta, ap, body, 0, ++sta_seq));
  };
  Bytes tspec{0x00, 0x50, 0xf2, 0x02, 0x00, 0x01, 6 << 1 | 3 << 5, 0, 0};  // TID 6, bidirectional
  tspec.resize(61, 0);
  const Bytes report = element(52, {0x00, 0x11, 0x22, 0x33, 0x44, 0x61, 0, 0, 0x08, 0x8f, 81, 6, 7});
  const std::vector<Bytes> frames = {
      radiotap(beacon(ap, "lab", ++ap_seq)),
      to_sta(13, {10, 7, 1, 0x05, 0x2c, 0x01, 0xff}),                           // BTM request, timer 300
      from_sta(13, {10, 8, 1, 6, 0}),                                           // BTM response, status 6
      from_sta(13, {5, 4, 1}),                                                  // neighbor report request
      to_sta(13, concat({Bytes{5, 5, 1}, report, report, report})),             // three reports
      from_sta(13, concat({Bytes{17, 0, 1, 0}, element(221, tspec)})),          // ADDTS request
      to_sta(13, concat({Bytes{17, 1, 1, 0}, element(221, tspec)})),            // ADDTS response
      from_sta(13, concat({Bytes{17, 2, 1, 0}, element(221, tspec)})),          // DELTS
      from_sta(14, {30, 0}),                                                    // HE no-ack
      from_sta(13, {10, 8, 1}),                                                 // BTM response cut short
  };
  TempDir dir;
  const auto path = dir / "actions.pcap";
  write_pcap(path, 127, frames);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  EXPECT_EQ(action_events(*engine, "a4:5e:60:01:02:03"),
            (Timeline{{ID::bss_transition_request, "AP requested Client to roam. Disassociation Imminent,  Timer:300"},
                      {ID::bss_transition_response,
                       "Client response status: Reject\u2014STA BSS Transition Candidate List provided"},
                      {ID::rm_neig_report_request, ""},
                      {ID::rm_neig_report_response, "BSSID reported count:3"},
                      {ID::wmm_addts_request, "Client ADDTS request. TID:6 Direction:Bidirectional"},
                      {ID::wmm_addts_response, "Response with status: Admission Acepted"},
                      {ID::wmm_deldts, ""},
                      {ID::action_noack_from, "HE: HE Compressed Beamforming/CQI"}}));
  const auto& invalid = engine->context().invalid_frames();
  ASSERT_EQ(invalid.kept(), 1u);
  EXPECT_EQ(invalid.frame(0), frames.size());
  EXPECT_EQ(invalid.reason(0), "Frame with missing field status_code. Possible corrupted/incomplete frame ");
  EXPECT_TRUE(engine->context().exceptions.empty());
}

}  // namespace
