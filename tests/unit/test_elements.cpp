// Information element chains, the RSN and WPA element views, the vendor
// element dispatch and the SSID text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dissector/elements.h"
#include "dissector/rsn.h"
#include "fixtures/capture_builder.h"
#include "dissector/wpa_eapol_ext.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

std::vector<int> ids_of(const Elements& chain) {
  std::vector<int> ids;
  for (const Element& e : chain) ids.push_back(e.id);
  return ids;
}

std::vector<std::optional<uint8_t>> types_of(const SuiteList& list) {
  return {list.types().begin(), list.types().end()};
}

struct ChainCase {
  const char* name;
  Bytes bytes;
  std::vector<int> ids;
  size_t trailing;
};

TEST(Elements, WalksCompleteElementsAndStopsAtTheFirstOverlongOne) {
  const ChainCase cases[] = {
      {"empty", {}, {}, 0},
      {"exact chain", concat({ssid_element("ab"), element(1, {0x82}), element(3, {})}), {0, 1, 3}, 0},
      {"one octet of padding", concat({ssid_element("ab"), Bytes{0x00}}), {0}, 1},
      {"last element overlong", concat({ssid_element("ab"), Bytes{1, 8, 0x82, 0x84}}), {0}, 4},
      {"overlong element hides the rest", concat({Bytes{0, 200}, element(1, {0x82})}), {}, 5},
      {"header only", Bytes{48, 20}, {}, 2},
  };
  for (const auto& c : cases) {
    const Elements chain(c.bytes);
    EXPECT_EQ(ids_of(chain), c.ids) << c.name;
    EXPECT_EQ(chain.trailing().size(), c.trailing) << c.name;
  }
}

TEST(Elements, BodiesStayInsideTheSpanAndDuplicatesAreAllVisited) {
  const Bytes bytes = concat({element(221, {1, 2, 3}), element(0, {}), element(221, {4})});
  const Elements chain(bytes);
  std::vector<size_t> sizes;
  for (const Element& e : chain) {
    EXPECT_GE(e.body.data(), bytes.data());
    EXPECT_LE(e.body.data() + e.body.size(), bytes.data() + bytes.size());
    sizes.push_back(e.body.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 0, 1}));
  auto first = chain.find(221);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body.size(), 3u);
  EXPECT_FALSE(chain.find(48));
}

TEST(Elements, TruncatedTailKeepsIdLengthAndCapturedOctets) {
  const Bytes bytes = concat({element(1, {0x82}), Bytes{0, 6, 'a', 'b'}});
  const auto tail = Elements(bytes).truncated_tail();
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->id, 0);
  EXPECT_EQ(tail->length, 6);
  EXPECT_EQ(tail->body.size(), 2u);
  EXPECT_FALSE(Elements(concat({element(1, {0x82}), Bytes{7}})).truncated_tail());
  EXPECT_FALSE(Elements(element(1, {0x82})).truncated_tail());
}

TEST(Elements, ExtensionElementsAreFoundByTheirExtensionId) {
  const Bytes bytes = concat({element(255, {}), element(255, {35, 0xaa, 0xbb}), element(255, {36, 0xcc})});
  const Elements chain(bytes);
  auto he = chain.find_ext(35);
  ASSERT_TRUE(he);
  EXPECT_EQ(he->ext_body().size(), 2u);
  EXPECT_EQ(he->ext_body()[0], 0xaa);
  EXPECT_EQ(chain.find_ext(36)->ext_body().size(), 1u);
  EXPECT_FALSE(chain.find_ext(37));
  EXPECT_FALSE(chain.find(255)->is_extension());  // an empty 255 has no extension id
}

// ---- RSN and WPA ------------------------------------------------------------------------------

TEST(RsnElement, DecodesWpa2Psk) {
  const Bytes body = rsn_body({.capabilities = 0x000c});
  const RsnElement rsn = RsnElement::parse(body);
  EXPECT_EQ(rsn.version, 1);
  ASSERT_TRUE(rsn.group_cipher);
  EXPECT_EQ(rsn.group_cipher->oui, 0x000facu);
  EXPECT_EQ(rsn.group_cipher->type, 4);
  EXPECT_EQ(types_of(rsn.pairwise), (std::vector<std::optional<uint8_t>>{4}));
  EXPECT_EQ(types_of(rsn.akm), (std::vector<std::optional<uint8_t>>{2}));
  EXPECT_FALSE(rsn.akm.count_mismatch());
  EXPECT_EQ(rsn.capabilities, 0x000c);
  EXPECT_FALSE(rsn.mfpc());
  EXPECT_FALSE(rsn.mfpr());
  EXPECT_FALSE(rsn.pmkid_count);
  EXPECT_FALSE(rsn.group_management_cipher);
  EXPECT_EQ(get_pairwise(rsn.pairwise.types()), "AES-CCMP ");
  EXPECT_EQ(get_akm(rsn.akm.types()), "PSK ");
}

TEST(RsnElement, DecodesSaeWithProtectionRequiredAndGroupManagementCipher) {
  const RsnElement rsn =
      RsnElement::parse(rsn_body({.akm = {8}, .capabilities = 0x00c0, .group_management = 6}));
  EXPECT_TRUE(rsn.mfpc());
  EXPECT_TRUE(rsn.mfpr());
  EXPECT_EQ(rsn.pmkid_count, 0);
  ASSERT_TRUE(rsn.group_management_cipher);
  EXPECT_EQ(rsn.group_management_cipher->type, 6);
}

TEST(RsnElement, ReadsThePmkidList) {
  Bytes body = rsn_body({.capabilities = 0});
  append_le16(body, 1);
  for (uint8_t i = 0; i < 16; ++i) body.push_back(i);
  body.insert(body.end(), {0x00, 0x0f, 0xac, 0x06});
  const RsnElement rsn = RsnElement::parse(body);
  EXPECT_EQ(rsn.pmkid_count, 1);
  ASSERT_EQ(rsn.pmkids_present(), 1u);
  EXPECT_EQ(rsn.pmkid(0)[15], 15);
  EXPECT_EQ(rsn.group_management_cipher->type, 6);
}

struct TruncationCase {
  const char* name;
  size_t keep;  // octets of the full body kept
  bool group, capabilities;
  std::vector<std::optional<uint8_t>> pairwise, akm;
};

TEST(RsnElement, TruncatedBodyLeavesTheFieldsAfterTheCutAbsent) {
  // version 2 | group 4 | pairwise count 2 + 1 selector 4 | akm count 2 + 2 selectors 4 | caps 2 = 24
  const Bytes full = rsn_body({.pairwise = {4}, .akm = {2, 8}, .capabilities = 0x0080});
  const TruncationCase cases[] = {
      {"version only", 2, false, false, {}, {}},
      {"group selector cut", 4, true, false, {}, {}},
      {"pairwise selector cut before its type", 11, true, false, {std::nullopt}, {}},
      {"second AKM cut before its type", 20, true, false, {4}, {2, std::nullopt}},
      {"without capabilities", 22, true, false, {4}, {2, 8}},
      {"complete", 24, true, true, {4}, {2, 8}},
  };
  for (const auto& c : cases) {
    const RsnElement rsn = RsnElement::parse(std::span(full).first(c.keep));
    EXPECT_EQ(rsn.group_cipher.has_value(), c.group) << c.name;
    EXPECT_EQ(rsn.capabilities.has_value(), c.capabilities) << c.name;
    EXPECT_EQ(types_of(rsn.pairwise), c.pairwise) << c.name;
    EXPECT_EQ(types_of(rsn.akm), c.akm) << c.name;
  }
  EXPECT_FALSE(RsnElement::parse(std::span(full).first(4)).group_cipher->type);
}

TEST(RsnElement, AkmCountLargerThanTheSuitesPresentIsAMismatch) {
  const RsnElement rsn = RsnElement::parse(rsn_body({.akm = {2}, .akm_count = 2}));
  EXPECT_EQ(rsn.akm.count, 2);
  EXPECT_EQ(rsn.akm.present(), 1u);
  EXPECT_TRUE(rsn.akm.count_mismatch());
}

TEST(WpaElement, DecodesTkipPsk) {
  const Bytes e = wpa_element(2, {2, 4}, {2});
  const WpaElement wpa = WpaElement::parse(std::span(e).subspan(2));
  EXPECT_EQ(wpa.version, 1);
  EXPECT_EQ(wpa.group_cipher->oui, 0x0050f2u);
  EXPECT_EQ(wpa.group_cipher->type, 2);
  EXPECT_EQ(types_of(wpa.pairwise), (std::vector<std::optional<uint8_t>>{2, 4}));
  EXPECT_EQ(types_of(wpa.akm), (std::vector<std::optional<uint8_t>>{2}));
  EXPECT_EQ(wpa.body.size(), e.size() - 2);
}

// ---- Vendor element dispatch --------------------------------------------------------------------

TEST(VendorDispatch, ChoosesTheLayoutByOuiAndType) {
  struct Case {
    Bytes body;
    VendorLayout layout;
  };
  const Case cases[] = {
      {{0x00, 0x50, 0xf2, 0x01, 0x01, 0x00}, VendorLayout::wpa},
      {{0x00, 0x50, 0xf2, 0x02, 0x00, 0x01}, VendorLayout::vendor_specific},  // WMM
      {{0x00, 0x50, 0xf2}, VendorLayout::vendor_specific},
      {{0x00, 0x0f, 0xac, 0x01}, VendorLayout::wpa},
      {{0x00, 0x0f, 0xac, 0x04, 0xaa}, VendorLayout::vendor_specific_ext},
      {{0x00, 0x0b, 0x86, 0x01}, VendorLayout::vendor_specific_ext},
      {{0x00, 0x50}, VendorLayout::vendor_specific_ext},
  };
  for (const auto& c : cases) EXPECT_EQ(vendor_element_layout(c.body), c.layout) << c.body.size();
}

TEST(VendorDispatch, PmkidKdeKeepsTheTypeOctetInItsInfo) {
  Bytes body{0x00, 0x0f, 0xac, 0x04};
  for (uint8_t i = 0; i < 16; ++i) body.push_back(i);
  const auto ext = Dot11EltVendorSpecificExt::parse(body);
  EXPECT_EQ(ext.oui, 0x000facu);
  ASSERT_EQ(ext.info.size(), 17u);
  EXPECT_EQ(ext.info[0], 0x04);
}

TEST(VendorDispatch, RecognisesWpaElementsOnlyAmongVendorElements) {
  const Bytes wpa = wpa_element(2, {2}, {2});
  const Elements chain(wpa);
  EXPECT_TRUE(is_wpa_element(*chain.begin()));
  Bytes rsn_with_vendor_body = wpa;
  rsn_with_vendor_body[0] = 48;
  EXPECT_FALSE(is_wpa_element(*Elements(rsn_with_vendor_body).begin()));
}

// ---- SSID text ----------------------------------------------------------------------------------

TEST(SsidText, StrictUtf8) {
  struct Case {
    Bytes octets;
    bool valid;
  };
  const Case cases[] = {
      {{'l', 'a', 'b'}, true},
      {{0xc3, 0xa9}, true},                // é
      {{0xf0, 0x9f, 0x98, 0x80}, true},    // emoji
      {{0xe4, 0xb8, 0xad}, true},          // 中
      {{0xb2, 0xe2, 0xca, 0xd4}, false},   // GBK text
      {{0xc0, 0x80}, false},               // overlong NUL
      {{0xe0, 0x80, 0x80}, false},         // overlong
      {{0xed, 0xa0, 0x80}, false},         // surrogate
      {{0xf4, 0x90, 0x80, 0x80}, false},   // above U+10FFFF
      {{0xe2, 0x82}, false},               // cut short
      {{0xff}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_strict_utf8(c.octets), c.valid) << int(c.octets[0]);
}

TEST(SsidText, StripsWhiteSpaceThenNulAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  lab\t", "lab"},
      {std::string("\0\0lab\0", 6), "lab"},
      {std::string(" \0lab\0 ", 7), "lab"},
      {std::string("\0 lab \0", 7), " lab "},  // NULs go after the spaces were looked at
      {std::string("\0\0\0", 3), ""},
      {"\xc2\xa0lab\xe3\x80\x80", "lab"},      // no-break and ideographic spaces
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ssid_text(c.in), c.out) << c.in;
}

}  // namespace
