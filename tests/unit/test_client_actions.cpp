// A client's Action and Action No Ack frames: the protection check under
// management frame protection, BSS transition management, neighbor reports,
// WMM admission control and the HE/VHT no-ack actions, each category as a
// table of crafted frames, cut-short bodies included; then the routing of
// the engine's action handlers to these operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/missing_field.h"
#include "data_test_support.h"
#include "dissector/action_frames.h"
#include "engine/handlers.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::testing_support;
using fixtures::append_le16;
using fixtures::element;
using ID = Client_Events_ID;

// ---- Action bodies ----------------------------------------------------------------------------

Bytes btm_request(uint8_t mode, uint16_t timer) {
  Bytes b{10, 7, 1, mode};
  append_le16(b, timer);
  b.push_back(0xff);  // validity interval
  return b;
}
Bytes btm_response(uint8_t status) { return {10, 8, 1, status, 0}; }

// Neighbor Report Response with `count` Neighbor Report elements.
Bytes neighbor_report_response(int count) {
  Bytes b{5, 5, 1};
  for (int i = 0; i < count; ++i) {
    const Bytes report{0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(0x60 + i), 0, 0, 0x08, 0x8f, 81, 6, 7};
    b = concat({b, element(52, report)});
  }
  return b;
}

// A WMM ADDTS/DELTS frame with a TSPEC of this TID and direction.
Bytes wmm_frame(uint8_t action, uint8_t status, uint8_t tid = 0, uint8_t direction = 0) {
  Bytes tspec{0x00, 0x50, 0xf2, 0x02, 0x00, 0x01};
  const uint32_t ts_info = uint32_t{tid} << 1 | uint32_t{direction} << 5;
  tspec.insert(tspec.end(), {static_cast<uint8_t>(ts_info), static_cast<uint8_t>(ts_info >> 8), 0});
  tspec.resize(wmm_tspec_length, 0);
  return concat({Bytes{17, action, 1, status}, element(221, tspec)});
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// ---- The operations ---------------------------------------------------------------------------

enum class Op { to, from, noack_to, noack_from };

struct ActionCase {
  const char* name;
  Op op;
  bool pmf;
  Bytes body;
  ClientEvents events;
  uint8_t flags = 0;
  std::vector<std::string> invalid = {};
  const char* exception = nullptr;  // the missing field the exception names
  bool no_category = false;         // thrown on to the routing handler
};

constexpr std::string_view pmf_to =
    "Client using PMF, but it received unprotected action frame. Posible AP defect. Action type:";
constexpr std::string_view pmf_from =
    "Client using PMF, but it sent unprotected action frame. Posible client defect. Action type:";
std::string missing(std::string_view field) {
  return "Frame with missing field " + std::string(field) + ". Possible corrupted/incomplete frame ";
}
std::string cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

Bytes frame_bytes(Op op, const Bytes& body, uint8_t flags) {
  const uint8_t subtype = op == Op::noack_to || op == Op::noack_from ? 14 : 13;
  const bool to = op == Op::to || op == Op::noack_to;
  return fixtures::management_frame(subtype, to ? sta : ap, to ? ap : sta, ap, body, flags);
}

void run(const ActionCase& c) {
  SCOPED_TRACE(c.name);
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.pmf = c.pmf;
  const Dot11Frame frame = bench.next(frame_bytes(c.op, c.body, c.flags));
  auto operation = [&] {
    switch (c.op) {
      case Op::to: client.process_action_to(frame); break;
      case Op::from: client.process_action_from(frame); break;
      case Op::noack_to: client.process_action_noack_to(frame); break;
      case Op::noack_from: client.process_action_noack_from(frame); break;
    }
  };
  if (c.no_category)
    EXPECT_THROW(operation(), MissingField);
  else
    EXPECT_NO_THROW(operation());
  EXPECT_EQ(events_of(client), c.events);
  EXPECT_EQ(bench.invalid_reasons(), c.invalid);
  const auto& exceptions = bench->exceptions;
  if (c.exception) {
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].text.find(std::string("MissingField: ") + c.exception), std::string::npos)
        << exceptions[0].text;
    EXPECT_EQ(exceptions[0].frame, bench->frame.number);
  } else {
    EXPECT_TRUE(exceptions.empty()) << exceptions.front().text;
  }
}

TEST(ClientActions, ProtectionUnderManagementFrameProtection) {
  const std::vector<ActionCase> cases = {
      // A protected body is ciphertext: never read, whatever it holds.
      {"protected to a PMF client", Op::to, true, {0xde, 0xad}, {{ID::protected_action_to, ""}}, protected_bit},
      {"protected from a client without PMF", Op::from, false, {}, {{ID::protected_action_from, ""}},
       protected_bit},
      {"protected no-ack to", Op::noack_to, true, {}, {{ID::protected_action_to, ""}}, protected_bit},
      {"protected no-ack from", Op::noack_from, false, {30}, {{ID::protected_action_from, ""}}, protected_bit},
      {"unprotected radio measurement to", Op::to, true, neighbor_report_response(1),
       {{ID::unprotected_action_to, cat(pmf_to, "Radio Measurement:")}}},
      {"unprotected block ack from", Op::from, true, {3, 0, 1},
       {{ID::unprotected_action_from, cat(pmf_from, "Block Ack ")}}},
      {"unprotected vendor-specific protected from", Op::noack_from, true, {126},
       {{ID::unprotected_action_from, cat(pmf_from, "Vendor-specific Protected")}}},
      {"unprotected protected dual of public to, no ack", Op::noack_to, true, {9, 0},
       {{ID::unprotected_action_to, cat(pmf_to, "Protected Dual of Public Action")}}},
      // SA Query (8) is not among the robust categories checked here.
      {"unprotected SA query to, no ack", Op::noack_to, true, {8, 0}, {{ID::action_to, "Action type:SA Query"}}},
      // WNM is not robust: a PMF client's request is named, not read.
      {"BTM request to a PMF client", Op::to, true, btm_request(0x04, 300), {{ID::action_to, "Action type:WNM"}}},
      {"unknown category to a PMF client", Op::to, true, {200}, {{ID::action_to, "Action type: Unknown"}}},
      // Only Action frames to a PMF client stop at the category.
      {"HE no-ack to a PMF client", Op::noack_to, true, {30, 0}, {{ID::action_to, "Action type:HE"}}},
      {"BTM response from a PMF client", Op::from, true, btm_response(0),
       {{ID::bss_transition_response, "Client response status: Accept"}}},
  };
  for (const auto& c : cases) run(c);
}

TEST(ClientActions, BssTransitionManagement) {
  const std::vector<ActionCase> cases = {
      {"request, disassociation imminent", Op::to, false, btm_request(0x04, 300),
       {{ID::bss_transition_request, "AP requested Client to roam. Disassociation Imminent,  Timer:300"}}},
      {"request, preferred list only", Op::to, false, btm_request(0x01, 300),
       {{ID::bss_transition_request, "AP requested Client to roam. "}}},
      {"request, every mode bit", Op::to, false, btm_request(0x1f, 0),
       {{ID::bss_transition_request, "AP requested Client to roam. Disassociation Imminent,  Timer:0"}}},
      {"request on a no-ack frame", Op::noack_to, false, btm_request(0x04, 300), {}, 0, {}, "Dot11ActionWNM"},
      {"response accept", Op::from, false, btm_response(0),
       {{ID::bss_transition_response, "Client response status: Accept"}}},
      {"response with candidate list", Op::from, false, btm_response(6),
       {{ID::bss_transition_response,
         "Client response status: Reject\u2014STA BSS Transition Candidate List provided"}}},
      {"response status unknown", Op::from, false, btm_response(9),
       {{ID::bss_transition_response, "Client response status: Unknown/Invalid"}}},
      // Other WNM actions leave no trace.
      {"query from", Op::from, false, {10, 6, 1, 19}, {}},
      {"response sent to the client", Op::to, false, btm_response(0), {}},
      {"request sent by the client", Op::from, false, btm_request(0x04, 1), {}},
      {"sleep mode request", Op::from, false, concat({Bytes{10, 16, 1}, element(93, {0, 0, 10, 0})}), {}},
      {"sleep mode response", Op::to, false, concat({Bytes{10, 17, 1, 0, 0}, element(93, {0, 0, 10, 0})}), {}},
      // Cut short: from the client counted invalid, to it an exception.
      {"request cut in its timer", Op::to, false, cut(btm_request(0x04, 300), 5), {}, 0, {}, "dissasociation_timer"},
      {"request cut before its mode", Op::to, false, {10, 7, 1}, {}, 0, {}, "request_mode"},
      {"request without the timer it needs not", Op::to, false, {10, 7, 1, 0x01},
       {{ID::bss_transition_request, "AP requested Client to roam. "}}},
      {"response cut before its status", Op::from, false, {10, 8, 1}, {}, 0, {missing("status_code")}},
      {"WNM without an action code", Op::from, false, {10}, {}, 0, {missing("action")}},
      {"WNM to without an action code", Op::to, false, {10}, {}, 0, {}, "action"},
  };
  for (const auto& c : cases) run(c);
}

TEST(ClientActions, NeighborReports) {
  Bytes cut_third = neighbor_report_response(3);
  cut_third.pop_back();
  const std::vector<ActionCase> cases = {
      {"three reports", Op::to, false, neighbor_report_response(3),
       {{ID::rm_neig_report_response, "BSSID reported count:3"}}},
      {"no report", Op::to, false, neighbor_report_response(0),
       {{ID::rm_neig_report_response, "BSSID reported count:0"}}},
      {"third report cut short", Op::to, false, cut_third,
       {{ID::rm_neig_report_response, "BSSID reported count:2"}}},
      {"request from", Op::from, false, {5, 4, 1}, {{ID::rm_neig_report_request, ""}}},
      {"request without its dialog token", Op::from, false, {5, 4}, {{ID::rm_neig_report_request, ""}}},
      {"measurement request to", Op::to, false, {5, 0, 1, 0, 0}, {}},
      {"response sent by the client", Op::from, false, neighbor_report_response(1), {}},
      {"response without its dialog token", Op::to, false, {5, 5}, {}, 0, {}, "dialog_token"},
      {"radio measurement from without action", Op::from, false, {5}, {}, 0, {missing("action")}},
      {"response on a no-ack frame", Op::noack_to, false, neighbor_report_response(1), {}, 0, {}, "Dot11ActionRM"},
  };
  for (const auto& c : cases) run(c);
}

TEST(ClientActions, WmmAdmissionControl) {
  const std::vector<ActionCase> cases = {
      {"ADDTS request TID 6 bidirectional", Op::from, false, wmm_frame(0, 0, 6, 3),
       {{ID::wmm_addts_request, "Client ADDTS request. TID:6 Direction:Bidirectional"}}},
      {"ADDTS request TID 15 uplink", Op::from, false, wmm_frame(0, 0, 15, 0),
       {{ID::wmm_addts_request, "Client ADDTS request. TID:15 Direction:Uplink"}}},
      {"ADDTS response accepted", Op::to, false, wmm_frame(1, 0),
       {{ID::wmm_addts_response, "Response with status: Admission Acepted"}}},
      {"ADDTS response refused", Op::to, false, wmm_frame(1, 3),
       {{ID::wmm_addts_response, "Response with status: Refused"}}},
      {"ADDTS response status unknown", Op::to, false, wmm_frame(1, 7),
       {{ID::wmm_addts_response, "Response with status: Unknown/Invalid"}}},
      {"DELTS to", Op::to, false, wmm_frame(2, 0), {{ID::wmm_deldts, ""}}},
      {"DELTS from", Op::from, false, wmm_frame(2, 0), {{ID::wmm_deldts, ""}}},
      {"DELTS without TSPEC", Op::to, false, {17, 2}, {{ID::wmm_deldts, ""}}},
      {"ADDTS request sent to the client", Op::to, false, wmm_frame(0, 0),
       {{ID::error, "Invalid WMM action type to client"}}},
      {"ADDTS response sent by the client", Op::from, false, wmm_frame(1, 0),
       {{ID::error, "Invalid WMM action type from client"}}},
      {"ADDTS request without TSPEC", Op::from, false, {17, 0, 1, 0}, {}, 0, {missing("tsinfo_tid")}},
      {"ADDTS request cut in TS Info", Op::from, false, cut(wmm_frame(0, 0, 6, 3), 13), {}, 0,
       {missing("tsinfo_tid")}},
      {"ADDTS response without status", Op::to, false, {17, 1, 1}, {}, 0, {}, "status_code"},
      {"WMM on a no-ack frame", Op::noack_to, false, wmm_frame(2, 0), {}, 0, {}, "Dot11ActionWMM"},
  };
  for (const auto& c : cases) run(c);
}

TEST(ClientActions, NoAckActionsAndOtherCategories) {
  const std::vector<ActionCase> cases = {
      {"HE beamforming", Op::noack_from, false, {30, 0},
       {{ID::action_noack_from, "HE: HE Compressed Beamforming/CQI"}}},
      {"HE unknown action", Op::noack_from, false, {30, 9}, {{ID::action_noack_from, "HE: Unknown/Invalid"}}},
      {"VHT operating mode", Op::noack_from, false, {21, 2},
       {{ID::action_noack_from, "VHT: Operating Mode Notification"}}},
      {"VHT unknown action", Op::noack_from, false, {21, 7}, {{ID::action_noack_from, "VHT: Unknown/Invalid"}}},
      {"HT no-ack", Op::noack_from, false, {7, 0}, {{ID::action_noack_from, "Action no ack type:HT"}}},
      {"unknown no-ack category", Op::noack_from, false, {200},
       {{ID::action_noack_from, "Action no ack type:Unknwon"}}},
      {"HE cut before its action", Op::noack_from, false, {30}, {}, 0, {}, "action"},
      {"empty no-ack body", Op::noack_from, false, {}, {}, 0, {}, nullptr, true},
      {"HE no-ack to", Op::noack_to, false, {30, 0}, {{ID::action_to, "Action type:HE"}}},
      {"vendor-specific from", Op::from, false, {127, 0x00, 0x10, 0x18},
       {{ID::action_from, "Action type:Vendor-specific"}}},
      {"unknown category from", Op::from, false, {200}, {{ID::action_from, "Action type:Unknwon"}}},
      {"block ack ADDBA request to", Op::to, false, {3, 0, 1, 0x10, 0x02, 0, 0, 0, 0},
       {{ID::action_to, "Action type:Block Ack "}}},
      {"block ack ADDBA response from", Op::from, false, {3, 1, 1, 0, 0, 0x10, 0x02, 0, 0},
       {{ID::action_from, "Action type:Block Ack "}}},
      {"HE on an Action frame from", Op::from, false, {30, 0}, {{ID::action_from, "Action type:HE"}}},
      {"HT to", Op::to, false, {7, 1, 1}, {{ID::action_to, "Action type:HT"}}},
      // Without its Category the body is left to the routing handler.
      {"empty body from", Op::from, false, {}, {}, 0, {}, nullptr, true},
      {"empty body from a PMF client", Op::from, true, {}, {}, 0, {}, nullptr, true},
      {"empty body to", Op::to, true, {}, {}, 0, {}, nullptr, true},
      {"empty body no-ack to", Op::noack_to, false, {}, {}, 0, {}, nullptr, true},
  };
  for (const auto& c : cases) run(c);
}

// A frame counted invalid for a reason already seen costs the same count,
// and the reason is kept once with every frame number.
TEST(ClientActions, RepeatedCutShortFramesCountEach) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  for (int i = 0; i < 3; ++i) client.process_action_from(bench.next(frame_bytes(Op::from, {10, 8, 1}, 0)));
  EXPECT_EQ(bench->stat(RecordContext::invalid_frames_stat), 3u);
  const auto reasons = bench->invalid_frames().by_reason();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0].first, missing("status_code"));
  EXPECT_EQ(reasons[0].second, 3u);
  EXPECT_TRUE(client.events.empty());
}

// ---- Routing by the engine's handlers ---------------------------------------------------------

TEST(ClientActionHandlers, RouteToTheClientOperations) {
  const MacAddress stranger = fixtures::mac("a4:5e:60:0f:0f:0f");
  struct Route {
    const char* name;
    bool no_ack;
    MacAddress receiver, transmitter;
    Bytes body;
    MacAddress client;
    ClientEvents events;
  };
  const std::vector<Route> routes = {
      {"request to a known client", false, sta, ap, btm_request(0x01, 0), sta,
       {{ID::bss_transition_request, "AP requested Client to roam. "}}},
      {"response from a known client", false, ap, sta, btm_response(0), sta,
       {{ID::bss_transition_response, "Client response status: Accept"}}},
      {"from an unseen station to the BSSID", false, ap, stranger, {5, 4, 1}, stranger,
       {{ID::rm_neig_report_request, ""}}},
      {"from the BSSID to an unseen station", false, stranger, ap, neighbor_report_response(2), stranger,
       {{ID::rm_neig_report_response, "BSSID reported count:2"}}},
      {"no-ack from a known client", true, ap, sta, {30, 0}, sta,
       {{ID::action_noack_from, "HE: HE Compressed Beamforming/CQI"}}},
      {"no-ack from the BSSID to an unseen station", true, stranger, ap, {21, 2}, stranger,
       {{ID::action_to, "Action type:VHT"}}},
      {"no-ack from an unseen station to the BSSID", true, ap, stranger, {21, 0}, stranger,
       {{ID::action_noack_from, "VHT: VHT Compressed Beamforming/CQI"}}},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    DataBench bench;
    secured_bssid(bench);
    bench.client(sta);
    const Dot11Frame frame = bench.next(
        fixtures::management_frame(r.no_ack ? 14 : 13, r.receiver, r.transmitter, ap, r.body, 0, 1));
    if (r.no_ack)
      _parse_action_noack(bench.context(), frame);
    else
      _parse_action(bench.context(), frame);
    const Client* client = bench->find_client(r.client);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(events_of(*client), r.events);
    EXPECT_TRUE(bench->exceptions.empty());
    EXPECT_EQ(bench->stat(RecordContext::invalid_frames_stat), 0u);
  }
}

// A cut-short frame from a client reaches the invalid-frame count through
// the handler, not its exceptions; so does a body without its Category,
// counted by the handler with its own text.
TEST(ClientActionHandlers, CutShortFrameFromClientIsCountedInvalid) {
  DataBench bench;
  secured_bssid(bench);
  bench.client(sta);
  _parse_action(bench.context(), bench.next(fixtures::management_frame(13, ap, sta, ap, {17, 0, 1, 0}, 0, 1)));
  _parse_action(bench.context(), bench.next(fixtures::management_frame(13, ap, sta, ap, {}, 0, 2)));
  _parse_action_noack(bench.context(), bench.next(fixtures::management_frame(14, ap, sta, ap, {}, 0, 3)));
  EXPECT_EQ(bench.invalid_reasons(), (std::vector<std::string>{missing("tsinfo_tid"),
                                                               "Frame is missing field: Category",
                                                               "Frame is missing field Category"}));
  EXPECT_TRUE(bench->exceptions.empty());
  EXPECT_TRUE(bench->find_client(sta)->events.empty());
}

}  // namespace
