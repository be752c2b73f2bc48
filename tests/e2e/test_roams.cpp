// Roams in the workbook, from a capture file written from crafted frames:
// the client's "Roams" table in the order the roams started, the "Roams"
// sheet with the slowest first and the failed one last, and its link on the
// contents sheet. The cells are read back by openpyxl.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "e2e/workbook_facts.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "report/xls_export.h"
#include "unit/roam_test_support.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing_support::roams;
using tarnwick::testing_support::sta;

namespace {

constexpr uint32_t linktype_dot11 = 105;

std::string text(const std::string& value) { return "s \"" + value + "\""; }
std::string number(long long value) { return "n " + std::to_string(value); }

// The number of a numeric cell ("n 6045.000000001"), NaN for any other.
double number_in(const std::string& cell) {
  return cell.rfind("n ", 0) == 0 ? std::stod(cell.substr(2)) : std::numeric_limits<double>::quiet_NaN();
}

std::vector<Step> psk_roam(const MacAddress& to, double at, uint16_t auth_status = 0) {
  std::vector<Step> steps{{at, auth_to(to, auth_open)}, {at + 0.001, auth_from(to, auth_open, 2, auth_status)}};
  if (auth_status != 0) return steps;
  return then(then(steps, {{at + 0.010, assoc_request(to, true, rsn(akm_psk))},
                           {at + 0.020, assoc_response(to, true, 0)}}),
              handshake(to, at + 0.030));
}

std::string time_text(double seconds) { return format_event_time(*to_local_time(seconds)); }

TEST(RoamSheets, ClientTableAndRoamsSheetSlowestFirst) {
  // Four roams: A to B in 145 ms; B to C refused (status 17); B to C in
  // 6045 ms from the last data with B; C to A in 545 ms.
  std::vector<Step> steps = joined_to_a(akm_psk);
  steps = then(steps, psk_roam(ap_b, 110.100));
  steps = then(steps, {{115.0, data_with(ap_b)}});
  steps = then(steps, psk_roam(ap_c, 120.0, 17));
  steps = then(steps, psk_roam(ap_c, 121.0));
  steps = then(steps, {{125.0, data_with(ap_c)}});
  steps = then(steps, psk_roam(ap_a, 125.5));
  std::vector<PcapRecord> records;
  for (const Step& s : steps) records.push_back({s.time, s.frame});

  TempDir dir;
  write_pcap(dir / "roams.pcap", linktype_dot11, records);
  auto previous = Logger::set_sink([](auto, auto) {});
  WirelessCompanion engine((dir / "roams.pcap").string(), Options{});
  xls_export(engine, (dir / "roams.xlsx").string());
  Logger::set_sink(previous);
  const WorkbookFacts book = read_workbook(dir / "roams.xlsx");

  const std::string a = ap_a.to_string(), b = ap_b.to_string(), c = ap_c.to_string();
  // Slowest first; the refused roam has no time taken and comes last.
  struct Row {
    std::string from, to, method, outcome;
    double taken_ms;  // NaN: none
    double start;
    std::string detail;
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Row sorted[] = {
      {b, c, "PSK", "Completed", 6045.0, 115.0, ""},
      {c, a, "PSK", "Completed", 545.0, 125.0, ""},
      {a, b, "PSK", "Completed", 145.0, 110.0, ""},
      {b, c, "Unknown", "Failed", none, 115.0, "Status 17: " + std::string(get_status_code(17))},
  };
  EXPECT_EQ(book.cell("Roams!A2"), text("Roams"));
  EXPECT_EQ(book.cell("Roams!A5"), text("Client"));
  EXPECT_EQ(book.cell("Roams!J5"), text("Time taken (ms)"));
  for (size_t i = 0; i < std::size(sorted); ++i) {
    SCOPED_TRACE(i);
    const std::string r = std::to_string(6 + i);
    const Row& want = sorted[i];
    EXPECT_EQ(book.cell("Roams!A" + r), text(sta.to_string()));
    EXPECT_EQ(book.cell("Roams!B" + r), text(time_text(want.start)));
    EXPECT_EQ(book.cell("Roams!C" + r), text(want.from));
    EXPECT_EQ(book.cell("Roams!D" + r), text("lab"));
    EXPECT_EQ(book.cell("Roams!F" + r), text(want.to));
    EXPECT_EQ(book.cell("Roams!I" + r), text(want.method));
    EXPECT_EQ(book.cell("Roams!K" + r), text(want.outcome));
    if (std::isnan(want.taken_ms)) {
      EXPECT_EQ(book.cell("Roams!J" + r), "<blank>");
      EXPECT_EQ(book.cell("Roams!L" + r), text(want.detail));
      EXPECT_EQ(book.cell("Roams!N" + r), "<blank>");
    } else {
      EXPECT_NEAR(number_in(book.cell("Roams!J" + r)), want.taken_ms, 0.0005);
      EXPECT_EQ(book.cell("Roams!L" + r), "<blank>");
      EXPECT_GT(number_in(book.cell("Roams!N" + r)), number_in(book.cell("Roams!M" + r)));
    }
  }
  EXPECT_EQ(book.cell("Roams!A10"), "<blank>");
  // Channels of the BSSIDs: A 6, B 11, C 1.
  EXPECT_EQ(book.cell("Roams!E6"), number(channel_b));
  EXPECT_EQ(book.cell("Roams!H6"), number(channel_c));

  // The contents sheet links to it under the statistics.
  EXPECT_EQ(book.cell("Contents!B13"), text("Roams"));
  EXPECT_EQ(book.cell("Contents!C13"), text("4"));
  EXPECT_TRUE(book.has("link Contents!C13 'Roams'!A1"));
  EXPECT_TRUE(book.has("link Roams!F1 'Contents'!A1"));

  // The client's own table, in the order the roams started.
  const std::string sheet = xlsx::sheet_name("Client-", sta.to_string());
  std::string title_ref;
  for (const auto& line : book.starting_with("cell " + sheet + "!B"))
    if (line.ends_with(" s \"Roams\"")) title_ref = line.substr(5, line.find(' ', 5) - 5);
  ASSERT_FALSE(title_ref.empty()) << "no Roams table on " << sheet;
  const int title_row = std::stoi(title_ref.substr(title_ref.find('!') + 2));
  EXPECT_EQ(book.cell(sheet + "!C" + std::to_string(title_row)), number(4));
  EXPECT_EQ(book.cell(sheet + "!B" + std::to_string(title_row + 1)), text("Time"));
  const std::string to_in_start_order[] = {b, c, c, a};
  for (int i = 0; i < 4; ++i) {
    const std::string r = std::to_string(title_row + 2 + i);
    EXPECT_EQ(book.cell(sheet + "!F" + r), text(to_in_start_order[i])) << r;
  }
  EXPECT_EQ(book.cell(sheet + "!L" + std::to_string(title_row + 3)),
            text("Status 17: " + std::string(get_status_code(17))));
}

// Without roams there is neither a sheet nor a contents row for them.
TEST(RoamSheets, NoRoamsNoSheet) {
  std::vector<PcapRecord> records;
  for (const Step& s : joined_to_a(akm_psk)) records.push_back({s.time, s.frame});
  TempDir dir;
  write_pcap(dir / "joined.pcap", linktype_dot11, records);
  auto previous = Logger::set_sink([](auto, auto) {});
  WirelessCompanion engine((dir / "joined.pcap").string(), Options{});
  xls_export(engine, (dir / "joined.xlsx").string());
  Logger::set_sink(previous);
  const WorkbookFacts book = read_workbook(dir / "joined.xlsx");
  EXPECT_FALSE(book.sheet_names().count("Roams"));
  EXPECT_EQ(book.cell("Contents!B13"), "<blank>");
}

}  // namespace
