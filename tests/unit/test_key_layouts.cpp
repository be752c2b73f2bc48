// The EAPOL-Key body, the Mobility Domain and Fast BSS Transition elements
// with their sub-elements, and the vendor element dispatch. Bodies are cut
// after every octet to check where each field appears, and declared lengths
// are made too long or too short to check truncated apart from invalid.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dissector/eapol_key.h"
#include "dissector/elements.h"
#include "dissector/ft_elements.h"
#include "dissector/wpa_eapol_ext.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using Span = std::span<const uint8_t>;

Bytes filled(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// An EAPOL-Key body: descriptor 2, the given Key Information, Key Length 16,
// replay counter 1, recognisable nonce/IV/RSC/ID/MIC octets, and Key Data
// Length (the key data's size unless given) followed by the key data.
Bytes key_body(uint16_t key_info, const Bytes& key_data, std::optional<uint16_t> key_data_length = std::nullopt) {
  Bytes b{2};
  append_be16(b, key_info);
  append_be16(b, 16);
  const Bytes replay{0, 0, 0, 0, 0, 0, 0, 1};
  for (const Bytes& part : {replay, filled(32, 0x20), filled(16, 0x60), filled(8, 0x80), filled(8, 0x90),
                            filled(16, 0xa0)})
    b.insert(b.end(), part.begin(), part.end());
  append_be16(b, key_data_length.value_or(static_cast<uint16_t>(key_data.size())));
  b.insert(b.end(), key_data.begin(), key_data.end());
  return b;
}

Bytes eapol(uint8_t type, const Bytes& body, std::optional<uint16_t> body_length = std::nullopt) {
  Bytes b{2, type};
  append_be16(b, body_length.value_or(static_cast<uint16_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A Fast BSS Transition element (MIC Control 0, MIC, ANonce, SNonce) with
// the given sub-elements; `length` overrides its Length octet.
Bytes ft_element(const Bytes& subelements, std::optional<uint8_t> length = std::nullopt) {
  Bytes body{0, 0};
  for (const Bytes& part : {filled(16, 1), filled(32, 0x40), filled(32, 0x80)}) body.insert(body.end(), part.begin(), part.end());
  body.insert(body.end(), subelements.begin(), subelements.end());
  Bytes e = element(55, body);
  if (length) e[1] = *length;
  return e;
}

struct EntrySummary {
  FTSubElementLayout layout;
  std::optional<uint8_t> id, len;
  size_t data_size;
  bool truncated;
  friend bool operator==(const EntrySummary&, const EntrySummary&) = default;
};

std::vector<EntrySummary> summarize(const FTOptions& options) {
  std::vector<EntrySummary> out;
  for (const FTSubElement& s : options) out.push_back({s.layout(), s.ID(), s.len(), s.data().size(), s.truncated()});
  return out;
}

constexpr auto L_generic = FTSubElementLayout::generic;
constexpr auto L_r1kh = FTSubElementLayout::r1kh_id;
constexpr auto L_r0kh = FTSubElementLayout::r0kh_id;
constexpr auto L_gtk = FTSubElementLayout::gtk;
constexpr auto L_igtk = FTSubElementLayout::igtk;
constexpr auto L_oci = FTSubElementLayout::oci;
constexpr auto L_bigtk = FTSubElementLayout::bigtk;
constexpr auto L_undecoded = FTSubElementLayout::undecoded;

// ---- EAPOL-Key body -----------------------------------------------------------------------

TEST(WpaKey, MessageTwoKeyDataIsReadAsElements) {
  const Bytes rsn = rsn_element({});
  const Bytes body = key_body(0x010a, rsn);
  const WPA_key key(body);
  EXPECT_EQ(key.descriptor_type(), 2);
  EXPECT_EQ(key.key_info(), 0x010a);
  EXPECT_EQ(key.len(), 16);
  EXPECT_EQ(key.replay_counter_value(), 1u);
  EXPECT_EQ((*key.nonce())[0], 0x20);
  EXPECT_EQ((*key.key_iv())[0], 0x60);
  EXPECT_EQ((*key.wpa_key_rsc())[0], 0x80);
  EXPECT_EQ((*key.wpa_key_id())[0], 0x90);
  EXPECT_EQ((*key.wpa_key_mic())[15], 0xaf);
  EXPECT_EQ(key.wpa_key_length(), rsn.size());
  EXPECT_FALSE(key.wpa_key());
  EXPECT_EQ(key.key_data()->size(), rsn.size());
  const auto found = key.elements().find(48);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->body.size(), rsn.size() - 2);
  EXPECT_FALSE(key.truncated());
  EXPECT_FALSE(key.invalid_length());
}

TEST(WpaKey, MessageThreeKeyDataIsWpaKey) {
  const Bytes wrapped = filled(56, 0x11);
  const Bytes body = key_body(0x13ca, wrapped);
  const WPA_key key(body);
  ASSERT_TRUE(key.wpa_key());
  EXPECT_EQ(key.wpa_key()->size(), 56u);
  EXPECT_EQ((*key.wpa_key())[0], 0x11);
  EXPECT_TRUE(key.element_octets().empty());
  // Anything after the key data is the element chain.
  const Bytes trailing = concat({body, element(221, {0x00, 0x0f, 0xac, 0x01})});
  EXPECT_TRUE(WPA_key(trailing).elements().contains(221));
}

// An AEAD descriptor (FILS) has no Key MIC field: its Key Data Length sits
// where the MIC would start, and its key data is never read as elements.
TEST(WpaKey, AeadDescriptorHasNoMicField) {
  const Bytes key_data = concat({rsn_element({}), filled(16, 0x33)});
  const Bytes with_mic = key_body(0x1008, key_data);
  Bytes body(with_mic.begin(), with_mic.begin() + 77);
  append_be16(body, static_cast<uint16_t>(key_data.size()));
  body.insert(body.end(), key_data.begin(), key_data.end());
  const WPA_key key(body, true);
  EXPECT_EQ(key.wpa_key_length(), key_data.size());
  EXPECT_TRUE(key.wpa_key_mic()->empty());
  ASSERT_TRUE(key.key_data());
  EXPECT_EQ(key.key_data()->size(), key_data.size());
  EXPECT_EQ((*key.key_data())[0], 48);
  EXPECT_TRUE(key.element_octets().empty());
  EXPECT_FALSE(key.invalid_length());
  EXPECT_TRUE(WPA_key(Span(body.data(), body.size() - 1), true).invalid_length());
}

TEST(WpaKey, KeyInformationBits) {
  struct Case {
    uint16_t value;
    uint8_t version;
    bool pairwise, install, ack, mic, secure, encrypted;
  };
  const Case cases[] = {
      {0x008a, 2, true, false, true, false, false, false},
      {0x010a, 2, true, false, false, true, false, false},
      {0x13ca, 2, true, true, true, true, true, true},
      {0x030a, 2, true, false, false, true, true, false},
      {0x0382, 2, false, false, true, true, true, false},
      {0x0109, 1, true, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    const KeyInformation info{c.value};
    EXPECT_EQ(info.descriptor_version(), c.version) << c.value;
    EXPECT_EQ(info.pairwise(), c.pairwise) << c.value;
    EXPECT_EQ(info.install(), c.install) << c.value;
    EXPECT_EQ(info.key_ack(), c.ack) << c.value;
    EXPECT_EQ(info.key_mic(), c.mic) << c.value;
    EXPECT_EQ(info.secure(), c.secure) << c.value;
    EXPECT_EQ(info.encrypted_key_data(), c.encrypted) << c.value;
  }
  EXPECT_EQ(KeyInformation{0x0030}.key_index(), 3);
}

TEST(WpaKey, CutAtEveryOctet) {
  const Bytes full = key_body(0x13ca, filled(4, 1));
  struct Field {
    const char* name;
    size_t end;
    std::function<bool(const WPA_key&)> present;
  };
  const std::vector<Field> fields{
      {"descriptor_type", 1, [](const WPA_key& k) { return k.descriptor_type().has_value(); }},
      {"key_info", 3, [](const WPA_key& k) { return k.key_info().has_value(); }},
      {"len", 5, [](const WPA_key& k) { return k.len().has_value(); }},
      {"replay_counter", 13, [](const WPA_key& k) { return k.replay_counter().has_value(); }},
      {"replay_counter_value", 13, [](const WPA_key& k) { return k.replay_counter_value().has_value(); }},
      {"nonce", 45, [](const WPA_key& k) { return k.nonce().has_value(); }},
      {"key_iv", 61, [](const WPA_key& k) { return k.key_iv().has_value(); }},
      {"wpa_key_rsc", 69, [](const WPA_key& k) { return k.wpa_key_rsc().has_value(); }},
      {"wpa_key_id", 77, [](const WPA_key& k) { return k.wpa_key_id().has_value(); }},
      {"wpa_key_mic", 93, [](const WPA_key& k) { return k.wpa_key_mic().has_value(); }},
      {"wpa_key_length", 95, [](const WPA_key& k) { return k.wpa_key_length().has_value(); }},
      {"wpa_key", 95, [](const WPA_key& k) { return k.wpa_key().has_value(); }},
      {"whole wpa_key", 99, [](const WPA_key& k) { return k.wpa_key().value_or(Span{}).size() == 4; }},
  };
  for (size_t n = 0; n <= full.size(); ++n) {
    const WPA_key cut(Span(full.data(), n));
    for (const Field& f : fields) EXPECT_EQ(f.present(cut), n >= f.end) << f.name << ", body cut at " << n;
    EXPECT_EQ(cut.truncated(), n < full.size()) << n;
    EXPECT_FALSE(cut.invalid_length()) << n;
  }
}

TEST(WpaKey, FromEapolKeepsTruncatedApartFromInvalid) {
  const Bytes body = key_body(0x13ca, filled(8, 1));
  struct Case {
    const char* name;
    Bytes pdu;
    bool found;
    size_t body_size;
    bool truncated, invalid;
  };
  Bytes cut_pdu = eapol(3, body);
  cut_pdu.resize(cut_pdu.size() - 3);
  const Case cases[] = {
      {"whole", eapol(3, body), true, body.size(), false, false},
      {"padding after the body", concat({eapol(3, body), Bytes(6, 0)}), true, body.size(), false, false},
      {"capture cut in key data", cut_pdu, true, body.size() - 3, true, false},
      {"key data length overruns the body", eapol(3, key_body(0x13ca, filled(8, 1), 40)), true, body.size(), false,
       true},
      {"body length too short for the fixed fields", eapol(3, body, 50), true, 50, false, true},
      {"body length cut", Bytes{2, 3, 0}, true, 0, true, false},
      {"EAP packet", eapol(0, body), false, 0, false, false},
      {"start", Bytes{2, 1, 0, 0}, false, 0, false, false},
      {"cut before the type", Bytes{2}, false, 0, false, false},
  };
  for (const auto& c : cases) {
    const auto key = WPA_key::from_eapol(c.pdu);
    ASSERT_EQ(key.has_value(), c.found) << c.name;
    if (!key) continue;
    EXPECT_EQ(key->bytes().size(), c.body_size) << c.name;
    EXPECT_EQ(key->truncated(), c.truncated) << c.name;
    EXPECT_EQ(key->invalid_length(), c.invalid) << c.name;
  }
}

TEST(WpaKey, MessageTwoWithFastTransitionShowsItsSubelements) {
  // RSN, Mobility Domain and FT elements, then two octets of zero padding.
  const Bytes key_data = concat({rsn_element({}), element(54, {0x34, 0x12, 0x01}),
                                 ft_element(concat({element(3, filled(9, 0)), element(1, filled(6, 0))})),
                                 Bytes{0, 0, 0, 0}});
  const Bytes body = key_body(0x010a, key_data);
  const WPA_key key(body);
  const auto ft = key.fast_bss_transition();
  ASSERT_TRUE(ft);
  size_t zero_length = 0;
  for (const FTSubElement& s : ft->options()) zero_length += s.len() == 0;
  EXPECT_EQ(zero_length, 2u);
  EXPECT_EQ(Dot11EltMobilityDomain(*key.elements().find(54)).mdid(), 0x1234);
}

// ---- Fast BSS Transition element ----------------------------------------------------------

TEST(FastTransition, FixedFieldsAndKeyHolderIds) {
  const Bytes e = ft_element(concat({element(1, filled(6, 0xa0)), element(3, filled(9, 0xb0))}));
  const Dot11EltFastBSSTransition ft(e);
  EXPECT_EQ(ft.ID(), 55);
  EXPECT_EQ(ft.len(), e.size() - 2);
  EXPECT_EQ(ft.mic_control()->size(), 2u);
  EXPECT_EQ((*ft.mic())[0], 1);
  EXPECT_EQ((*ft.anonce())[0], 0x40);
  EXPECT_EQ((*ft.snonce())[31], 0x80 + 31);
  EXPECT_EQ(summarize(ft.options()), (std::vector<EntrySummary>{{L_r1kh, 1, 6, 6, false}, {L_r0kh, 3, 9, 9, false}}));
  const auto r1kh = ft.options().find(ft_subelement_r1kh_id);
  ASSERT_TRUE(r1kh);
  EXPECT_EQ(r1kh->data()[0], 0xa0);
  EXPECT_EQ(r1kh->name(), "R1KH-ID");
  EXPECT_FALSE(ft.truncated());
  EXPECT_FALSE(ft.invalid_length());
}

TEST(FastTransition, OptionsRunPastTheElementToTheEndOfTheData) {
  const Bytes data = concat({ft_element(element(1, filled(6, 0))), element(48, {1, 0}), Bytes{0, 0}});
  const auto ft = find_fast_bss_transition(data);
  ASSERT_TRUE(ft);
  EXPECT_EQ(summarize(ft->options()), (std::vector<EntrySummary>{{L_r1kh, 1, 6, 6, false},
                                                                  {L_generic, 48, 2, 2, false},
                                                                  {L_generic, 0, 0, 0, false}}));
}

TEST(FastTransition, SubelementListCases) {
  struct Case {
    const char* name;
    Bytes options;
    std::vector<EntrySummary> entries;
  };
  Bytes gtk{2, 99};  // Length octet ignored: the fields decide the size
  append_be16(gtk, 0x0001);
  gtk.push_back(5);
  gtk.insert(gtk.end(), 8, 0x33);
  gtk.insert(gtk.end(), 5, 0x44);
  Bytes igtk{4, 0};
  append_be16(igtk, 4);
  igtk.insert(igtk.end(), 6, 0x55);
  igtk.push_back(2);
  igtk.insert(igtk.end(), {0x66, 0x67});
  const Bytes oci{5, 3, 81, 6, 0};
  const Bytes bigtk{6, 4, 6, 1, 3, 0x77, 0x78, 0x79};
  const Case cases[] = {
      {"empty", {}, {}},
      {"gtk then r1kh", concat({gtk, element(1, {1})}), {{L_gtk, 2, 99, 16, false}, {L_r1kh, 1, 1, 1, false}}},
      {"igtk", igtk, {{L_igtk, 4, 0, 11, false}}},
      {"oci", oci, {{L_oci, 5, 3, 3, false}}},
      {"bigtk", bigtk, {{L_bigtk, 6, 4, 6, false}}},
      {"unknown id", element(9, {1, 2}), {{L_generic, 9, 2, 2, false}}},
      {"generic data cut short", Bytes{9, 5, 1, 2}, {{L_generic, 9, 5, 2, true}}},
      {"wrapped key cut short", Bytes(gtk.begin(), gtk.end() - 2), {{L_gtk, 2, 99, 14, true}}},
      {"lone id octet", concat({element(1, {1}), Bytes{7}}), {{L_r1kh, 1, 1, 1, false}, {L_undecoded, {}, {}, 1, false}}},
      {"gtk without its key length", Bytes{2, 3, 0, 1}, {{L_undecoded, {}, {}, 4, false}}},
      {"igtk cut in its ipn", Bytes{4, 9, 0, 4, 1, 2}, {{L_undecoded, {}, {}, 6, false}}},
      {"oci cut", Bytes{5, 3, 81, 6}, {{L_undecoded, {}, {}, 4, false}}},
      {"zero padding", Bytes{0, 0, 0, 0}, {{L_generic, 0, 0, 0, false}, {L_generic, 0, 0, 0, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(FTOptions(c.options)), c.entries) << c.name;
}

TEST(FastTransition, TypedSubelementFields) {
  Bytes gtk{2, 13};
  append_be16(gtk, 0x0102);
  gtk.push_back(2);
  gtk.insert(gtk.end(), 8, 0x33);
  gtk.insert(gtk.end(), {0x44, 0x45});
  const FTSubElement g = FTSubElement::decode(gtk);
  ASSERT_TRUE(g.gtk());
  EXPECT_EQ(g.gtk()->key_info, 0x0102);
  EXPECT_EQ(g.gtk()->key_length, 2);
  EXPECT_EQ(g.gtk()->rsc.size(), 8u);
  EXPECT_EQ(g.gtk()->wrapped_key.size(), 2u);
  EXPECT_EQ(g.gtk()->wrapped_key[1], 0x45);
  EXPECT_FALSE(g.length_mismatch());
  EXPECT_FALSE(g.igtk());

  Bytes mismatched = gtk;
  mismatched[1] = 14;
  EXPECT_TRUE(FTSubElement::decode(mismatched).length_mismatch());

  Bytes igtk{4, 11};
  append_be16(igtk, 0x0405);
  igtk.insert(igtk.end(), 6, 0x55);
  igtk.push_back(1);
  igtk.push_back(0x66);
  const auto i = FTSubElement::decode(igtk).igtk();
  ASSERT_TRUE(i);
  EXPECT_EQ(i->key_id, 0x0405);
  EXPECT_EQ(i->ipn.size(), 6u);
  EXPECT_EQ(i->key_length, 1);
  EXPECT_EQ(i->wrapped_key.size(), 1u);
  EXPECT_EQ(FTSubElement::decode(igtk).name(), "iGTK");

  const Bytes oci_octets{5, 3, 128, 36, 42};
  const auto o = FTSubElement::decode(oci_octets).oci();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->operating_class, 128);
  EXPECT_EQ(o->primary_channel, 36);
  EXPECT_EQ(o->freq_seg1, 42);

  const Bytes bigtk_octets{6, 5, 7, 8, 2, 0x77, 0x78};
  const auto b = FTSubElement::decode(bigtk_octets).bigtk();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->key_id, 7);
  EXPECT_EQ(b->bipn, 8);
  EXPECT_EQ(b->key_len, 2);
  EXPECT_EQ(b->wrapped_key.size(), 2u);
}

TEST(FastTransition, TruncatedAndInvalidLengths) {
  const Bytes whole = ft_element(element(1, filled(6, 0)));
  struct Case {
    const char* name;
    Bytes octets;
    bool truncated, invalid, snonce, options;
  };
  Bytes short_length = whole;
  short_length[1] = 40;
  const Case cases[] = {
      {"whole", whole, false, false, true, true},
      {"cut in options", Bytes(whole.begin(), whole.end() - 3), true, false, true, true},
      {"cut in snonce", Bytes(whole.begin(), whole.begin() + 60), true, false, false, false},
      {"length below the fixed fields", short_length, false, true, true, true},
      {"id only", Bytes{55}, true, false, false, false},
  };
  for (const auto& c : cases) {
    const Dot11EltFastBSSTransition ft(c.octets);
    EXPECT_EQ(ft.truncated(), c.truncated) << c.name;
    EXPECT_EQ(ft.invalid_length(), c.invalid) << c.name;
    EXPECT_EQ(ft.snonce().has_value(), c.snonce) << c.name;
    EXPECT_EQ(!ft.options().empty(), c.options) << c.name;
  }
}

TEST(FastTransition, FoundAfterOtherElementsEvenWhenItsLengthOverruns) {
  const Bytes ft = ft_element({}, 200);
  const Bytes chain = concat({rsn_element({}), element(54, {1, 2, 3}), ft});
  const auto found = find_fast_bss_transition(chain);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->truncated());
  EXPECT_EQ(found->raw().size(), ft.size());
  EXPECT_FALSE(find_fast_bss_transition(concat({rsn_element({}), element(54, {1, 2, 3})})));
  EXPECT_FALSE(find_fast_bss_transition(Bytes{48, 30, 1}));  // overlong element hides the rest
  EXPECT_FALSE(find_fast_bss_transition(Bytes{}));
}

TEST(MobilityDomain, FieldsAndLengths) {
  struct Case {
    const char* name;
    Bytes octets;
    std::optional<uint16_t> mdid;
    std::optional<uint8_t> policy;
    size_t domain_id_size;
    bool truncated, invalid;
  };
  const Case cases[] = {
      {"whole", {54, 3, 0xcd, 0xab, 0x01}, 0xabcd, 1, 3, false, false},
      {"length 2", {54, 2, 0xcd, 0xab, 0x01}, 0xabcd, std::nullopt, 2, false, true},
      {"cut", {54, 3, 0xcd}, std::nullopt, std::nullopt, 1, true, false},
      {"header only", {54}, std::nullopt, std::nullopt, 0, true, false},
  };
  for (const auto& c : cases) {
    const Dot11EltMobilityDomain md(c.octets);
    EXPECT_EQ(md.mdid(), c.mdid) << c.name;
    EXPECT_EQ(md.ft_capability_and_policy(), c.policy) << c.name;
    EXPECT_EQ(md.domain_id().size(), c.domain_id_size) << c.name;
    EXPECT_EQ(md.truncated(), c.truncated) << c.name;
    EXPECT_EQ(md.invalid_length(), c.invalid) << c.name;
  }
}

// ---- Vendor elements ------------------------------------------------------------------------

TEST(VendorElementDispatch, LayoutOuiTypeAndInfo) {
  struct Case {
    const char* name;
    Bytes body;
    VendorLayout layout;
    std::optional<uint32_t> oui;
    std::optional<uint8_t> type;
    size_t info_size;
  };
  Bytes pmkid{0x00, 0x0f, 0xac, 0x04};
  pmkid.insert(pmkid.end(), 16, 0xee);
  const Case cases[] = {
      {"WPA", {0x00, 0x50, 0xf2, 1, 1, 0}, VendorLayout::wpa, 0x0050f2, 1, 3},
      {"WMM", {0x00, 0x50, 0xf2, 2, 0, 1}, VendorLayout::vendor_specific, 0x0050f2, 2, 3},
      {"PMKID KDE", pmkid, VendorLayout::vendor_specific_ext, 0x000fac, 4, 17},
      {"RSN OUI type 1", {0x00, 0x0f, 0xac, 1}, VendorLayout::wpa, 0x000fac, 1, 1},
      {"other OUI", {0x00, 0x0b, 0x86, 1, 9}, VendorLayout::vendor_specific_ext, 0x000b86, 1, 2},
      {"OUI only", {0x00, 0x50, 0xf2}, VendorLayout::vendor_specific, 0x0050f2, std::nullopt, 0},
      {"cut OUI", {0x00, 0x50}, VendorLayout::vendor_specific_ext, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const VendorElement v = VendorElement::dispatch(c.body);
    EXPECT_EQ(v.layout, c.layout) << c.name;
    EXPECT_EQ(v.oui, c.oui) << c.name;
    EXPECT_EQ(v.oui_type, c.type) << c.name;
    EXPECT_EQ(v.info.size(), c.info_size) << c.name;
  }
  const Bytes chain = concat({element(48, {1, 0}), element(221, pmkid)});
  const Elements elements(chain);
  EXPECT_FALSE(VendorElement::of(*elements.begin()));
  const auto kde = VendorElement::of(*elements.find(221));
  ASSERT_TRUE(kde);
  EXPECT_EQ(kde->info[0], 4);
  EXPECT_EQ(kde->info[16], 0xee);
}

}  // namespace
