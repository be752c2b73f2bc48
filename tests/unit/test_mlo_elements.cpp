// Elements of multi-link devices: the Basic and Reconfiguration Multi-Link
// elements, EHT Capabilities and Operation, the Reduced Neighbor Report's MLD
// parameters; whole, cut short and contradicting themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dissector/mlo_elements.h"
#include "fixtures/mlo_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

const MacAddress mld = mac("02:00:00:00:00:10");
const MacAddress link_a = mac("02:00:00:00:00:11");
const MacAddress link_b = mac("02:00:00:00:00:12");

TEST(MultiLinkElement, ReadsCommonInfoAndProfilesOfEachFrame) {
  const MultiLinkParams request{.mld_address = mld, .eml_capabilities = 0x0001, .mld_capabilities = 0x0001,
                                .profiles = {{.link_id = 1, .sta_address = link_b, .elements = {0xdd, 0x00}}}};
  const MultiLinkParams response{.mld_address = mld, .link_id = 0, .change_count = 3,
                                 .profiles = {{.link_id = 1, .sta_address = link_a, .status = 17}}};
  const MultiLinkParams beacon{.mld_address = mld, .link_id = 2, .change_count = 1, .mld_capabilities = 0x0002,
                               .ap_mld_id = 0, .profiles = {}};

  const MultiLinkElement req = MultiLinkElement::parse(basic_multi_link_body(request), MultiLinkFrame::request);
  EXPECT_TRUE(req.damage.empty()) << req.damage;
  EXPECT_EQ(req.type, MultiLinkType::basic);
  EXPECT_EQ(req.mld_address, mld);
  EXPECT_FALSE(req.link_id);
  EXPECT_TRUE(req.emlsr());
  EXPECT_FALSE(req.emlmr());
  EXPECT_EQ(req.max_simultaneous_links(), 2);
  ASSERT_EQ(req.per_sta().size(), 1u);
  EXPECT_EQ(req.per_sta()[0].link_id, 1);
  EXPECT_TRUE(req.per_sta()[0].complete);
  EXPECT_EQ(req.per_sta()[0].sta_address, link_b);
  EXPECT_EQ(req.per_sta()[0].capability, 0x0411);
  EXPECT_FALSE(req.per_sta()[0].status);
  EXPECT_EQ(req.per_sta()[0].elements.size(), 2u);

  const MultiLinkElement resp = MultiLinkElement::parse(basic_multi_link_body(response), MultiLinkFrame::response);
  EXPECT_TRUE(resp.damage.empty()) << resp.damage;
  EXPECT_EQ(resp.link_id, 0);
  EXPECT_EQ(resp.bss_parameters_change_count, 3);
  ASSERT_EQ(resp.per_sta().size(), 1u);
  EXPECT_EQ(resp.per_sta()[0].status, 17);
  EXPECT_EQ(resp.per_sta()[0].sta_address, link_a);

  const MultiLinkElement bcn = MultiLinkElement::parse(basic_multi_link_body(beacon), MultiLinkFrame::beacon_or_probe);
  EXPECT_TRUE(bcn.damage.empty()) << bcn.damage;
  EXPECT_EQ(bcn.link_id, 2);
  EXPECT_EQ(bcn.ap_mld_id, 0);
  EXPECT_EQ(bcn.max_simultaneous_links(), 3);
  EXPECT_TRUE(bcn.per_sta().empty());
}

// The fields of the standard's layout, octet by octet: Multi-Link Control
// (type 0, Link ID Info, EML Capabilities and MLD Capabilities present),
// Common Info Length 12, then one Per-STA Profile with STA MAC present.
TEST(MultiLinkElement, ReadsAHandWrittenLayout) {
  const Bytes body{0x90, 0x01,                          // control: presence bits 4, 7, 8
                   12,                                   // Common Info Length
                   0x02, 0, 0, 0, 0, 0x10,               // MLD MAC address
                   0x05,                                 // Link ID Info: link 5
                   0x81, 0x00,                           // EML: EMLSR and EMLMR
                   0x03, 0x00,                           // MLD caps: 4 links
                   0x00, 11, 0x31, 0x00, 7,              // Per-STA Profile: link 1, complete, MAC
                   0x02, 0, 0, 0, 0, 0x12, 0x11, 0x04};  // STA MAC, capability
  const MultiLinkElement ml = MultiLinkElement::parse(body, MultiLinkFrame::request);
  EXPECT_TRUE(ml.damage.empty()) << ml.damage;
  EXPECT_EQ(ml.mld_address, mld);
  EXPECT_EQ(ml.link_id, 5);
  EXPECT_TRUE(ml.emlsr());
  EXPECT_TRUE(ml.emlmr());
  EXPECT_EQ(ml.max_simultaneous_links(), 4);
  ASSERT_EQ(ml.per_sta().size(), 1u);
  EXPECT_EQ(ml.per_sta()[0].sta_address, link_b);
  EXPECT_EQ(ml.per_sta()[0].capability, 0x0411);
}

struct DamageCase {
  const char* name;
  Bytes body;
  MultiLinkFrame frame;
  std::string damage;
  size_t profiles;  // read before the damage
};

TEST(MultiLinkElement, CountsDamageAndKeepsWhatCameBefore) {
  const Bytes good = basic_multi_link_body({.mld_address = mld, .profiles = {{.link_id = 1, .sta_address = link_b}}});
  Bytes long_common = good;
  long_common[2] = 60;  // Common Info Length past the element
  Bytes short_common = good;
  short_common[2] = 4;  // cannot hold the MLD address
  Bytes long_profile = good;
  long_profile[2 + 7 + 1] = 40;  // Per-STA Profile length past the element
  Bytes bad_link = good;
  bad_link[2 + 7 + 2] = 0x3f;  // link ID 15
  Bytes long_sta_info = good;
  long_sta_info[2 + 7 + 4] = 30;  // STA Info Length past the profile
  const Bytes second = basic_multi_link_body(
      {.mld_address = mld, .profiles = {{.link_id = 1, .sta_address = link_a}, {.link_id = 2, .sta_address = link_b}}});
  Bytes second_cut = second;
  second_cut.resize(second.size() - 3);  // the second profile ends past the element
  const Bytes response_no_status =
      basic_multi_link_body({.mld_address = mld, .profiles = {{.link_id = 1, .sta_address = link_a}}});
  const Bytes ap_link_15 = basic_multi_link_body({.mld_address = mld, .link_id = 15});

  const DamageCase cases[] = {
      {"whole", good, MultiLinkFrame::request, "", 1},
      {"control only", Bytes{0x00, 0x00}, MultiLinkFrame::request, "Multi-Link element too short", 0},
      {"Common Info Length past the element", long_common, MultiLinkFrame::request,
       "Multi-Link element: Common Info Length past the element", 0},
      {"Common Info Length too small", short_common, MultiLinkFrame::request,
       "Multi-Link element: Common Info Length shorter than its fields", 0},
      {"profile longer than its parent", long_profile, MultiLinkFrame::request,
       "Multi-Link element: Per-STA Profile longer than its element", 0},
      {"profile link ID out of range", bad_link, MultiLinkFrame::request, "Multi-Link element: link ID out of range", 0},
      {"AP link ID out of range", ap_link_15, MultiLinkFrame::beacon_or_probe,
       "Multi-Link element: link ID out of range", 0},
      {"STA Info past the profile", long_sta_info, MultiLinkFrame::request,
       "Multi-Link element: STA Info Length past the Per-STA Profile", 0},
      {"second profile cut", second_cut, MultiLinkFrame::request,
       "Multi-Link element: Per-STA Profile longer than its element", 1},
      {"response profile without status", response_no_status, MultiLinkFrame::response,
       "Multi-Link element: STA Profile shorter than its fields", 0},
  };
  for (const DamageCase& c : cases) {
    const MultiLinkElement ml = MultiLinkElement::parse(c.body, c.frame);
    EXPECT_EQ(std::string(ml.damage), c.damage) << c.name;
    EXPECT_EQ(ml.per_sta().size(), c.profiles) << c.name;
  }
}

TEST(MultiLinkElement, FoundInAChainByTypeFragmentsAndCutTails) {
  const Bytes basic = basic_multi_link({.mld_address = mld, .profiles = {{.link_id = 1, .sta_address = link_b}}});
  const Bytes reconf = reconfiguration_multi_link(mld, {{.link_id = 2, .complete = false, .sta_address = link_a,
                                                         .reconfiguration = 0}});
  const Bytes chain = concat({ssid_element("lab"), reconf, basic});

  const auto found = find_multi_link(chain, MultiLinkType::basic, MultiLinkFrame::request);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mld_address, mld);
  EXPECT_FALSE(found->fragmented);

  const auto removal = find_multi_link(chain, MultiLinkType::reconfiguration, MultiLinkFrame::beacon_or_probe);
  ASSERT_TRUE(removal);
  EXPECT_TRUE(removal->damage.empty()) << removal->damage;
  EXPECT_EQ(removal->mld_address, mld);
  ASSERT_EQ(removal->per_sta().size(), 1u);
  EXPECT_EQ(removal->per_sta()[0].link_id, 2);
  EXPECT_EQ(removal->per_sta()[0].reconfiguration, static_cast<uint8_t>(ReconfigurationOperation::ap_removal));
  EXPECT_EQ(removal->per_sta()[0].sta_address, link_a);

  EXPECT_FALSE(find_multi_link(ssid_element("lab"), MultiLinkType::basic, MultiLinkFrame::request));

  // A profile running on into a Fragment element is no damage, only unread.
  Bytes cut = basic;
  cut[1] = static_cast<uint8_t>(cut[1] - 4);
  cut.resize(cut.size() - 4);
  const Bytes with_fragment = concat({cut, element(242, {0, 0, 0, 0})});
  const auto fragmented = find_multi_link(with_fragment, MultiLinkType::basic, MultiLinkFrame::request);
  ASSERT_TRUE(fragmented);
  EXPECT_TRUE(fragmented->fragmented);
  EXPECT_TRUE(fragmented->damage.empty()) << fragmented->damage;

  // An element cut by the end of the frame is found, and damaged.
  const Bytes tail(basic.begin(), basic.end() - 5);
  const auto cut_tail = find_multi_link(tail, MultiLinkType::basic, MultiLinkFrame::request);
  ASSERT_TRUE(cut_tail);
  EXPECT_EQ(std::string(cut_tail->damage), "Multi-Link element cut short");
}

TEST(EhtElements, CapabilitiesAndOperation) {
  struct Case {
    const char* name;
    Bytes element;
    bool twenty_only;
    bool wide320;
    uint8_t streams;
    bool qam4096;
    bool damaged;
  };
  const Case cases[] = {
      {"2x2 320 MHz with MCS 13", eht_capabilities(0x02, {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}),
       false, true, 2, true, false},
      {"4x4 80 MHz without MCS 12-13", eht_capabilities(0x00, {0x44, 0x44, 0x00}), false, false, 4, false, false},
      {"20 MHz-only 1x1 with MCS 13", eht_capabilities(0x00, {0x11, 0x11, 0x11, 0x11}), true, false, 1, true, false},
      {"no MCS map", eht_capabilities(0x02, {}), false, true, 0, false, true},
      {"PHY cut", Bytes{255, 5, 108, 0, 0, 0x02}, false, false, 0, false, true},
  };
  for (const Case& c : cases) {
    const EhtCapabilities caps = EhtCapabilities::parse(std::span(c.element).subspan(3));
    EXPECT_EQ(caps.supports_320mhz(), c.wide320) << c.name;
    EXPECT_EQ(caps.looks_twenty_mhz_only(), c.twenty_only) << c.name;
    EXPECT_EQ(caps.max_spatial_streams(c.twenty_only), c.streams) << c.name;
    EXPECT_EQ(caps.supports_4096qam(c.twenty_only), c.qam4096) << c.name;
    EXPECT_EQ(!caps.damage.empty(), c.damaged) << c.name;
  }

  const Bytes op = eht_operation(4, 15, 31);
  const EhtOperation operation = EhtOperation::parse(std::span(op).subspan(3));
  EXPECT_TRUE(operation.damage.empty());
  EXPECT_EQ(operation.width_mhz(), 320);
  EXPECT_EQ(operation.ccfs1, 31);
  const Bytes cut_op(op.begin() + 3, op.end() - 2);
  EXPECT_FALSE(EhtOperation::parse(cut_op).damage.empty());
  EXPECT_FALSE(EhtOperation::parse(Bytes{0x00}).damage.empty());
  EXPECT_FALSE(EhtOperation::parse(Bytes{0x00, 1, 2, 3, 4}).width_mhz());
}

TEST(ReducedNeighborReport, MldParametersOfEachAp) {
  const Bytes rnr = reduced_neighbor_report({{.operating_class = 131, .channel = 37, .bssid = link_b, .mld_id = 0,
                                              .link_id = 1, .change_count = 0x2a},
                                             {.operating_class = 128, .channel = 36, .bssid = link_a, .mld_id = 3,
                                              .link_id = 14}});
  const Bytes body(rnr.begin() + 2, rnr.end());
  const ReducedNeighborReport report = ReducedNeighborReport::parse(body);
  EXPECT_TRUE(report.damage.empty());
  ASSERT_EQ(report.aps().size(), 2u);
  EXPECT_EQ(report.aps()[0].bssid, link_b);
  EXPECT_EQ(report.aps()[0].link_id, 1);
  EXPECT_EQ(report.aps()[0].mld_id, 0);
  EXPECT_EQ(report.aps()[0].bss_parameters_change_count, 0x2a);
  EXPECT_EQ(operating_class_band(report.aps()[0].operating_class), "6GHz");
  EXPECT_EQ(report.aps()[1].mld_id, 3);
  EXPECT_EQ(report.aps()[1].link_id, 14);
  EXPECT_EQ(operating_class_band(report.aps()[1].operating_class), "5GHz");

  // Shorter TBTT Information (13 octets) has a BSSID but no MLD parameters.
  const Bytes short_info{0x00, 13, 115, 36, 0xff, 0x02, 0, 0, 0, 0, 0x11, 1, 2, 3, 4, 0, 0};
  const ReducedNeighborReport plain = ReducedNeighborReport::parse(short_info);
  ASSERT_EQ(plain.aps().size(), 1u);
  EXPECT_EQ(plain.aps()[0].bssid, link_a);
  EXPECT_FALSE(plain.aps()[0].mld_id);

  const Bytes cut(body.begin(), body.end() - 1);
  const ReducedNeighborReport damaged = ReducedNeighborReport::parse(cut);
  EXPECT_EQ(std::string(damaged.damage), "Reduced Neighbor Report: TBTT Information past the element");
  EXPECT_EQ(damaged.aps().size(), 1u);

  EXPECT_EQ(channel_frequency("6GHz", 37), 6135);
  EXPECT_EQ(channel_frequency("5GHz", 36), 5180);
  EXPECT_EQ(channel_frequency("2.4GHz", 14), 2484);
}

}  // namespace
