// Action and Action No Ack bodies: category dispatch, the WNM, Radio
// Measurement, WMM, Block Ack, VHT and Spectrum Management layouts, and the
// Channel Switch Announcement and Neighbor Report elements. Every layout is
// also cut after each octet, to check that each field appears exactly when
// its last octet is there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dissector/action_elements.h"
#include "dissector/action_frames.h"
#include "dissector/dot11.h"
#include "dissector/elements.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using Span = std::span<const uint8_t>;

// A field of a layout: the offset after its last octet, and whether a view
// over the given octets shows it.
struct FieldEnd {
  const char* name;
  size_t end;
  std::function<bool(Span)> present;
};

// Cuts `full` after every octet: each field is present exactly when its end
// was kept, and truncated() holds exactly while the layout's end is missing.
void expect_fields_end_where_declared(const Bytes& full, const std::vector<FieldEnd>& fields,
                                      const std::function<bool(Span)>& truncated, size_t layout_end) {
  ASSERT_GE(full.size(), layout_end);
  for (size_t n = 0; n <= full.size(); ++n) {
    const Span cut(full.data(), n);
    for (const FieldEnd& f : fields) EXPECT_EQ(f.present(cut), n >= f.end) << f.name << ", body cut at " << n;
    EXPECT_EQ(truncated(cut), n < layout_end) << "truncated(), body cut at " << n;
  }
}

template <class Layout>
std::function<bool(Span)> truncated_of() {
  return [](Span s) { return Layout(s).truncated(); };
}

Bytes wnm_transition_request(uint8_t mode, uint16_t timer, uint8_t validity, const Bytes& url = {}) {
  Bytes b{10, 7, 0x21, mode};
  append_le16(b, timer);
  b.push_back(validity);
  if (mode & 0x10) {
    b.push_back(static_cast<uint8_t>(url.size()));
    b.insert(b.end(), url.begin(), url.end());
  }
  return b;
}

// A WMM action whose element is a TSPEC with the given TS Info octets and
// the numbers 0x0101, 0x0202, ... in field order.
Bytes wmm_tspec_action(uint8_t action, uint8_t status, Bytes ts_info) {
  Bytes b{17, action, 0x05, status, 221, 61, 0x00, 0x50, 0xf2, 2, 2, 1};
  b.insert(b.end(), ts_info.begin(), ts_info.end());
  append_le16(b, 0x0101);
  append_le16(b, 0x0202);
  for (uint32_t i = 3; i <= 13; ++i) append_le32(b, i * 0x01010101u);
  append_le16(b, 0x0e0e);
  append_le16(b, 0x0f0f);
  return b;
}

const MacAddress target = mac("00:11:22:33:44:55");

// ---- Category dispatch --------------------------------------------------------------------

TEST(ActionDispatch, FrameKindAndCategorySelectTheLayout) {
  const Bytes he{30, 1};
  const Bytes vht{21, 1};
  const Bytes wnm{10, 7};
  EXPECT_EQ(Dot11Action(he, Dot11Action::Kind::no_ack).find<Dot11ActionNoAckHE>()->action(), 1);
  EXPECT_FALSE(Dot11Action(he, Dot11Action::Kind::action).find<Dot11ActionNoAckHE>());
  EXPECT_TRUE(Dot11Action(vht, Dot11Action::Kind::no_ack).find<Dot11ActionNoAckVHT>());
  EXPECT_FALSE(Dot11Action(vht, Dot11Action::Kind::no_ack).find<Dot11ActionVHT>());
  EXPECT_TRUE(Dot11Action(vht, Dot11Action::Kind::action).find<Dot11ActionVHT>());
  // WNM, Radio Measurement and WMM have no layout under Action No Ack.
  EXPECT_FALSE(Dot11Action(wnm, Dot11Action::Kind::no_ack).find<Dot11ActionWNM>());
  EXPECT_TRUE(Dot11Action(wnm, Dot11Action::Kind::action).find<Dot11ActionWNM>());
  EXPECT_FALSE(Dot11Action(wnm, Dot11Action::Kind::action).find<Dot11ActionWMM>());
  EXPECT_FALSE(Dot11Action(Bytes{}, Dot11Action::Kind::action).find<Dot11ActionWNM>());
}

TEST(ActionDispatch, OnlyTheListedCategoriesHaveALayout) {
  const std::vector<int> with_layout{0, 1, 3, 4, 5, 6, 7, 8, 10, 16, 17, 21, 26};
  const std::vector<int> no_ack_layout{21, 30};
  for (int c = 0; c < 256; ++c) {
    const Bytes body{static_cast<uint8_t>(c), 0};
    const bool listed = std::find(with_layout.begin(), with_layout.end(), c) != with_layout.end();
    const bool listed_no_ack = std::find(no_ack_layout.begin(), no_ack_layout.end(), c) != no_ack_layout.end();
    EXPECT_EQ(Dot11Action(body, Dot11Action::Kind::action).has_category_layout(), listed) << c;
    EXPECT_EQ(Dot11Action(body, Dot11Action::Kind::no_ack).has_category_layout(), listed_no_ack) << c;
  }
  EXPECT_FALSE(Dot11Action(Bytes{}).has_category_layout());
}

TEST(ActionDispatch, OfTakesManagementSubtypes13And14WithAWholeHeader) {
  struct Case {
    const char* name;
    uint8_t type, subtype;
    size_t cut;  // octets removed from the end
    bool found, no_ack;
  };
  const Case cases[] = {
      {"action", 0, 13, 0, true, false},
      {"action no ack", 0, 14, 0, true, true},
      {"header only", 0, 13, 3, true, false},
      {"header cut", 0, 13, 4, false, false},
      {"beacon", 0, 8, 0, false, false},
      {"data subtype 13", 2, 13, 0, false, false},
  };
  for (const auto& c : cases) {
    Dot11Header h;
    h.type = c.type;
    h.subtype = c.subtype;
    Bytes frame = dot11_frame(h, {10, 8, 1});
    frame.resize(frame.size() - c.cut);
    const auto action = Dot11Action::of(Dot11Frame(frame, false));
    ASSERT_EQ(action.has_value(), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(action->is_no_ack(), c.no_ack) << c.name;
    EXPECT_EQ(action->body().size(), 3 - c.cut) << c.name;
  }
}

// ---- WNM ----------------------------------------------------------------------------------

TEST(WnmLayout, TransitionRequestWithoutUrl) {
  const Bytes body = wnm_transition_request(0x04, 0x0010, 0xff);
  const Dot11ActionWNM wnm(body);
  EXPECT_EQ(wnm.action(), 7);
  EXPECT_EQ(wnm.dialog_token(), 0x21);
  EXPECT_EQ(wnm.request_mode(), 0x04);
  EXPECT_EQ(wnm.dissasociation_inminent(), true);
  EXPECT_EQ(wnm.preferred_list(), false);
  EXPECT_EQ(wnm.ess_dissasociation_inminent(), false);
  EXPECT_EQ(wnm.dissasociation_timer(), 16);
  EXPECT_EQ(wnm.validity_interval(), 0xff);
  EXPECT_FALSE(wnm.url_len());
  EXPECT_FALSE(wnm.url());
  EXPECT_FALSE(wnm.status_code());
  EXPECT_FALSE(wnm.BSSID());
  EXPECT_FALSE(wnm.truncated());
}

TEST(WnmLayout, RequestModeBitsAreReadOneByOne) {
  struct Case {
    uint8_t mode;
    bool preferred, abridged, imminent, termination, ess;
  };
  const Case cases[] = {
      {0x01, true, false, false, false, false}, {0x02, false, true, false, false, false},
      {0x04, false, false, true, false, false}, {0x08, false, false, false, true, false},
      {0x10, false, false, false, false, true}, {0xe0, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const Bytes body = wnm_transition_request(c.mode, 0, 0, {});
    const Dot11ActionWNM wnm(body);
    EXPECT_EQ(wnm.preferred_list(), c.preferred) << int(c.mode);
    EXPECT_EQ(wnm.abridged(), c.abridged) << int(c.mode);
    EXPECT_EQ(wnm.dissasociation_inminent(), c.imminent) << int(c.mode);
    EXPECT_EQ(wnm.bss_termination(), c.termination) << int(c.mode);
    EXPECT_EQ(wnm.ess_dissasociation_inminent(), c.ess) << int(c.mode);
  }
}

TEST(WnmLayout, UrlFollowsValidityIntervalWhenEssDisassociationIsImminent) {
  Bytes body = wnm_transition_request(0x14, 300, 10, {'h', 't', 't', 'p', ':'});
  body.push_back(0x34);  // start of a candidate list: left undecoded
  const Dot11ActionWNM wnm(body);
  EXPECT_EQ(wnm.dissasociation_timer(), 300);
  EXPECT_EQ(wnm.url_len(), 5);
  ASSERT_TRUE(wnm.url());
  EXPECT_EQ(std::string(wnm.url()->begin(), wnm.url()->end()), "http:");
  EXPECT_EQ(wnm.layout_end(), 13u);
  EXPECT_EQ(wnm.rest().size(), 1u);
}

TEST(WnmLayout, TransitionRequestCutAtEveryOctet) {
  const Bytes full = wnm_transition_request(0x14, 300, 10, {'a', 'b', 'c'});
  const std::vector<FieldEnd> fields{
      {"action", 2, [](Span s) { return Dot11ActionWNM(s).action().has_value(); }},
      {"dialog_token", 3, [](Span s) { return Dot11ActionWNM(s).dialog_token().has_value(); }},
      {"request_mode", 4, [](Span s) { return Dot11ActionWNM(s).request_mode().has_value(); }},
      {"dissasociation_inminent", 4,
       [](Span s) { return Dot11ActionWNM(s).dissasociation_inminent().has_value(); }},
      {"dissasociation_timer", 6, [](Span s) { return Dot11ActionWNM(s).dissasociation_timer().has_value(); }},
      {"validity_interval", 7, [](Span s) { return Dot11ActionWNM(s).validity_interval().has_value(); }},
      {"url_len", 8, [](Span s) { return Dot11ActionWNM(s).url_len().has_value(); }},
      {"whole url", 11, [](Span s) { return Dot11ActionWNM(s).url().value_or(Span{}).size() == 3; }},
  };
  expect_fields_end_where_declared(full, fields, truncated_of<Dot11ActionWNM>(), 11);
}

TEST(WnmLayout, UrlLongerThanTheBodyIsKeptShortAndTruncated) {
  Bytes body = wnm_transition_request(0x10, 0, 0, {'a', 'b'});
  body[7] = 9;  // declared URL length
  const Dot11ActionWNM wnm(body);
  EXPECT_EQ(wnm.url_len(), 9);
  EXPECT_EQ(wnm.url()->size(), 2u);
  EXPECT_TRUE(wnm.truncated());
  EXPECT_TRUE(wnm.rest().empty());
}

TEST(WnmLayout, TransitionResponseCutAtEveryOctet) {
  Bytes full{10, 8, 0x21, 6, 3};
  append_mac(full, target);
  const Dot11ActionWNM wnm(full);
  EXPECT_EQ(wnm.status_code(), 6);
  EXPECT_EQ(wnm.termination_delay(), 3);
  EXPECT_EQ(wnm.BSSID(), target);
  EXPECT_FALSE(wnm.request_mode());
  EXPECT_FALSE(wnm.dissasociation_timer());
  const std::vector<FieldEnd> fields{
      {"dialog_token", 3, [](Span s) { return Dot11ActionWNM(s).dialog_token().has_value(); }},
      {"status_code", 4, [](Span s) { return Dot11ActionWNM(s).status_code().has_value(); }},
      {"termination_delay", 5, [](Span s) { return Dot11ActionWNM(s).termination_delay().has_value(); }},
      {"BSSID", 11, [](Span s) { return Dot11ActionWNM(s).BSSID().has_value(); }},
  };
  expect_fields_end_where_declared(full, fields, truncated_of<Dot11ActionWNM>(), 11);
}

TEST(WnmLayout, DialogTokenOnlyForActionsThatCarryOne) {
  for (int action = 0; action < 28; ++action) {
    const Bytes body{10, static_cast<uint8_t>(action), 0x42, 0, 0, 0};
    const bool carries = action == 6 || action == 7 || action == 8 || action == 16 || action == 17;
    EXPECT_EQ(Dot11ActionWNM(body).dialog_token().has_value(), carries) << action;
  }
}

TEST(WnmLayout, QueryAndSleepMode) {
  const Bytes query{10, 6, 1, 16};
  EXPECT_EQ(Dot11ActionWNM(query).query_reason(), 16);
  EXPECT_EQ(Dot11ActionWNM(query).layout_end(), 4u);

  const Bytes request = concat({Bytes{10, 16, 1}, element(93, {0, 0, 10, 0})});
  const auto asleep = Dot11ActionWNM(request).sleep_mode();
  ASSERT_TRUE(asleep);
  EXPECT_EQ(asleep->action_type(), 0);
  EXPECT_EQ(asleep->sleep_interval(), 10);

  // Response: key data of 3 octets, then a TFS element and the sleep element.
  const Bytes response = concat({Bytes{10, 17, 1, 3, 0, 0xaa, 0xbb, 0xcc}, element(94, {}), element(93, {1, 2, 0, 1})});
  const Dot11ActionWNM wnm(response);
  EXPECT_EQ(wnm.key_data_length(), 3);
  EXPECT_EQ(wnm.key_data()->size(), 3u);
  EXPECT_EQ(wnm.sleep_mode()->response_status(), 2);
  EXPECT_EQ(wnm.sleep_mode()->sleep_interval(), 256);

  Bytes overrun = response;
  overrun[3] = 200;  // key data runs past the body: no elements after it
  EXPECT_TRUE(Dot11ActionWNM(overrun).truncated());
  EXPECT_FALSE(Dot11ActionWNM(overrun).sleep_mode_elements());
  EXPECT_FALSE(Dot11ActionWNM(overrun).sleep_mode());

  const Bytes cut_element = concat({Bytes{10, 16, 1}, Bytes{93, 4, 0}});
  const auto cut = Dot11ActionWNM(cut_element).sleep_mode();
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated());
  EXPECT_EQ(cut->action_type(), 0);
  EXPECT_FALSE(cut->response_status());
}

// ---- WMM ----------------------------------------------------------------------------------

TEST(WmmLayout, TsInfoGivesTidAndDirection) {
  struct Case {
    Bytes ts_info;
    uint8_t tid, direction, type, up, psb;
  };
  const Case cases[] = {
      {{0x0e, 0x00, 0x00}, 7, 0, 0, 0, 0},
      {{0x2e, 0x00, 0x00}, 7, 1, 0, 0, 0},
      {{0x6c, 0x18, 0x00}, 6, 3, 0, 6, 0},
      {{0x01, 0x20, 0x00}, 0, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    const Bytes body = wmm_tspec_action(0, 0, c.ts_info);
    const Dot11ActionWMM wmm(body);
    EXPECT_EQ(wmm.tsinfo_tid(), c.tid) << int(c.ts_info[0]);
    EXPECT_EQ(wmm.tsinfo_direction(), c.direction) << int(c.ts_info[0]);
    EXPECT_EQ(wmm.tsinfo_type(), c.type) << int(c.ts_info[0]);
    EXPECT_EQ(wmm.tsinfo_up(), c.up) << int(c.ts_info[0]);
    EXPECT_EQ(wmm.tsinfo_psb(), c.psb) << int(c.ts_info[0]);
  }
  const Bytes high = wmm_tspec_action(0, 0, {0x80, 0xc3, 0xff});
  EXPECT_EQ(Dot11ActionWMM(high).tsinfo_static(), 7);
  EXPECT_EQ(Dot11ActionWMM(high).tsinfo_reserved1(), 0x3ff);
}

TEST(WmmLayout, TspecNumbersAreLittleEndianInOrder) {
  const Bytes body = wmm_tspec_action(1, 3, {0, 0, 0});
  const Dot11ActionWMM wmm(body);
  EXPECT_EQ(wmm.action(), 1);
  EXPECT_EQ(wmm.dialog_token(), 5);
  EXPECT_EQ(wmm.status_code(), 3);
  EXPECT_EQ(wmm.tag_length(), 61);
  EXPECT_EQ(wmm.oui(), 0x0050f2u);
  EXPECT_EQ(wmm.oui_type(), 2);
  EXPECT_EQ(wmm.oui_subtype(), 2);
  EXPECT_EQ(wmm.version(), 1);
  EXPECT_EQ(wmm.nominal_msdu_size(), 0x0101);
  EXPECT_EQ(wmm.max_msdu_size(), 0x0202);
  const std::vector<std::optional<uint32_t>> numbers{
      wmm.min_service_interval(), wmm.max_service_interval(), wmm.inactivity_interval(),
      wmm.suspension_interval(), wmm.service_start(), wmm.min_rate(), wmm.mean_rate(), wmm.peak_rate(),
      wmm.max_burst(), wmm.delay_bound(), wmm.min_phy_rate()};
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], (i + 3) * 0x01010101u) << i;
  EXPECT_EQ(wmm.surplus_allowed(), 0x0e0e);
  EXPECT_EQ(wmm.medium_time(), 0x0f0f);
  EXPECT_FALSE(wmm.truncated());
  EXPECT_FALSE(wmm.invalid_tag_length());
  EXPECT_EQ(body.size(), wmm.layout_end());
}

TEST(WmmLayout, ElementOtherThanVendorStopsAfterElementId) {
  const Bytes body{17, 0, 1, 0, 13, 55, 0x00, 0x50, 0xf2, 2, 2, 1, 0x0e, 0, 0};
  const Dot11ActionWMM wmm(body);
  EXPECT_EQ(wmm.element_id(), 13);
  EXPECT_FALSE(wmm.tag_length());
  EXPECT_FALSE(wmm.oui());
  EXPECT_FALSE(wmm.tsinfo_tid());
  EXPECT_EQ(wmm.layout_end(), 5u);
  EXPECT_EQ(wmm.rest().size(), body.size() - 5);

  const Bytes other_type{17, 0, 1, 0, 221, 7, 0x00, 0x50, 0xf2, 1, 0x0e, 0, 0};
  EXPECT_EQ(Dot11ActionWMM(other_type).oui_type(), 1);
  EXPECT_FALSE(Dot11ActionWMM(other_type).has_tspec());
  EXPECT_FALSE(Dot11ActionWMM(other_type).oui_subtype());
  EXPECT_EQ(Dot11ActionWMM(other_type).layout_end(), 10u);
}

TEST(WmmLayout, TagLengthTooSmallIsInvalidNotTruncated) {
  Bytes body = wmm_tspec_action(0, 0, {0x0e, 0, 0});
  body[5] = 20;
  const Dot11ActionWMM wmm(body);
  EXPECT_TRUE(wmm.invalid_tag_length());
  EXPECT_FALSE(wmm.truncated());
  EXPECT_EQ(wmm.tsinfo_tid(), 7);  // the TSPEC is still read at its offsets
}

TEST(WmmLayout, CutAtEveryOctet) {
  const Bytes full = wmm_tspec_action(0, 0, {0x0e, 0, 0});
  auto w = [](Span s) { return Dot11ActionWMM(s); };
  const std::vector<FieldEnd> fields{
      {"action", 2, [w](Span s) { return w(s).action().has_value(); }},
      {"dialog_token", 3, [w](Span s) { return w(s).dialog_token().has_value(); }},
      {"status_code", 4, [w](Span s) { return w(s).status_code().has_value(); }},
      {"element_id", 5, [w](Span s) { return w(s).element_id().has_value(); }},
      {"tag_length", 6, [w](Span s) { return w(s).tag_length().has_value(); }},
      {"oui", 9, [w](Span s) { return w(s).oui().has_value(); }},
      {"oui_type", 10, [w](Span s) { return w(s).oui_type().has_value(); }},
      {"oui_subtype", 11, [w](Span s) { return w(s).oui_subtype().has_value(); }},
      {"version", 12, [w](Span s) { return w(s).version().has_value(); }},
      {"tsinfo_tid", 15, [w](Span s) { return w(s).tsinfo_tid().has_value(); }},
      {"tsinfo_direction", 15, [w](Span s) { return w(s).tsinfo_direction().has_value(); }},
      {"nominal_msdu_size", 17, [w](Span s) { return w(s).nominal_msdu_size().has_value(); }},
      {"max_msdu_size", 19, [w](Span s) { return w(s).max_msdu_size().has_value(); }},
      {"min_service_interval", 23, [w](Span s) { return w(s).min_service_interval().has_value(); }},
      {"mean_rate", 47, [w](Span s) { return w(s).mean_rate().has_value(); }},
      {"min_phy_rate", 63, [w](Span s) { return w(s).min_phy_rate().has_value(); }},
      {"surplus_allowed", 65, [w](Span s) { return w(s).surplus_allowed().has_value(); }},
      {"medium_time", 67, [w](Span s) { return w(s).medium_time().has_value(); }},
  };
  expect_fields_end_where_declared(full, fields, truncated_of<Dot11ActionWMM>(), 67);
}

// ---- Block Ack ------------------------------------------------------------------------------

TEST(BlockAckLayout, RequestsAndResponsesCarryTheirOwnFields) {
  struct Case {
    uint8_t action;
    bool request, response;
  };
  const Case cases[] = {{0, true, false},   {128, true, false}, {132, true, false}, {1, false, true},
                        {129, false, true}, {133, false, true}, {2, false, false},  {130, false, false},
                        {134, false, false}, {7, false, false}};
  for (const auto& c : cases) {
    const Bytes body{3, c.action, 9, 0x10, 0x02, 0x00, 0x64, 0x12, 0x30};
    const Dot11ActionBlockAck ba(body);
    EXPECT_EQ(ba.dialog_token().has_value(), c.request || c.response) << int(c.action);
    EXPECT_EQ(ba.req_parameter(), c.request ? std::optional<uint16_t>(0x1002) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.req_timeout(), c.request ? std::optional<uint16_t>(0x0064) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.starting_seq(), c.request ? std::optional<uint16_t>(0x1230) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.status(), c.response ? std::optional<uint16_t>(0x1002) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.res_parameter(), c.response ? std::optional<uint16_t>(0x0064) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.res_timeout(), c.response ? std::optional<uint16_t>(0x1230) : std::nullopt) << int(c.action);
    EXPECT_EQ(ba.layout_end(), c.request || c.response ? 9u : 2u) << int(c.action);
  }
}

TEST(BlockAckLayout, RequestCutAtEveryOctet) {
  const Bytes full{3, 0, 9, 0x10, 0x02, 0x00, 0x64, 0x12, 0x30};
  auto b = [](Span s) { return Dot11ActionBlockAck(s); };
  const std::vector<FieldEnd> fields{
      {"action", 2, [b](Span s) { return b(s).action().has_value(); }},
      {"dialog_token", 3, [b](Span s) { return b(s).dialog_token().has_value(); }},
      {"req_parameter", 5, [b](Span s) { return b(s).req_parameter().has_value(); }},
      {"req_timeout", 7, [b](Span s) { return b(s).req_timeout().has_value(); }},
      {"starting_seq", 9, [b](Span s) { return b(s).starting_seq().has_value(); }},
  };
  expect_fields_end_where_declared(full, fields, truncated_of<Dot11ActionBlockAck>(), 9);
}

// ---- Radio Measurement and Neighbor Report ---------------------------------------------------

Bytes neighbor_report_body(const MacAddress& bssid, uint32_t info, uint8_t op_class, uint8_t channel,
                           uint8_t phy, const Bytes& subelements = {}) {
  Bytes b;
  append_mac(b, bssid);
  append_be32(b, info);
  b.insert(b.end(), {op_class, channel, phy});
  b.insert(b.end(), subelements.begin(), subelements.end());
  return b;
}

TEST(RadioMeasurementLayout, NeighborReportResponseCountsItsElements) {
  struct Case {
    const char* name;
    Bytes after_token;
    size_t count;
  };
  const Bytes report = element(52, neighbor_report_body(target, 0x8f, 115, 36, 9));
  const Case cases[] = {
      {"none", {}, 0},
      {"one", report, 1},
      {"three", concat({report, report, report}), 3},
      {"last cut short", concat({report, Bytes{52, 13, 1, 2}}), 1},
  };
  for (const auto& c : cases) {
    const Bytes body = concat({Bytes{5, 5, 9}, c.after_token});
    const Dot11ActionRM rm(body);
    EXPECT_EQ(rm.dialog_token(), 9) << c.name;
    ASSERT_TRUE(rm.elements()) << c.name;
    EXPECT_EQ(std::distance(rm.elements()->begin(), rm.elements()->end()), static_cast<long>(c.count)) << c.name;
  }
  // Other actions are not followed by elements.
  EXPECT_FALSE(Dot11ActionRM(Bytes{5, 4, 9}).elements());
}

TEST(RadioMeasurementLayout, RequestAndReportElements) {
  const Bytes request = concat({Bytes{5, 0, 1, 3, 0}, element(38, {1, 0, 5})});
  const Dot11ActionRM rm(request);
  EXPECT_EQ(rm.number_of_repetitions(), 3);
  ASSERT_TRUE(rm.measurement_elements());
  EXPECT_TRUE(rm.measurement_elements()->contains(38));
  EXPECT_FALSE(Dot11ActionRM(Bytes{5, 0, 1, 3}).measurement_elements());
  EXPECT_TRUE(Dot11ActionRM(Bytes{5, 0, 1, 3}).truncated());

  const Bytes report = concat({Bytes{5, 1, 1}, element(39, {1, 0, 5})});
  EXPECT_FALSE(Dot11ActionRM(report).number_of_repetitions());
  EXPECT_TRUE(Dot11ActionRM(report).measurement_elements()->contains(39));
}

TEST(NeighborReportElement, FieldsAndSubelements) {
  const Bytes body = neighbor_report_body(target, 0x12345678, 81, 6, 7, {3, 1, 0});
  const Bytes octets = element(52, body);
  const Dot11EltNeighborReport nr(octets);
  EXPECT_EQ(nr.ID(), 52);
  EXPECT_EQ(nr.len(), 16);
  EXPECT_EQ(nr.BSSID(), target);
  EXPECT_EQ(nr.BSSID_info(), 0x12345678u);
  EXPECT_EQ(nr.operating_class(), 81);
  EXPECT_EQ(nr.channel(), 6);
  EXPECT_EQ(nr.phy_type(), 7);
  EXPECT_EQ(nr.subelements().size(), 3u);
  EXPECT_FALSE(nr.truncated());
  EXPECT_FALSE(nr.invalid_length());
}

TEST(NeighborReportElement, CutAtEveryOctet) {
  const Bytes full = element(52, neighbor_report_body(target, 1, 81, 6, 7));
  auto v = [](Span s) { return Dot11EltNeighborReport(s); };
  const std::vector<FieldEnd> fields{
      {"ID", 1, [v](Span s) { return v(s).ID().has_value(); }},
      {"len", 2, [v](Span s) { return v(s).len().has_value(); }},
      {"BSSID", 8, [v](Span s) { return v(s).BSSID().has_value(); }},
      {"BSSID_info", 12, [v](Span s) { return v(s).BSSID_info().has_value(); }},
      {"operating_class", 13, [v](Span s) { return v(s).operating_class().has_value(); }},
      {"channel", 14, [v](Span s) { return v(s).channel().has_value(); }},
      {"phy_type", 15, [v](Span s) { return v(s).phy_type().has_value(); }},
  };
  expect_fields_end_where_declared(full, fields, [v](Span s) { return v(s).truncated(); }, 15);
}

// ---- Channel Switch Announcement ----------------------------------------------------------

TEST(ChannelSwitch, SpectrumActionCarriesTheElement) {
  const Bytes body{0, 4, 0x25, 0x03, 0x01, 0x24, 0x05};
  const Dot11Action action(body);
  const auto csa = action.csa();
  ASSERT_TRUE(csa);
  EXPECT_EQ(csa->ID(), 37);
  EXPECT_EQ(csa->switch_mode(), 1);
  EXPECT_EQ(csa->new_channel(), 36);
  EXPECT_EQ(csa->switch_count(), 5);
  EXPECT_FALSE(Dot11Action(Bytes{0, 3, 0x25, 0x03, 0x01, 0x24, 0x05}).csa());  // TPC Report
  EXPECT_FALSE(Dot11Action(Bytes{0, 4}).csa());
  EXPECT_FALSE(Dot11Action(body, Dot11Action::Kind::no_ack).csa());
}

TEST(ChannelSwitch, BeaconElementGivesTheSameFields) {
  const Bytes elements = concat({ssid_element("net"), element(37, {0, 44, 2}), element(3, {36})});
  const auto e = Elements(elements).find(Dot11EltCSA::element_id);
  ASSERT_TRUE(e);
  const Dot11EltCSA csa(*e);
  EXPECT_EQ(csa.new_channel(), 44);
  EXPECT_EQ(csa.switch_count(), 2);
  EXPECT_FALSE(csa.truncated());
}

TEST(ChannelSwitch, ShortLengthIsInvalidAndShortCaptureIsTruncated) {
  struct Case {
    const char* name;
    Bytes octets;
    bool truncated, invalid;
    std::optional<uint8_t> new_channel, switch_count;
  };
  const Case cases[] = {
      {"whole", {37, 3, 0, 36, 5}, false, false, 36, 5},
      {"length 2", {37, 2, 0, 36, 5}, false, true, 36, std::nullopt},
      {"length 0", {37, 0, 0, 36, 5}, false, true, std::nullopt, std::nullopt},
      {"cut in body", {37, 3, 0, 36}, true, false, 36, std::nullopt},
      {"cut before length", {37}, true, false, std::nullopt, std::nullopt},
      {"longer than needed", {37, 4, 0, 36, 5, 9}, false, false, 36, 5},
  };
  for (const auto& c : cases) {
    const Dot11EltCSA csa(c.octets);
    EXPECT_EQ(csa.truncated(), c.truncated) << c.name;
    EXPECT_EQ(csa.invalid_length(), c.invalid) << c.name;
    EXPECT_EQ(csa.new_channel(), c.new_channel) << c.name;
    EXPECT_EQ(csa.switch_count(), c.switch_count) << c.name;
  }
}

// ---- VHT and the one-field layouts --------------------------------------------------------

TEST(VhtLayout, GroupIdManagementArrays) {
  Bytes body{21, 1};
  const Bytes membership{0x02, 0, 0, 0, 0, 0, 0, 0x80};  // groups 1 and 63
  body.insert(body.end(), membership.begin(), membership.end());
  Bytes positions(16, 0);
  positions[0] = 0x0c;   // group 1: position 3
  positions[15] = 0x80;  // group 63: position 2
  body.insert(body.end(), positions.begin(), positions.end());
  const Dot11ActionVHT vht(body);
  EXPECT_EQ(vht.membership_status(), 0x0200000000000080u);
  EXPECT_EQ(vht.user_position()->size(), 16u);
  EXPECT_EQ(vht.is_member(1), true);
  EXPECT_EQ(vht.is_member(63), true);
  EXPECT_EQ(vht.is_member(2), false);
  EXPECT_EQ(vht.user_position_of(1), 3);
  EXPECT_EQ(vht.user_position_of(63), 2);
  EXPECT_FALSE(vht.is_member(64));
  EXPECT_FALSE(vht.truncated());

  for (size_t n : {2u, 9u, 10u, 25u}) {
    const Dot11ActionVHT cut(Span(body.data(), n));
    EXPECT_EQ(cut.membership_status().has_value(), n >= 10) << n;
    EXPECT_EQ(cut.user_position().has_value(), n >= 26) << n;
    EXPECT_TRUE(cut.truncated()) << n;
  }
  const Bytes other{21, 2, 0x01};
  EXPECT_FALSE(Dot11ActionVHT(other).membership_status());
  EXPECT_EQ(Dot11ActionVHT(other).rest().size(), 1u);
}

TEST(OneFieldLayouts, ActionCodeAndTheRestUndecoded) {
  const Bytes body{6, 2, 0xaa, 0xbb};
  EXPECT_EQ(Dot11Action(body).find<Dot11ActionFT>()->action(), 2);
  EXPECT_EQ(Dot11Action(body).find<Dot11ActionFT>()->rest().size(), 2u);
  EXPECT_TRUE(Dot11ActionFT(Bytes{6}).truncated());
  EXPECT_FALSE(Dot11ActionFT(Bytes{6}).action());
  EXPECT_EQ(Dot11Action(Bytes{8, 1}).find<Dot11SAQuery>()->action(), 1);
  EXPECT_EQ(Dot11Action(Bytes{26, 3}).find<Dot11ActionFILS>()->action(), 3);
  const Bytes public_body{4, 9, 9};
  const auto pub = Dot11Action(public_body).find<Dot11ActionPublic>();
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->rest().size(), 2u);
}

TEST(ActionNames, KeepTheirOwnSpellingAndMissCodesOutsideTheTables) {
  EXPECT_EQ(action_category_name(17), "WMM (used by the Wi-alliance)");
  EXPECT_EQ(action_category_name(127), "Vendor-specific");
  EXPECT_FALSE(action_category_name(32));
  EXPECT_EQ(spectrum_management_action_name(1), "Spectrum Measurement Reportt");
  EXPECT_EQ(wmm_action_name(2), "DELDTS Request");
  EXPECT_EQ(block_ack_action_name(133), "BAT ADDBA Response");
  EXPECT_FALSE(block_ack_action_name(131));
  EXPECT_FALSE(block_ack_action_name(3));
  EXPECT_EQ(wnm_action_name(27), "WNM Notification Response");
  EXPECT_FALSE(wnm_action_name(28));
  EXPECT_EQ(he_noack_action_name(1), "Quiet Time Period");
  EXPECT_EQ(vht_noack_action_name(2), "Operating Mode Notification");
}

}  // namespace
