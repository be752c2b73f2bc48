#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vocabulary/events_db.h"

namespace tarnwick {
namespace {

constexpr std::string_view arrow_to =
    "\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A";
constexpr std::string_view arrow_from =
    "\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86";

// What a report row shows for one identifier, read through the accessors.
struct Rendered {
  std::string_view text;
  std::string_view severity_name;
  std::string_view arrow;
  std::string_view word;
  std::string_view bg;
  std::string_view fg;
  std::string_view action;
};

template <class Catalogue>
Rendered render(int id) {
  const auto format = Catalogue::get_format(id);
  return {Catalogue::get_text(id),
          Catalogue::get_severity_name(id),
          Catalogue::get_direction(id),
          Catalogue::get_direction_string(id),
          format.bg_color,
          format.font_color,
          Catalogue::get_action(id)};
}

struct Sample {
  const char* catalogue;
  Rendered (*render)(int);
  int id;
  Rendered expected;
};

constexpr auto client = &render<Client_Events>;
constexpr auto bssid = &render<BSSID_Events>;
constexpr auto ap_radio = &render<AP_Radio_Events>;

// clang-format off
const Sample samples[] = {
    {"client", client, 0, {"No frames from client", "Info", "------", "------", "", "", ""}},
    {"client", client, 1, {"Probe request", "Info", arrow_from, "From", "#af7ac5", "#000000", ""}},
    {"client", client, 5, {"Auth resp-fail", "Error", arrow_to, "To", "#d2b4de", "#FF0000", ""}},
    {"client", client, 7, {"Assoc request", "Info", arrow_from, "From", "#a9cce3", "#ffffff", ""}},
    {"client", client, 17, {"EAP Success", "Info", arrow_to, "To", "#7dcea0", "#ffffff", ""}},
    {"client", client, 23, {"SEQ jump", "Info", arrow_from, "From", "", "", ""}},
    {"client", client, 26, {"Disassociate sent", "Warning", arrow_from, "From", "#a9cce3", "#FF0000", ""}},
    {"client", client, 28, {"EAPoL 4-way Complete", "Info", "------", "------", "#58d68d", "#186a3b", ""}},
    {"client", client, 43, {"Client awake", "Info", arrow_from, "From", "#FFFFFF", "#f1c40f", "Client waking up"}},
    {"client", client, 44, {"Data encrypted before M4 was sent", "Warning", arrow_from, "From", "#FF0000", "#000000",
                            "Encrypted traffic from Client. detected before EAPoL M4, possible defect or missed EAP frame"}},
    {"client", client, 54, {"RM Neighbor Report Request", "Info", arrow_from, "From", "#5dade2", "#ffffff",
                            "Client requested Radio Measurament report"}},
    {"client", client, 56, {"No Auth response", "Error", arrow_to, "To", "#FF0000", "#000000",
                            "Possible triggers:  AP Radio hang ,  AP can't hear client, Client excluded"}},
    {"client", client, 61, {"Buffered Time", "Warning", arrow_to, "To", "#f4d03f", "#000000",
                            "Client had traffic buffered for more than {} second"}},
    {"client", client, 62, {"PMF and unprotected action", "Error", arrow_from, "From", "#f5b7b1", "#FF0000",
                            "Client using PMF, but it sent unprotected action frame. Posible client defect"}},
    {"client", client, 66, {"Action frame from client", "Info", arrow_from, "From", "#f5b7b1", "#000000",
                            "Client sent protected action frame."}},
    {"client", client, 68, {"VHT/HE NDP Announcement", "Info", arrow_to, "To", "#ebdef0", "#000000",
                            "Client  received beamforming request."}},
    {"client", client, 72, {"Invalid EAPoL Key Data/padding", "Error", arrow_from, "From", "#FF0000", "#000000",
                            "Key Data parsing failed, possible unexpected padding/or client side defect"}},
    {"client", client, 200, {"General Info", "Info", "------", "------", "", "", ""}},
    {"client", client, 201, {"General Error", "Error", "------", "------", "#FF0000", "#000000", ""}},
    {"client", client, 202, {"General Warning", "Warning", "------", "------", "#f4d03f", "#000000", ""}},

    {"bssid", bssid, 0, {"First Beacon", "Info", arrow_from, "From", "#abebc6", "#000000", ""}},
    {"bssid", bssid, 9, {"Dot11 auth request", "Info", arrow_to, "To", "#d2b4de", "#ffffff", ""}},
    {"bssid", bssid, 10, {"Dissasociate", "Info", arrow_from, "From", "#a9cce3", "#FF0000", ""}},
    {"bssid", bssid, 11, {"Deauthenticate", "Info", arrow_from, "From", "#d2b4de", "#FF0000", ""}},
    {"bssid", bssid, 14, {"High Channel Utilization", "Warning", "------", "------", "#f4d03f", "#000000", ""}},
    {"bssid", bssid, 15, {"Unencrypted TX Traffic", "Error", arrow_from, "From", "#f4d03f", "#000000",
                          "AP defect, traffic sent without encryption"}},
    {"bssid", bssid, 17, {"Large Beacon Power variation", "Warning", arrow_from, "From", "#d35400", "#000000",
                          "Beacon power changed more than 20 dBm. This could be AP issue, but also could be "
                          "triggeded by sniffer physical movement"}},
    {"bssid", bssid, 19, {"CTS with long NAV", "Error", arrow_to, "To", "#e74c3c", "#ffffff",
                          "CTS sent to AP with very large duration. This will impact throughput. Possible device "
                          "defect or DoS attack"}},
    {"bssid", bssid, 20, {"Action frame from BSSID", "Info", arrow_from, "From", "#f5b7b1", "#000000",
                          "AP sent protected action frame."}},
    {"bssid", bssid, 200, {"General Info", "Info", "------", "------", "", "", ""}},
    {"bssid", bssid, 202, {"General Warning", "Warning", "------", "------", "#f4d03f", "#000000", ""}},

    {"ap_radio", ap_radio, 0, {"RRM NDP Frame", "Info", arrow_from, "From", "#abebc6", "#000000", ""}},
    {"ap_radio", ap_radio, 1, {"Channel Change Announcement", "Info", arrow_from, "From", "#d2b4de", "#ffffff", ""}},
    {"ap_radio", ap_radio, 2, {"Rate Mismatch across BSSIDs", "Error", arrow_from, "From", "#f5b7b1", "#FF0000",
                               "Data rates are not same across WLANs in same radio. Possible AP defect"}},
};
// clang-format on

TEST(EventCatalogues, SampleEntriesRenderAsListed) {
  for (const auto& s : samples) {
    SCOPED_TRACE(std::string(s.catalogue) + " " + std::to_string(s.id));
    const Rendered got = s.render(s.id);
    EXPECT_EQ(got.text, s.expected.text);
    EXPECT_EQ(got.severity_name, s.expected.severity_name);
    EXPECT_EQ(got.arrow, s.expected.arrow);
    EXPECT_EQ(got.word, s.expected.word);
    EXPECT_EQ(got.bg, s.expected.bg);
    EXPECT_EQ(got.fg, s.expected.fg);
    EXPECT_EQ(got.action, s.expected.action);
  }
}

TEST(EventCatalogues, UnknownIdentifiersGetTheFallbacks) {
  const struct {
    const char* catalogue;
    Rendered (*render)(int);
    int id;
  } cases[] = {{"client", client, 6},   {"client", client, 24},    {"client", client, 32},
               {"client", client, 35},  {"client", client, 78},    {"client", client, 199},
               {"client", client, 203}, {"client", client, -1},    {"bssid", bssid, 12},
               {"bssid", bssid, 13},    {"bssid", bssid, 23},      {"bssid", bssid, 203},
               {"bssid", bssid, -5},    {"ap_radio", ap_radio, 3}, {"ap_radio", ap_radio, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.catalogue) + " " + std::to_string(c.id));
    const Rendered got = c.render(c.id);
    EXPECT_EQ(got.text, "Unknown");
    EXPECT_EQ(got.severity_name, "Unknown");
    EXPECT_EQ(got.arrow, "Unknown");
    EXPECT_EQ(got.word, "Unknown");
    EXPECT_EQ(got.action, "");
    EXPECT_EQ(got.bg, "");
    EXPECT_EQ(got.fg, "");
  }
}

TEST(EventCatalogues, UnknownSeverityEqualsNoSeverityCode) {
  const auto severity = Client_Events::get_severity(6);
  for (int code = Event_Severity::debug; code <= Event_Severity::failure; ++code)
    EXPECT_NE(severity, static_cast<Event_Severity::Code>(code));
  EXPECT_EQ(Client_Events::get_severity(Client_Events_ID::eap_failure), Event_Severity::error);
  EXPECT_EQ(BSSID_Events::get_severity(BSSID_Events_ID::beacon_loss), Event_Severity::warning);
  EXPECT_EQ(AP_Radio_Events::get_severity(AP_Radio_Events_ID::ndp), Event_Severity::info);
}

TEST(EventCatalogues, CellFormatIsSolidFillOnlyForColouredEntries) {
  EXPECT_EQ(Client_Events::get_format(Client_Events_ID::probing),
            (EventCellFormat{"#af7ac5", "#000000", EventCellFormat::solid_fill}));
  EXPECT_TRUE(Client_Events::get_format(Client_Events_ID::frame_seq_jump).empty());
  EXPECT_TRUE(Client_Events::get_format(6).empty());
  EXPECT_TRUE(BSSID_Events::get_format(BSSID_Events_ID::info).empty());
  EXPECT_EQ(AP_Radio_Events::get_format(AP_Radio_Events_ID::rate_mismatch).pattern,
            EventCellFormat::solid_fill);
}

template <class Catalogue>
std::vector<int> defined_ids() {
  std::vector<int> ids;
  for (int id = -2; id < 300; ++id)
    if (Catalogue::find(id) != nullptr) ids.push_back(id);
  return ids;
}

std::vector<int> range_without(int first, int last, std::set<int> gaps, std::vector<int> extra) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id)
    if (!gaps.count(id)) ids.push_back(id);
  ids.insert(ids.end(), extra.begin(), extra.end());
  return ids;
}

TEST(EventCatalogues, DefineExactlyTheListedIdentifiers) {
  EXPECT_EQ(defined_ids<Client_Events>(), range_without(0, 77, {6, 24, 32, 35}, {200, 201, 202}));
  EXPECT_EQ(defined_ids<BSSID_Events>(), range_without(0, 22, {12, 13}, {200, 201, 202}));
  EXPECT_EQ(defined_ids<AP_Radio_Events>(), range_without(0, 2, {}, {}));
}

TEST(EventCatalogues, SummaryMarksExactlyFourClientEvents) {
  std::vector<int> summarised;
  for (int id = -2; id < 300; ++id)
    if (Client_Events::do_summary(id)) summarised.push_back(id);
  const std::vector<int> expected = {static_cast<int>(Client_Events_ID::calibration),
                                     static_cast<int>(Client_Events_ID::action_from),
                                     static_cast<int>(Client_Events_ID::action_to),
                                     static_cast<int>(Client_Events_ID::ndp_to)};
  EXPECT_EQ(summarised, expected);
}

// Properties every entry must have for the report to render it.
template <class Catalogue>
void expect_well_formed_entries(const char* name) {
  for (int id : defined_ids<Catalogue>()) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(id));
    const auto* entry = Catalogue::find(id);
    EXPECT_FALSE(entry->text.empty());
    EXPECT_TRUE(entry->severity == Event_Severity::info ||
                entry->severity == Event_Severity::warning ||
                entry->severity == Event_Severity::error);
    EXPECT_EQ(entry->color_bg.empty(), entry->color_fg.empty());
    if (!entry->color_bg.empty()) {
      EXPECT_TRUE(hex_color_value(entry->color_bg).has_value()) << entry->color_bg;
      EXPECT_TRUE(hex_color_value(entry->color_fg).has_value()) << entry->color_fg;
    }
  }
}

TEST(EventCatalogues, EntriesAreWellFormed) {
  expect_well_formed_entries<Client_Events>("client");
  expect_well_formed_entries<BSSID_Events>("bssid");
  expect_well_formed_entries<AP_Radio_Events>("ap_radio");
}

TEST(EventCatalogues, IdentifiersAndPlainCodesReachTheSameEntry) {
  EXPECT_EQ(Client_Events::get_text(Client_Events_ID::calibration), Client_Events::get_text(57));
  EXPECT_EQ(BSSID_Events::get_text(BSSID_Events_ID::large_cts), "CTS with long NAV");
  EXPECT_EQ(Client_Events::get_text(Client_Events_ID::large_cts), "CTS with long NAV");
  // The same name means different codes in different catalogues.
  EXPECT_NE(static_cast<int>(BSSID_Events_ID::large_cts),
            static_cast<int>(Client_Events_ID::large_cts));
}

TEST(HexColorValue, ParsesBothCasesAndRejectsAnythingElse) {
  EXPECT_EQ(hex_color_value("#af7ac5"), 0xaf7ac5u);
  EXPECT_EQ(hex_color_value("#FF0000"), 0xff0000u);
  EXPECT_EQ(hex_color_value("#000000"), 0u);
  for (std::string_view bad : {"", "#", "af7ac5", "#af7ac", "#af7ac5f", "#gg0000"})
    EXPECT_EQ(hex_color_value(bad), std::nullopt) << bad;
}

TEST(EventCatalogues, EventOfAnUndefinedClientIdentifierRendersAsUnknown) {
  const Event event(FrameNumber(9), "NA", "NA", 6, SignalLevel());
  EXPECT_EQ(Client_Events::get_text(event.event_id()), "Unknown");
  EXPECT_EQ(Client_Events::get_direction(event.event_id()), "Unknown");
  EXPECT_EQ(Client_Events::get_severity_name(event.event_id()), "Unknown");
  EXPECT_EQ(Client_Events::get_action(event.event_id()), "");
  EXPECT_TRUE(Client_Events::get_format(event.event_id()).empty());
}

}  // namespace
}  // namespace tarnwick
