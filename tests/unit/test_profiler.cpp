#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/logging.h"
#include "common/mac_address.h"
#include "dissector/dot11.h"
#include "fixtures/capture_builder.h"
#include "fixtures/mlo_builder.h"
#include "profiler/helpers.h"
#include "profiler/manufacturer_db.h"
#include "profiler/profiler.h"
#include "profiler/profiler_constants.h"

namespace tarnwick {
namespace {

using fixtures::Bytes;
using fixtures::concat;
using fixtures::element;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ---------------------------------------------------------- test plumbing

class LogCapture {
 public:
  LogCapture() {
    previous_ = Logger::set_sink([this](std::string_view channel, std::string_view line) {
      lines.emplace_back(std::string(channel) + ": " + std::string(line));
    });
  }
  ~LogCapture() { Logger::set_sink(std::move(previous_)); }

  std::vector<std::string> lines;

 private:
  LogSink previous_;
};

// A small table: plain names, the short forms the vendor-element rules know,
// a Murata entry and one name the rules never take from a vendor element.
constexpr const char* kTable =
    "00:03:93\tApple\n"
    "00:12:F0\tIntelCor\n"
    "00:13:02\tIntelWir\n"
    "00:00:F0\tSamsungE\n"
    "00:0E:6D\tMurataMa\n"
    "00:50:F2\tMicrosof\n";

ManufacturerDB test_table() {
  auto table = OuiTable::parse(kTable);
  if (!table) throw std::runtime_error("test table does not parse");
  return ManufacturerDB::with_table(std::make_shared<const OuiTable>(std::move(*table)));
}

Bytes vendor(std::initializer_list<uint8_t> body) { return element(VENDOR_SPECIFIC_IE_TAG, Bytes(body)); }
Bytes extension(uint8_t ext_id, Bytes rest) {
  rest.insert(rest.begin(), ext_id);
  return element(IE_EXT_TAG, rest);
}

// An HE Capabilities body after its extension ID (octets 1 to 21 of the
// element body): MAC and PHY capabilities zero, receive map for up to 80 MHz
// at `map_low`, `map_high`, then the transmit map.
Bytes he_capabilities(uint8_t map_low, uint8_t map_high, std::map<size_t, uint8_t> set_octets = {}) {
  Bytes rest(21, 0);
  rest[17] = map_low;  // element body octet 18
  rest[18] = map_high; // element body octet 19
  rest[19] = 0xff;
  rest[20] = 0xff;
  for (const auto& [body_octet, value] : set_octets) rest[body_octet - 1] = value;
  return extension(HE_CAPABILITIES_IE_EXT_TAG, rest);
}

// VHT Capabilities: information (4 octets), receive map, highest rate,
// transmit map, highest rate.
Bytes vht_capabilities(std::array<uint8_t, 4> info, uint8_t map_low, uint8_t map_high) {
  return element(VHT_CAPABILITIES_IE_TAG,
                 {info[0], info[1], info[2], info[3], map_low, map_high, 0, 0, 0xfe, 0xff, 0, 0});
}

// HT Capabilities: information, A-MPDU parameters, receive MCS bitmask
// (octets 3 to 12 of the body) and the rest.
Bytes ht_capabilities(std::array<uint8_t, 4> streams) {
  Bytes body(26, 0);
  std::copy(streams.begin(), streams.end(), body.begin() + 3);
  return element(HT_CAPABILITIES_IE_TAG, body);
}

const Capability* find(const std::vector<Capability>& caps, std::string_view key) {
  for (const auto& c : caps)
    if (c.db_key == key) return &c;
  return nullptr;
}

// db_value as text, for comparing records of any kind in one table.
std::string db_text(const Capability::DbValue& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  std::string out = "[";
  for (int ch : std::get<std::vector<int>>(v)) out += (out.size() > 1 ? "," : "") + std::to_string(ch);
  return out + "]";
}

const MacAddress kIntelClient = fixtures::mac("00:12:f0:01:02:03");
const std::string kInfoPrefix = "tarnwick: INFO - ";

// ---------------------------------------------------------- element walk

struct WalkCase {
  const char* name;
  Bytes buffer;
  std::map<int, Bytes> bodies;  // ordinary IDs
  std::vector<Bytes> vendor;
  std::vector<Bytes> ext;
};

std::vector<Bytes> copies(const std::vector<ElementMap::Body>& bodies) {
  std::vector<Bytes> out;
  for (auto b : bodies) out.emplace_back(b.begin(), b.end());
  return out;
}

TEST(ProcessInformationElements, WalksOctetByOctet) {
  const WalkCase cases[] = {
      {"empty buffer", {}, {}, {}, {}},
      {"one element", {0, 2, 'a', 'b'}, {{0, {'a', 'b'}}}, {}, {}},
      {"last element cut short keeps its octets", {0, 1, 'x', 45, 26, 1, 2, 3}, {{0, {'x'}}, {45, {1, 2, 3}}}, {}, {}},
      {"ID as last octet is dropped", {0, 1, 'x', 70}, {{0, {'x'}}}, {}, {}},
      {"length as last octet is dropped", {0, 1, 'x', 70, 5}, {{0, {'x'}}}, {}, {}},
      {"zero length followed by an octet is kept", {54, 0, 70, 0, 1}, {{54, {}}, {70, {}}}, {}, {}},
      {"zero length at the end is dropped", {0, 1, 'x', 70, 0}, {{0, {'x'}}}, {}, {}},
      {"last of a repeated ID wins", {33, 2, 1, 2, 33, 2, 3, 4}, {{33, {3, 4}}}, {}, {}},
      {"vendor and extension elements all kept in order",
       {221, 4, 0, 0x40, 0x96, 1, 255, 1, 59, 221, 3, 0, 3, 0x93, 255, 2, 35, 9},
       {},
       {{0, 0x40, 0x96, 1}, {0, 3, 0x93}},
       {{59}, {35, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ElementMap map = process_information_elements(c.buffer);
    EXPECT_EQ(map.empty(), c.bodies.empty() && c.vendor.empty() && c.ext.empty());
    for (int id = 0; id < 256; ++id) {
      if (id == VENDOR_SPECIFIC_IE_TAG || id == IE_EXT_TAG) continue;
      auto it = c.bodies.find(id);
      auto body = map.body(static_cast<uint8_t>(id));
      ASSERT_EQ(body.has_value(), it != c.bodies.end()) << "id " << id;
      if (body) {
        EXPECT_EQ(Bytes(body->begin(), body->end()), it->second) << "id " << id;
      }
    }
    EXPECT_EQ(copies(map.vendor_bodies()), c.vendor);
    EXPECT_EQ(copies(map.extension_bodies()), c.ext);
    EXPECT_EQ(map.contains(VENDOR_SPECIFIC_IE_TAG), !c.vendor.empty());
    EXPECT_EQ(map.contains(IE_EXT_TAG), !c.ext.empty());
  }
}

TEST(AssocRequestElements, SkipsTheFixedFieldsOfEitherRequest) {
  const Bytes body = {0x31, 0x04, 0x0a, 0x00, 0, 3, 'a', 'b', 'c', 1, 1};  // caps, listen, (current AP) ...
  EXPECT_EQ(assoc_request_elements(body, false).size(), body.size() - 4);
  EXPECT_EQ(assoc_request_elements(body, false).front(), 0);
  EXPECT_EQ(assoc_request_elements(body, true).size(), 1u);
  EXPECT_THAT(assoc_request_elements(Bytes{0x31, 0x04}, false), IsEmpty());
  EXPECT_THAT(assoc_request_elements(Bytes(9, 0), true), IsEmpty());
}

// ---------------------------------------------------------- capabilities

// The records of a request without elements, in report order.
TEST(Profiler, EmptyRequestGivesEveryRecordAtItsDefault) {
  LogCapture log;
  Profiler profiler(test_table());
  const Profile p = profiler.profile(kIntelClient, {});
  EXPECT_EQ(p.ssid, "");
  EXPECT_EQ(p.manufacturer, "IntelCor");
  EXPECT_FALSE(p.failure);
  EXPECT_THAT(log.lines, IsEmpty());

  struct Row {
    const char* key;
    const char* name;
    const char* value;
    const char* db;
  };
  const Row expected[] = {
      {"dot11k", "802.11k", "Not reported", "0"},
      {"dot11r", "802.11r", "Not reported", "0"},
      {"dot11v", "802.11v", "Not reported", "0"},
      {"dot11w", "802.11w", "Not reported", "0"},
      {"dot11n", "802.11n", "Not reported", "0"},
      {"dot11n_nss", "", "", "0"},
      {"dot11ac", "802.11ac", "Not reported", "0"},
      {"dot11ac_nss", "", "", "0"},
      {"dot11ac_160_mhz", "", "", "0"},
      {"dot11ac_mcs", "", "", "''"},
      {"dot11ac_su_bf", "", "", "0"},
      {"dot11ac_mu_bf", "", "", "0"},
      {"dot11ax", "802.11ax", "Not supported", "0"},
      {"dot11ax_nss", "", "", "0"},
      {"dot11ax_mcs", "", "", "''"},
      {"dot11ax_twt", "", "", "0"},
      {"dot11ax_uora", "", "", "0"},
      {"dot11ax_bsr", "", "", "0"},
      {"dot11ax_punctured_preamble", "", "", "0"},
      {"dot11ax_he_su_beamformer", "", "", "0"},
      {"dot11ax_he_su_beamformee", "", "", "0"},
      {"dot11ax_he_er_su_ppdu", "", "", "0"},
      {"dot11ax_six_ghz", "", "", "0"},
      {"dot11ax_160_mhz", "", "", "0"},
      {"six_ghz_operating_class_supported", "", "", "0"},
      {"max_power", "Max Power", "Not reported", "0"},
      {"min_power", "", "", "0"},
      {"supported_channels", "Supported Channels", "Not reported", "[]"},
      {"", "Number of Channels", "0", "0"},
      {"quorvex", "Orvane Quorvex", "Not reported", "0"},
  };
  ASSERT_EQ(p.capabilities.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Capability& c = p.capabilities[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.db_key, expected[i].key);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.value_text(), expected[i].value);
    EXPECT_EQ(db_text(c.db_value), expected[i].db);
  }
  // The channel count is a number for the report, not a text.
  EXPECT_TRUE(std::holds_alternative<int64_t>(p.capabilities[28].value));
}

// One element (or a few) and the records it changes. `checks` names records by
// db_key (the channel count by "#channels") with their name (or "-" when not
// checked), value text and db value; `log` is the info line expected, if any.
struct Check {
  const char* key;
  const char* name;
  const char* value;
  const char* db;
};
struct CapabilityCase {
  const char* what;
  Bytes elements;
  std::vector<Check> checks;
  const char* log = nullptr;
};

void run_cases(const std::vector<CapabilityCase>& cases) {
  Profiler profiler(test_table());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const Profile p = profiler.analyze_assoc_req(kIntelClient, c.elements);
    for (const Check& check : c.checks) {
      const std::string_view key = std::string_view(check.key) == "#channels" ? "" : check.key;
      const Capability* cap = find(p.capabilities, key);
      ASSERT_NE(cap, nullptr) << check.key;
      if (std::string_view(check.name) != "-") {
        EXPECT_EQ(cap->name, check.name) << check.key;
      }
      EXPECT_EQ(cap->value_text(), check.value) << check.key;
      EXPECT_EQ(db_text(cap->db_value), check.db) << check.key;
    }
    if (c.log) {
      EXPECT_THAT(log.lines, ElementsAre(kInfoPrefix + c.log));
    } else {
      EXPECT_THAT(log.lines, IsEmpty());
    }
  }
}

TEST(Profiler, Dot11kRvAndW) {
  run_cases({
      {"RM enabled capabilities", element(70, {0x73, 0, 0, 0, 0}), {{"dot11k", "802.11k", "Supported", "1"}}},
      {"mobility domain", element(54, {0x10, 0x20, 0x01}), {{"dot11r", "802.11r", "Supported", "1"}}},
      {"mobility domain of zero length",
       concat({element(54, {}), element(1, {0x82})}),
       {{"dot11r", "-", "Supported", "1"}}},
      {"BSS transition bit", element(127, {0, 0, 0x08}), {{"dot11v", "802.11v", "Supported", "1"}}},
      {"other bits of octet 2", element(127, {0xff, 0xff, 0xf7, 0xff}), {{"dot11v", "-", "Not reported", "0"}}},
      {"extended capabilities too short", element(127, {0xff, 0xff}), {{"dot11v", "-", "Not reported", "0"}}},
      {"RSN capabilities 80 00", element(48, {1, 0, 0, 0x0f, 0xac, 4, 0x80, 0}), {{"dot11w", "802.11w", "Supported", "1"}}},
      {"RSN capabilities 7F 00", element(48, {1, 0, 0x7f, 0}), {{"dot11w", "-", "Supported", "1"}}},
      {"RSN capabilities 40 00", element(48, {1, 0, 0x40, 0}), {{"dot11w", "-", "Not reported", "0"}}},
      {"one-octet RSN body", element(48, {0x80}), {{"dot11w", "-", "Supported", "1"}}},
      {"empty RSN body", concat({element(48, {}), element(1, {0x82})}), {{"dot11w", "-", "Not reported", "0"}},
       "Error while parsing RSN IE, possibly malformed frame"},
  });
}

TEST(Profiler, Dot11nAndAc) {
  run_cases({
      {"HT two streams", ht_capabilities({0xff, 0xff, 0, 0}),
       {{"dot11n", "802.11n", "Supported (2ss)", "1"}, {"dot11n_nss", "", "", "2"}}},
      {"HT four streams", ht_capabilities({0xff, 1, 0x80, 0xff}), {{"dot11n", "-", "Supported (4ss)", "1"}}},
      {"HT body ending inside the bitmask", element(45, {0xef, 0x19, 0x1b, 0xff, 0xff, 0}),
       {{"dot11n", "-", "Not reported", "0"}, {"dot11n_nss", "", "", "0"}},
       "Error during 11n IE analysis, possibly malformed frame"},
      {"VHT map FA FF", vht_capabilities({0x04, 0x10, 0x00, 0x00}, 0xfa, 0xff),
       {{"dot11ac", "802.11ac", "Supported (2ss), MCS 0-9, [X] 160 MHz, [X] SU BF, [ ] MU BF", "0"},
        {"dot11ac_nss", "", "", "2"},
        {"dot11ac_mcs", "", "", "'0-9'"},
        {"dot11ac_160_mhz", "", "", "1"},
        {"dot11ac_su_bf", "", "", "1"},
        {"dot11ac_mu_bf", "", "", "0"}}},
      {"VHT mixed ranges over both map octets, only bit 3 of octet 0",
       vht_capabilities({0x08, 0x00, 0x10, 0x00}, 0xf4, 0xfe),
       {{"dot11ac", "-", "Supported (3ss), MCS 0-7, 0-8, 0-9, [ ] 160 MHz, [ ] SU BF, [X] MU BF", "0"},
        {"dot11ac_nss", "", "", "3"},
        {"dot11ac_mcs", "", "", "'0-7, 0-8, 0-9'"},
        {"dot11ac_160_mhz", "", "", "0"},
        {"dot11ac_mu_bf", "", "", "1"}}},
      {"VHT with no supported stream", vht_capabilities({0x04, 0x10, 0x10, 0}, 0xff, 0xff),
       {{"dot11ac", "-", "Not reported", "0"}, {"dot11ac_nss", "", "", "0"}, {"dot11ac_160_mhz", "", "", "0"}},
       "Error during VHT parsing, possibly malformed frame"},
      {"VHT body ending inside the map", element(191, {0x04, 0x10, 0x10, 0, 0xfa}),
       {{"dot11ac", "-", "Not reported", "0"}}, "Error during VHT parsing, possibly malformed frame"},
  });
}

TEST(Profiler, Dot11axAnd6GHz) {
  // Flags: 160 MHz (octet 7 bit 3), TWT requester (1 bit 1), punctured
  // preamble (8 bits 0-3), SU beamformer (10 bit 7), SU beamformee (11 bit 0),
  // ER SU PPDU (15 bit 0), UORA (4 bit 2), BSR (3 bit 3).
  const std::map<size_t, uint8_t> all_flags = {{1, 0x02}, {3, 0x08}, {4, 0x04}, {7, 0x08},
                                               {8, 0x04}, {10, 0x80}, {11, 0x01}, {15, 0x01}};
  const std::map<size_t, uint8_t> other_bits = {{1, 0xfd}, {3, 0xf7}, {4, 0xfb}, {7, 0xf7},
                                                {8, 0xf0}, {10, 0x7f}, {11, 0xfe}, {15, 0xfe}};
  const char* all_set =
      "Supported (2ss), MCS 0-11, 0-9, [X] 160 MHz, [X] TWT, [X] Punctured Preamble, [X] SU Beamformer, "
      "[X] SU Beamformee, [X] HE ER SU PPDU, [X] UORA, [X] BSR";
  const char* none_set =
      "Supported (1ss), MCS 0-7, [ ] 160 MHz, [ ] TWT, [ ] Punctured Preamble, [ ] SU Beamformer, "
      "[ ] SU Beamformee, [ ] HE ER SU PPDU, [ ] UORA, [ ] BSR";
  const char* error = "Error while parsing capabilities IE, possibly malformed frame";
  Bytes short_he = he_capabilities(0xf6, 0xff);
  short_he.resize(2 + 19);  // body octets 0 to 18: the map's second octet is missing
  short_he[1] = 19;

  run_cases({
      {"HE, stream 1 0-11 and stream 2 0-9, every flag", he_capabilities(0xf6, 0xff, all_flags),
       {{"dot11ax", "802.11ax", all_set, "1"},
        {"dot11ax_nss", "", "", "2"},
        {"dot11ax_mcs", "", "", "'0-11, 0-9'"},
        {"dot11ax_twt", "", "", "1"},
        {"dot11ax_uora", "", "", "1"},
        {"dot11ax_bsr", "", "", "1"},
        {"dot11ax_punctured_preamble", "", "", "1"},
        {"dot11ax_he_su_beamformer", "", "", "1"},
        {"dot11ax_he_su_beamformee", "", "", "1"},
        {"dot11ax_he_er_su_ppdu", "", "", "1"},
        {"dot11ax_160_mhz", "", "", "1"},
        {"dot11ax_six_ghz", "", "", "0"}}},
      {"HE, only the neighbouring bits", he_capabilities(0xfc, 0xff, other_bits),
       {{"dot11ax", "-", none_set, "1"},
        {"dot11ax_twt", "", "", "0"},
        {"dot11ax_punctured_preamble", "", "", "0"},
        {"dot11ax_160_mhz", "", "", "0"}}},
      {"a second HE element rebuilds the value",
       concat({he_capabilities(0xf6, 0xff, all_flags), he_capabilities(0xfc, 0xff)}),
       {{"dot11ax", "-", none_set, "1"}, {"dot11ax_nss", "", "", "1"}, {"dot11ax_twt", "", "", "0"}}},
      {"HE 6 GHz band capabilities", extension(HE_6_GHZ_BAND_CAP_IE_EXT_TAG, {0xb8, 0x00}),
       {{"dot11ax", "-", "Not supported", "0"}, {"dot11ax_six_ghz", "6 GHz Capability", "Supported", "1"}}},
      {"another extension changes nothing", extension(200, {1, 2, 3}),
       {{"dot11ax", "-", "Not supported", "0"}, {"dot11ax_six_ghz", "", "", "0"}}},
      {"HE body too short: supported without details, later extensions unread",
       concat({short_he, extension(HE_6_GHZ_BAND_CAP_IE_EXT_TAG, {0xb8, 0})}),
       {{"dot11ax", "-", "Supported", "1"}, {"dot11ax_nss", "", "", "0"}, {"dot11ax_six_ghz", "", "", "0"}},
       error},
      {"HE map with no supported stream", he_capabilities(0xff, 0xff, all_flags),
       {{"dot11ax", "-", "Supported", "1"}, {"dot11ax_twt", "", "", "0"}}, error},
      {"empty extension element", concat({element(255, {}), element(1, {0x82})}),
       {{"dot11ax", "-", "Not supported", "0"}}, error},
  });
}

TEST(Profiler, Dot11beAndMlo) {
  // EHT Capabilities: MAC (2), PHY (9, first octet bit 1: 320 MHz), then the
  // MCS map of up to 80 MHz (MCS 0-9, 10-11, 12-13: receive streams in each
  // low nibble), of 160 and of 320 MHz.
  const Bytes wide = fixtures::eht_capabilities(0x02, {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22});
  const Bytes narrow = fixtures::eht_capabilities(0x00, {0x44, 0x44, 0x00});
  const Bytes twenty_only = fixtures::eht_capabilities(0x00, {0x11, 0x11, 0x11, 0x11});
  // HE Capabilities whose channel width set (body octet 7, B1-B4) is clear:
  // the EHT map is the 20 MHz-only one even with PPE thresholds after it.
  const Bytes he_twenty_only = he_capabilities(0xfe, 0xff);
  Bytes twenty_only_ppe = fixtures::eht_capabilities(0x00, {0x11, 0x11, 0x11, 0x11, 0x08, 0x00});
  twenty_only_ppe[2 + 1 + 2 + 5] |= 0x08;  // PHY bit 43: PPE thresholds present
  const Bytes mlo = fixtures::basic_multi_link({.mld_address = fixtures::mac("02:00:00:00:00:10"),
                                                .eml_capabilities = 0x0001, .mld_capabilities = 0x0001,
                                                .profiles = {{.link_id = 1}}});
  const Bytes mlo_emlmr_single = fixtures::basic_multi_link(
      {.mld_address = fixtures::mac("02:00:00:00:00:10"), .eml_capabilities = 0x0080, .mld_capabilities = 0x0000});
  Bytes damaged_mlo = mlo;
  damaged_mlo[5] = 40;  // Common Info Length past the element
  const char* error = "Error while parsing EHT capabilities IE, possibly malformed frame";

  run_cases({
      {"2x2, 320 MHz, 4096-QAM, MLO with EMLSR over two links", concat({wide, mlo}),
       {{"dot11be", "802.11be", "Supported (2ss), MCS 0-13, [X] 320 MHz, [X] 4096-QAM (MCS 12-13)", "1"},
        {"dot11be_nss", "", "", "2"},
        {"dot11be_320_mhz", "", "", "1"},
        {"dot11be_4096_qam", "", "", "1"},
        {"dot11be_mlo", "MLO", "Supported (2 links requested, up to 2 simultaneous; EMLSR, STR)", "1"},
        {"dot11be_mlo_modes", "", "", "'EMLSR, STR'"}}},
      {"4x4 up to 80 MHz without MCS 12-13, no MLO", narrow,
       {{"dot11be", "-", "Supported (4ss), MCS 0-11, [ ] 320 MHz, [ ] 4096-QAM (MCS 12-13)", "1"},
        {"dot11be_nss", "", "", "4"},
        {"dot11be_mlo", "-", "Not supported", "0"}}},
      {"20 MHz-only map by its length", twenty_only,
       {{"dot11be", "-", "Supported (1ss), MCS 0-13, [ ] 320 MHz, [X] 4096-QAM (MCS 12-13)", "1"}}},
      {"20 MHz-only map told by HE, PPE thresholds after it", concat({he_twenty_only, twenty_only_ppe}),
       {{"dot11be", "-", "Supported (1ss), MCS 0-13, [ ] 320 MHz, [X] 4096-QAM (MCS 12-13)", "1"}}},
      {"MLO without EHT Capabilities, EMLMR on one link", mlo_emlmr_single,
       {{"dot11be", "-", "Not supported", "0"},
        {"dot11be_mlo", "-", "Supported (1 links requested; EMLMR)", "1"},
        {"dot11be_mlo_modes", "", "", "'EMLMR'"}}},
      {"EHT Capabilities cut short", extension(108, {1, 2, 3}),
       {{"dot11be", "-", "Not supported", "0"}, {"dot11be_mlo", "-", "Not supported", "0"}}, error},
      {"damaged Multi-Link element: EHT kept, MLO unread", concat({wide, damaged_mlo}),
       {{"dot11be", "-", "Supported (2ss), MCS 0-13, [X] 320 MHz, [X] 4096-QAM (MCS 12-13)", "1"},
        {"dot11be_mlo", "-", "Not supported", "0"}},
       error},
  });

  // A request without either element has no Wi-Fi 7 records at all.
  Profiler profiler(test_table());
  const Profile p = profiler.analyze_assoc_req(kIntelClient, he_capabilities(0xf6, 0xff));
  EXPECT_EQ(find(p.capabilities, "dot11be"), nullptr);
  EXPECT_EQ(find(p.capabilities, "dot11be_mlo"), nullptr);
}

TEST(Profiler, OperatingClassesAndPower) {
  run_cases({
      {"131 only as the dropped last octet", element(59, {115, 131}),
       {{"six_ghz_operating_class_supported", "", "", "0"}}},
      {"a 6 GHz class before the last octet", element(59, {81, 135, 115, 0}),
       {{"six_ghz_operating_class_supported", "6 GHz Operating Class", "Supported", "1"}}},
      {"class 136 is not 6 GHz", element(59, {81, 136, 130, 0}),
       {{"six_ghz_operating_class_supported", "", "", "0"}}},
      {"empty operating classes", concat({element(59, {}), element(1, {0x82})}),
       {{"six_ghz_operating_class_supported", "", "", "0"}},
       "Error while parsing operating class IE, possibly malformed frame"},
      {"power F6 14", element(33, {0xf6, 0x14}),
       {{"max_power", "Max Power", "20 dBm", "20"}, {"min_power", "", "-10 dBm", "-10"}}},
      {"power 00 C8", element(33, {0x00, 0xc8}),
       {{"max_power", "-", "200 dBm", "200"}, {"min_power", "", "0 dBm", "0"}}},
      {"power body of one octet", element(33, {0x05}),
       {{"max_power", "-", "Not reported", "0"}, {"min_power", "", "", "0"}},
       "Error while parsing power  IE, possibly malformed frame"},
  });
}

TEST(Profiler, SupportedChannels) {
  const char* error = "Error while parsing channel IE, possibly malformed frame";
  run_cases({
      {"(1, 13)", element(36, {1, 13}),
       {{"supported_channels", "Supported Channels", "1-13", "[1,2,3,4,5,6,7,8,9,10,11,12,13]"},
        {"#channels", "Number of Channels", "13", "0"}}},
      {"(36, 4), (149, 5)", element(36, {36, 4, 149, 5}),
       {{"supported_channels", "-", "36-48, 149-165", "[36,40,44,48,149,153,157,161,165]"},
        {"#channels", "-", "9", "0"}}},
      {"(1, 13), (36, 1)", element(36, {1, 13, 36, 1}),
       {{"supported_channels", "-", "1-13, 36-36", "[1,2,3,4,5,6,7,8,9,10,11,12,13,36]"},
        {"#channels", "-", "14", "0"}}},
      {"(36, 1)", element(36, {36, 1}), {{"supported_channels", "-", "36-36", "[36]"}, {"#channels", "-", "1", "0"}}},
      {"pairs that touch", element(36, {36, 2, 44, 2, 100, 1}),
       {{"supported_channels", "-", "36-48, 100-100", "[36,40,44,48,100]"}}},
      {"14 stays in the 2.4 GHz band", element(36, {12, 3}), {{"supported_channels", "-", "12-14", "[12,13,14]"}}},
      {"odd length keeps the count read so far", element(36, {36, 4, 149}),
       {{"supported_channels", "-", "Not reported", "[]"}, {"#channels", "-", "4", "0"}}, error},
      {"no channel at all", element(36, {36, 0}),
       {{"supported_channels", "-", "Not reported", "[]"}, {"#channels", "-", "0", "0"}}, error},
  });
}

TEST(Profiler, Quorvex) {
  run_cases({
      {"version element", vendor({0x00, 0x40, 0x96, 3, 2}), {{"quorvex", "Orvane Quorvex", "Supported, Version: 2", "0"}}},
      {"RRM only", vendor({0x00, 0x40, 0x96, 1, 0}), {{"quorvex", "-", "Not reported, RRM Capable", "0"}}},
      {"RRM before the version",
       concat({vendor({0x00, 0x40, 0x96, 1, 0}), vendor({0x00, 0x50, 0xf2, 2}), vendor({0x00, 0x40, 0x96, 3, 5})}),
       {{"quorvex", "-", "Supported, Version: 5, RRM Capable", "0"}}},
      {"another subtype", vendor({0x00, 0x40, 0x96, 0x2c, 1}), {{"quorvex", "-", "Not reported", "0"}}},
      {"a short vendor element ends the walk without the suffix",
       concat({vendor({0x00, 0x40, 0x96, 3, 4}), vendor({0x00, 0x40, 0x96, 1}), vendor({0x00, 0x40})}),
       {{"quorvex", "-", "Supported, Version: 4", "0"}}},
      {"version element missing its version", concat({vendor({0x00, 0x40, 0x96, 1}), vendor({0x00, 0x40, 0x96, 3})}),
       {{"quorvex", "-", "Not reported", "0"}}},
  });
}

// ---------------------------------------------------------- SSID, manufacturer

TEST(Profiler, SsidIsUtf8OrLatin1) {
  const std::pair<Bytes, std::string> cases[] = {
      {element(0, {'c', 'a', 'f', 0xc3, 0xa9}), "caf\xc3\xa9"},
      {element(0, {'c', 'a', 'f', 0xe9}), "caf\xc3\xa9"},  // Latin-1 é
      {element(0, {0xed, 0xa0, 0x80}), "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate is not UTF-8
      {concat({element(0, {}), element(1, {0x82})}), ""},
      {element(1, {0x82}), ""},
  };
  Profiler profiler(test_table());
  for (const auto& [elements, ssid] : cases) {
    EXPECT_EQ(profiler.analyze_assoc_req(kIntelClient, elements).ssid, ssid);
  }
}

TEST(Profiler, ManufacturerFromTableVendorElementsAndRandomizedMark) {
  struct Case {
    const char* what;
    const char* mac;
    Bytes elements;
    std::optional<std::string> plain;   // analyze_assoc_req
    std::optional<std::string> marked;  // profile
    bool failure = false;
  };
  const Bytes apple = vendor({0x00, 0x03, 0x93, 1});
  const Bytes intel_wir = vendor({0x00, 0x13, 0x02, 1});
  const Bytes samsung = vendor({0x00, 0x00, 0xf0, 1});
  const Bytes microsoft = vendor({0x00, 0x50, 0xf2, 2, 1});
  const Bytes too_short = vendor({0x00, 0x03});
  const Case cases[] = {
      {"table name, no vendor element", "00:03:93:aa:bb:cc", {}, "Apple", "Apple"},
      {"short form, no vendor element", "00:12:f0:01:02:03", {}, "IntelCor", "IntelCor"},
      {"short Intel name then Apple", "00:12:f0:01:02:03", concat({intel_wir, apple}), "Apple", "Apple"},
      {"short Intel name only", "00:12:f0:01:02:03", concat({microsoft, intel_wir}), "Intel", "Intel"},
      {"Murata module with an Apple element", "00:0e:6d:01:02:03", apple, "Apple", "Apple"},
      {"unknown address, SamsungE element", "00:99:99:01:02:03", samsung, "Samsung", "Samsung"},
      {"unknown address, no maker element", "00:99:99:01:02:03", microsoft, std::nullopt, std::nullopt},
      {"a full name is not replaced", "00:03:93:01:02:03", samsung, "Apple", "Apple"},
      {"randomized, nothing found", "da:a1:19:00:00:01", microsoft, std::nullopt, "Randomized MAC"},
      {"randomized with an Apple element", "f6:a1:19:00:00:01", concat({microsoft, apple}), "Apple",
       "Apple (Randomized MAC)"},
      {"d8 is a universal address", "d8:a1:19:00:00:01", {}, std::nullopt, std::nullopt},
      {"short vendor element while searching", "00:99:99:01:02:03", concat({too_short, apple}), std::nullopt,
       std::nullopt, true},
      {"short vendor element after the search stopped", "00:99:99:01:02:03", concat({apple, too_short}), "Apple",
       "Apple"},
      {"short vendor element, nothing to search for", "00:03:93:01:02:03", too_short, "Apple", "Apple"},
  };
  Profiler profiler(test_table());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MacAddress mac = fixtures::mac(c.mac);
    const Profile plain = profiler.analyze_assoc_req(mac, c.elements);
    const Profile marked = profiler.profile(mac, c.elements);
    EXPECT_EQ(plain.manufacturer, c.plain);
    EXPECT_EQ(marked.manufacturer, c.marked);
    EXPECT_EQ(marked.failure.has_value(), c.failure);
    if (c.failure) {
      EXPECT_EQ(*marked.failure, short_vendor_element_failure);
    }
    // A failed manufacturer search still profiles every capability.
    EXPECT_EQ(marked.capabilities.size(), 30u);
  }
}

TEST(Profiler, WithoutTableEveryManufacturerIsError) {
  Profiler profiler(ManufacturerDB::with_table(nullptr));
  const Bytes apple = vendor({0x00, 0x03, 0x93, 1});
  EXPECT_EQ(profiler.profile(fixtures::mac("00:03:93:01:02:03"), apple).manufacturer, "Error");
  EXPECT_EQ(profiler.profile(fixtures::mac("02:03:93:01:02:03"), apple).manufacturer, "Error (Randomized MAC)");
}

// ---------------------------------------------------------- whole frames

TEST(Profiler, ReadsAssociationAndReassociationFrames) {
  const Bytes elements = concat({fixtures::ssid_element("corp"), element(1, {0x82, 0x84}),
                                 ht_capabilities({0xff, 0, 0, 0}), element(70, {0x73, 0, 0, 0, 0}),
                                 he_capabilities(0xfa, 0xff)});
  const MacAddress ap = fixtures::mac("00:11:22:33:44:50");
  const MacAddress client = fixtures::mac("00:12:f0:01:02:03");
  Profiler profiler(test_table());
  for (bool reassociation : {false, true}) {
    SCOPED_TRACE(reassociation ? "reassociation" : "association");
    Bytes fixed = {0x31, 0x04, 0x0a, 0x00};
    if (reassociation) fixed.insert(fixed.end(), ap.octets.begin(), ap.octets.end());
    fixtures::Dot11Header header;
    header.subtype = reassociation ? 2 : 0;
    header.addr1 = ap;
    header.addr2 = client;
    header.addr3 = ap;
    const Bytes raw = fixtures::with_fcs(fixtures::dot11_frame(header, concat({fixed, elements})));
    const Dot11Frame frame(raw, true);
    ASSERT_TRUE(frame.addr2());
    const Profile p = profiler.profile(*frame.addr2(), assoc_request_elements(frame.body(), reassociation));
    EXPECT_EQ(p.ssid, "corp");
    EXPECT_EQ(p.manufacturer, "IntelCor");
    EXPECT_EQ(find(p.capabilities, "dot11n")->value_text(), "Supported (1ss)");
    EXPECT_EQ(find(p.capabilities, "dot11k")->value_text(), "Supported");
    EXPECT_EQ(find(p.capabilities, "dot11ax_nss")->db_value, Capability::DbValue(int64_t{2}));
  }
}

// A request cut at every length: the profile keeps the records it can read
// and never reads past the cut (the sanitizer build checks the reads).
TEST(Profiler, RequestCutAtEveryLengthStillProfiles) {
  const Bytes request = concat({fixtures::ssid_element("lab"), element(33, {0xf6, 0x14}), element(36, {36, 4}),
                                element(48, {1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0,
                                             0x00, 0x0f, 0xac, 2, 0x80, 0x00}),
                                ht_capabilities({0xff, 0xff, 0, 0}), element(59, {81, 131, 0}),
                                vht_capabilities({0x04, 0x10, 0x10, 0}, 0xfa, 0xff),
                                he_capabilities(0xf6, 0xff), extension(HE_6_GHZ_BAND_CAP_IE_EXT_TAG, {0xb8, 0}),
                                vendor({0x00, 0x40, 0x96, 3, 2})});
  // A client the table names in full, so no vendor element is searched.
  const MacAddress client = fixtures::mac("00:03:93:01:02:03");
  Profiler profiler(test_table());
  LogCapture log;
  for (size_t cut = 0; cut <= request.size(); ++cut) {
    const std::vector<uint8_t> prefix(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(cut));
    const Profile p = profiler.profile(client, prefix);
    ASSERT_EQ(p.capabilities.size(), 30u) << cut;
    EXPECT_TRUE(std::string_view("lab").starts_with(p.ssid)) << cut;
    EXPECT_EQ(p.manufacturer, "Apple") << cut;
    EXPECT_FALSE(p.failure) << cut;
  }
  // The full request reads every record.
  const Profile full = profiler.profile(client, request);
  EXPECT_EQ(full.ssid, "lab");
  EXPECT_EQ(find(full.capabilities, "dot11w")->value_text(), "Supported");
  EXPECT_EQ(find(full.capabilities, "max_power")->value_text(), "20 dBm");
  EXPECT_EQ(find(full.capabilities, "supported_channels")->value_text(), "36-48");
  EXPECT_EQ(find(full.capabilities, "six_ghz_operating_class_supported")->name, "6 GHz Operating Class");
  EXPECT_EQ(find(full.capabilities, "dot11ax_six_ghz")->name, "6 GHz Capability");
  EXPECT_EQ(find(full.capabilities, "quorvex")->value_text(), "Supported, Version: 2");
  // A VHT element cut inside its transmit map still shows the receive map.
  const Bytes vht = vht_capabilities({0x04, 0x10, 0x10, 0}, 0xfa, 0xff);
  const Bytes cut_vht(vht.begin(), vht.begin() + 2 + 7);
  EXPECT_EQ(find(profiler.profile(client, cut_vht).capabilities, "dot11ac")->value_text(),
            "Supported (2ss), MCS 0-9, [X] 160 MHz, [X] SU BF, [X] MU BF");
}

}  // namespace
}  // namespace tarnwick
