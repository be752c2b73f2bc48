#include "xlsx/xlsx_workbook.h"

#include "xlsx/sheet_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

namespace tarnwick::xlsx {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// ---- rules without a file ------------------------------------------------------------

TEST(TextToNumber, OnlyWholeDecimalTextsBecomeNumbers) {
  struct Case {
    std::string_view text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"0.18", 0.18}, {"24", 24.0},     {"-67.5", -67.5}, {"+3", 3.0},     {".5", 0.5},
      {"5.", 5.0},    {"1e5", 1e5},     {"2.5E-3", 2.5e-3}, {"007", 7.0},  {"-0", -0.0},
      {"", {}},       {"-", {}},        {".", {}},        {"1e", {}},      {"e5", {}},
      {" 24", {}},    {"24 ", {}},      {"1,5", {}},      {"0x1A", {}},    {"inf", {}},
      {"nan", {}},    {"1e999", {}},    {"12a", {}},      {"--1", {}},     {" SSID-24", {}},
      {"00:11:22:33:44:55", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text), c.number);
  }
}

TEST(NumberTextLength, CountsTheTextTheWidthRuleSees) {
  struct RealCase {
    double value;
    size_t length;  // of the shortest text with a fractional digit
  };
  const RealCase reals[] = {{24.0, 4},          {-67.5, 5},  {0.18, 4},   {0.1 + 0.2, 19},
                            {123456.0, 8},      {-0.0, 4},   {1e-4, 6},   {1.5e-5, 7},
                            {1e16, 5},          {1e15, 18},  {2.5e20, 7}};
  for (const auto& c : reals) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(number_text_length(c.value), c.length);
  }
  const std::pair<long long, size_t> integers[] = {
      {0, 1}, {7, 1}, {-7, 2}, {1000, 4}, {-123456, 7}, {INT64_MIN, 20}};
  for (const auto& [value, length] : integers) {
    SCOPED_TRACE(value);
    EXPECT_EQ(number_text_length(value), length);
  }
  EXPECT_EQ(text_length("Größe"), 5u);
}

TEST(SheetNames, PrefixAndMacMakeAValidName) {
  struct Case {
    std::string_view prefix, mac, name;
  };
  const Case cases[] = {
      {"BSSID-", "00:11:22:33:44:55", "BSSID-00-11-22-33-44-55"},
      {"AP_Radio-", "00:11:22:33:44:50", "AP_Radio-00-11-22-33-44-50"},
      {"a-rather-long-prefix-", "00:11:22:33:44:55", "a-rather-long-prefix-00-11-22-3"},
      {"x[y]*?/\\", "", "x-y-----"},
      {"'quoted'", "", "-quoted-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sheet_name(c.prefix, c.mac), c.name);
  }
  EXPECT_EQ(internal_link("Client-00-11"), "internal:'Client-00-11'!A1");
  EXPECT_EQ(internal_link("it's"), "internal:'it''s'!A1");
}

TEST(Colors, HexAndNamedColours) {
  EXPECT_EQ(parse_color("#FF9900"), 0xFF9900u);
  EXPECT_EQ(parse_color("#9c0006"), 0x9C0006u);
  EXPECT_EQ(parse_color("blue"), 0x0000FFu);
  EXPECT_EQ(parse_color("Red"), 0xFF0000u);
  EXPECT_EQ(parse_color("yellow"), 0xFFFF00u);
  EXPECT_EQ(parse_color("#FF99"), std::nullopt);
  EXPECT_EQ(parse_color("#GG9900"), std::nullopt);
  EXPECT_EQ(parse_color("mauve"), std::nullopt);
}

TEST(XmlText, MarkupIsEscapedForTextAndAttributes) {
  struct Case {
    std::string_view text, as_text, as_attribute;
    bool plain;  // goes into element text as it is
  };
  const Case cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", false},
      {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;", true},
      {"tab\tline\n", "tab\tline\n", "tab&#9;line&#10;", true},
      {"bell\x07", "bell", "bell", false},
      {"cr\r", "cr&#13;", "cr&#13;", false},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", false},
      {"", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text, attribute;
    append_xml_text(text, c.text);
    append_xml_attribute(attribute, c.text);
    EXPECT_EQ(text, c.as_text);
    EXPECT_EQ(attribute, c.as_attribute);
    EXPECT_EQ(is_plain_text(c.text), c.plain);
    if (c.plain) {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_TRUE(needs_space_preserve(" lead"));
  EXPECT_TRUE(needs_space_preserve("trail\n"));
  EXPECT_FALSE(needs_space_preserve("in side"));
  EXPECT_FALSE(needs_space_preserve(""));
}

TEST(XmlText, BrokenUtf8AndControlCharactersAreRepaired) {
  EXPECT_EQ(xml_safe_text("ok\tline\nnext"), "ok\tline\nnext");
  EXPECT_EQ(xml_safe_text("a\x01" "b\x1F"), "ab");
  EXPECT_EQ(repair_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(repair_utf8("x\xFFy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(repair_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(repair_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // cut short
  EXPECT_EQ(repair_utf8("ab\xFF" "cd\xC3\xA9" "ef\xC3"), "ab\xEF\xBF\xBD" "cd\xC3\xA9" "ef\xEF\xBF\xBD");
}

// Numbers in the package are printf's "%.16G" of the value.
TEST(SheetXml, NumbersAreWrittenAsPrintfWould) {
  const double values[] = {0, -0.0, 1, -1, 42, 999999999999999, 1e15, 1e16, 12345678901234567.0, 1.5, -67.5,
                           0.1, 1.0 / 3, 2.5e-5, 1e-4, 1e-300, 6.02214076e23, -1e21, 123456.789e3, 5e-324};
  for (const double value : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.16G", value);
    std::string written;
    append_number(written, value);
    EXPECT_EQ(written, expected) << value;
  }
}

// A row's texts share its storage: a cell written again shows its new text,
// plain texts go in as they are and the others escaped.
TEST(SheetXml, RowCellsInColumnOrderWithTheirLastTexts) {
  RowData row;
  // Each reference is used before the next at(), which may move the cells.
  auto text = [&](Col col, std::string_view value, bool plain, uint32_t format = 0) {
    Cell& cell = row.at(col);
    cell.type = Cell::Type::text;
    cell.format = format;
    row.set_text(cell, value, plain);
  };
  text(3, "a<b", false);
  text(1, "first", true);
  text(3, "R&D", false, 2);
  Cell& number = row.at(2);
  number.type = Cell::Type::number;
  number.number = 0.25;
  std::string xml;
  append_row(xml, 27, row);
  EXPECT_EQ(xml,
            "<row r=\"28\"><c r=\"B28\" t=\"inlineStr\"><is><t>first</t></is></c><c r=\"C28\"><v>0.25</v></c>"
            "<c r=\"D28\" s=\"2\" t=\"inlineStr\"><is><t>R&amp;D</t></is></c></row>");
  row.clear();
  row.options = RowOptions{.level = 2, .hidden = true};
  xml.clear();
  append_row(xml, 27, row);
  EXPECT_EQ(xml, "<row r=\"28\" hidden=\"1\" outlineLevel=\"2\"/>");
}

// ---- workbook in memory ---------------------------------------------------------------

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-xlsx-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }
  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

using SheetsAndFormats = TempDir;

TEST_F(SheetsAndFormats, SheetNamesAreCheckedAndMadeUnique) {
  Workbook book(dir_ / "names.xlsx");
  book.add_worksheet("Contents");
  book.add_worksheet("Client-00-11-22-33-44-55");
  EXPECT_THROW(book.add_worksheet("contents"), XlsxError);  // names ignore case
  EXPECT_THROW(book.add_worksheet("a:b"), XlsxError);
  EXPECT_THROW(book.add_worksheet(std::string(32, 'x')), XlsxError);
  EXPECT_THROW(book.add_worksheet(""), XlsxError);
  EXPECT_EQ(book.unique_sheet_name("Data"), "Data");
  EXPECT_EQ(book.unique_sheet_name("CONTENTS"), "CONTENTS~2");
  const std::string long_name(31, 'y');
  book.add_worksheet(long_name);
  EXPECT_EQ(book.unique_sheet_name(long_name), std::string(29, 'y') + "~2");
  ASSERT_NE(book.find_worksheet("client-00-11-22-33-44-55"), nullptr);
  EXPECT_EQ(book.find_worksheet("client-00-11-22-33-44-55")->name(), "Client-00-11-22-33-44-55");
  EXPECT_EQ(book.find_worksheet("absent"), nullptr);
}

TEST_F(SheetsAndFormats, EqualStylesShareOneFormat) {
  Workbook book(dir_ / "formats.xlsx");
  CellStyle event{.font_color = 0x000000, .bg_color = 0xFFC7CE, .pattern = 1};
  CellStyle same = event;
  CellStyle other = event;
  other.bg_color = 0xC6EFCE;
  const Format first = book.format(event);
  EXPECT_TRUE(first);
  EXPECT_EQ(book.format(same), first);
  EXPECT_NE(book.format(other), first);
  EXPECT_NE(book.format(CellStyle{.bold = true}), book.format(CellStyle{.italic = true}));
  EXPECT_EQ(CellStyleHash{}(event), CellStyleHash{}(same));
  EXPECT_FALSE(Format{});
}

TEST_F(SheetsAndFormats, ColumnWidthFollowsTheLongestCountedCell) {
  Workbook book(dir_ / "widths.xlsx", {.strings_to_numbers = true});
  Worksheet& sheet = book.add_worksheet("S");
  const Format bold = book.format({.bold = true});
  sheet.write(0, 1, "Table of contents");           // 17, above the start row below
  sheet.write(3, 1, "Größe");                        // 5 characters, 7 bytes
  sheet.write(4, 1, "24");                           // text read as the real 24.0: 4
  sheet.write(5, 1, 123456);                         // integer: 6
  sheet.write(6, 1, -67.5);                          // 5
  sheet.write_sheet_link(7, 1, "Client-00-11-22-33-44-55", "00:11:22:33:44:55");  // 17
  sheet.write(8, 1, std::optional<int>{});           // absent: nothing
  sheet.write(9, 1, "");                             // empty text without format: nothing
  EXPECT_EQ(sheet.column_width(1), 17u);
  EXPECT_EQ(sheet.column_width(1, 1), 17u);
  EXPECT_EQ(sheet.column_width(1, 8), std::nullopt);
  sheet.write(7, 1, "short");                         // overwrites the link's length
  EXPECT_EQ(sheet.column_width(1, 1), 6u);
  sheet.write_blank(5, 1, bold);                      // a formatted blank does not count
  EXPECT_EQ(sheet.column_width(1, 1), 5u);
  sheet.write(2, 1, "an inserted longer text");      // written out of row order
  EXPECT_EQ(sheet.column_width(1, 1), 23u);
  sheet.write_row(12, 3, {"ab", 10, std::nullopt, 2.5, "long text here"});
  EXPECT_EQ(sheet.column_width(3), 2u);
  EXPECT_EQ(sheet.column_width(4), 2u);
  EXPECT_EQ(sheet.column_width(5), std::nullopt);
  EXPECT_EQ(sheet.column_width(6), 3u);
  EXPECT_EQ(sheet.column_width(7), 14u);
  EXPECT_EQ(sheet.column_width(40), std::nullopt);

  Workbook plain(dir_ / "plain.xlsx");  // text stays text unless asked
  Worksheet& texts = plain.add_worksheet("S");
  texts.write(0, 0, "24");
  EXPECT_EQ(texts.column_width(0), 2u);
}

// ---- written files, read back with openpyxl ------------------------------------------

fs::path reader_script() {
  if (const char* source = std::getenv("TARNWICK_SOURCE_DIR")) {
    return fs::path(source) / "tests/e2e/read_workbook.py";
  }
  return fs::path(__FILE__).parent_path().parent_path() / "e2e/read_workbook.py";
}

// openpyxl comes from the distribution, so its interpreter is preferred over
// whatever "python3" is first on the PATH.
std::string python() {
  if (const char* chosen = std::getenv("TARNWICK_PYTHON")) return chosen;
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Facts printed by the reader script, one per line; empty when it failed.
struct ReadBack {
  int status = -1;
  std::vector<std::string> lines;
  std::string output;
};

ReadBack read_back(const fs::path& file) {
  ReadBack result;
  std::string command = python() + " '" + reader_script().string() + "' --lines '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) result.lines.push_back(line);
  return result;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view client = "Client-00-11-22-33-44-55";
constexpr std::string_view data = "data-00-11-22-33-44-55";

// A small report: a contents sheet with numbers, texts and links, a client sheet
// with an outline, conditional formats, two charts and a text box, a hidden data
// sheet, and a text box on a sheet without charts.
void write_sample(Workbook& book) {
  book.set_window_size(1600, 1100);
  const Format title = book.format({.bold = true, .font_size = 20});
  const Format blue_bold = book.format({.bold = true, .font_color = 0x0000FF});
  const Format error_bold = book.format({.bold = true, .font_color = 0x9C0006});

  Worksheet& contents = book.add_worksheet("Contents");
  contents.hide_gridlines();
  contents.set_tab_color(0xFF9900);
  contents.write(1, 1, "Table of contents", title);
  contents.write(3, 2, "0.18");
  contents.write(4, 2, "24");
  contents.write(5, 1, " SSID-abc");
  contents.write(6, 1, "1e5");
  contents.write(7, 1, "12 ");
  contents.write(7, 2, 42);
  contents.write(7, 3, std::optional<std::string>{});
  contents.write_row(9, 1, {"a", 1, 2.5, std::nullopt, "x"});
  contents.write_sheet_link(11, 1, client, "00:11:22:33:44:55");
  contents.write_url(12, 1, "https://example.org/feedback", "Feedback (ext)", blue_bold);
  contents.merge_range(14, 1, 14, 3, "Merged", title);
  contents.insert_text_box(4, 5, "line one\nline two & <three>");
  contents.set_column_autowidth(1, 1);

  Worksheet& sheet = book.add_worksheet(client);
  Worksheet& numbers = book.add_worksheet(data);
  numbers.hide();
  for (Col c = 1; c <= 5; ++c) {
    numbers.write(1, c, -90 + 10 * c);
    numbers.write(2, c, c * 3);
    numbers.write(3, c, 6.5 * c);
  }
  sheet.write_sheet_link(0, 5, "Contents", "Back to Content Tab", blue_bold);
  sheet.freeze_panes(1, 0);
  const char* severities[] = {"Info", "Error", "Info", "Info", "Warning"};
  for (Row r = 4; r < 9; ++r) {
    sheet.write(r, 3, severities[r - 4]);
    if (r < 7) sheet.set_row(r, {.level = 1, .hidden = true});
  }
  sheet.set_row(7, {.collapsed = true});
  sheet.conditional_format_equal_text(0, 3, 9, 3, "Error", error_bold);

  Chart& levels = book.add_chart(ChartType::column);
  levels.add_series({.categories = CellRange{std::string(data), 1, 1, 1, 5},
                     .values = CellRange{std::string(data), 2, 1, 2, 5}})
      .set_title("TX Data frame power levels", {.name = "Calibri", .color = 0x0000FF})
      .set_legend(LegendPosition::none)
      .set_axis_name(Axis::x, "Power distribution", {.size = 14, .bold = true})
      .set_axis_num_font(Axis::x, {.italic = true});
  sheet.insert_chart(11, 1, levels);

  Chart& over_time = book.add_chart(ChartType::line);
  over_time.add_series({.categories = CellRange{std::string(data), 1, 1, 1, 5},
                        .values = CellRange{std::string(data), 2, 1, 2, 5}})
      .add_series({.categories = CellRange{std::string(data), 1, 1, 1, 5},
                   .values = CellRange{std::string(data), 3, 1, 3, 5},
                   .secondary_axis = true})
      .set_title("Rates vs SNR over time")
      .set_axis_name(Axis::y, "RSSI")
      .set_axis_name(Axis::y2, "Rate")
      .set_axis_label_position(Axis::x, LabelPosition::low);
  sheet.insert_chart(29, 1, over_time, 3);
  sheet.insert_text_box(4, 5, "Summary of the client", {.x_scale = 2});
}

using WrittenWorkbook = TempDir;

TEST_F(WrittenWorkbook, ReadsBackWithOpenpyxl) {
  const fs::path target = dir_ / "capture.pcap.xlsx";
  {
    Workbook book(target, {.strings_to_numbers = true});
    write_sample(book);
    EXPECT_EQ(book.find_worksheet("Contents")->column_width(1, 1), 17u);
    EXPECT_FALSE(fs::exists(target)) << "nothing is on disk before closing";
    book.close();
    EXPECT_TRUE(book.closed());
  }
  EXPECT_THAT(entries(dir_), ::testing::ElementsAre("capture.pcap.xlsx"));

  const ReadBack back = read_back(target);
  ASSERT_EQ(back.status, 0) << back.output;
  const auto& got = back.lines;
  const std::string c(client), d(data);
  const std::vector<std::string> expected = {
      "window 24000 16500",
      "sheet 0 Contents visible",
      "sheet 1 " + c + " visible",
      "sheet 2 " + d + " hidden",
      // texts that read as numbers are numbers; the others stay texts
      "cell Contents!C4 n 0.18",
      "cell Contents!C5 n 24",
      "cell Contents!B6 s \" SSID-abc\"",
      "cell Contents!B7 n 100000",
      "cell Contents!B8 s \"12 \"",
      "cell Contents!C8 n 42",
      "cell Contents!B10 s \"a\"",
      "cell Contents!C10 n 1",
      "cell Contents!D10 n 2.5",
      "cell Contents!F10 s \"x\"",
      "cell Contents!B12 s \"00:11:22:33:44:55\"",
      "link Contents!B12 '" + c + "'!A1",
      "cell Contents!B13 s \"Feedback (ext)\"",
      "link Contents!B13 https://example.org/feedback",
      "merged Contents B15:D15",
      "cell Contents!B15 s \"Merged\"",
      "width Contents B 17",
      "gridlines Contents off",
      "tab Contents FFFF9900",
      "charts Contents 0",
      "textbox Contents F5 oneCellAnchor 1828800 1143000 \"line one\\nline two & <three>\"",
      "link " + c + "!F1 'Contents'!A1",
      "freeze " + c + " A2",
      "row " + c + " 5 level=1 hidden=1 collapsed=0",
      "row " + c + " 7 level=1 hidden=1 collapsed=0",
      "row " + c + " 8 level=0 hidden=0 collapsed=1",
      "cf " + c + " D1:D10 cellIs equal \"Error\"",
      // openpyxl keeps the charts of a drawing that also holds a text box
      "charts " + c + " 2",
      "chart " + c + " B12 barChart valaxes=1 series=1",
      "chart " + c + " B30 lineChart+lineChart valaxes=2 series=2",
      "textbox " + c + " F5 oneCellAnchor 3657600 1143000 \"Summary of the client\"",
      "cell " + d + "!B2 n -80",
  };
  for (const auto& line : expected) EXPECT_THAT(got, Contains(line));
  EXPECT_THAT(got, Not(Contains(StartsWith("cell Contents!E10"))));
  EXPECT_THAT(got, Not(Contains(StartsWith("cell Contents!D8"))));
  EXPECT_THAT(got, Not(Contains(StartsWith("warning"))));
  EXPECT_THAT(got, Not(Contains(StartsWith("duplicate-shape-ids"))));
}

// One part of a written package, as text (empty when it is missing).
std::string package_part(const fs::path& file, const std::string& part) {
  const std::string command = python() + " -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1])"
                              ".read(sys.argv[2]).decode())' '" + file.string() + "' '" + part + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  while (size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
  pclose(pipe);
  return out;
}

// Whether `part` holds the texts in this order.
::testing::AssertionResult in_order(const std::string& part, std::initializer_list<std::string_view> texts) {
  size_t at = 0;
  for (std::string_view text : texts) {
    const size_t found = part.find(text, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "no " << text << " after " << at;
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// Printing (landscape, one page wide, a header row on every page) and a
// scatter chart over time: in the parts, and as openpyxl reads them.
TEST_F(WrittenWorkbook, PrintSettingsAndTimeAxis) {
  const fs::path target = dir_ / "printed.xlsx";
  {
    Workbook book(target);
    Worksheet& contents = book.add_worksheet("Contents");
    contents.set_tab_color(0xFF9900);
    contents.write(0, 0, "title");
    contents.set_landscape();
    contents.fit_to_pages(1, 0);
    Worksheet& sheet = book.add_worksheet(client, SheetRows::streamed);
    Worksheet& numbers = book.add_worksheet(data);
    numbers.hide();
    for (Col c = 1; c <= 4; ++c) {
      // Seconds 0, 1, 5 and 6 after noon of 2026-01-01: the gap shows on the axis.
      const int second = c <= 2 ? c - 1 : c + 2;
      numbers.write(1, c, 46023.5 + second / 86400.0, book.format({.num_format = "yyyy-mm-dd hh:mm:ss"}));
      numbers.write(2, c, -60 + c);
      if (c != 2) numbers.write(3, c, 6.5 * c);
    }
    for (Row r = 0; r < 40; ++r) sheet.write(r, 1, r == 4 ? "Direction" : "row");
    sheet.set_landscape();
    sheet.fit_to_pages(1, 0);
    sheet.repeat_rows(4, 4);
    Chart& over_time = book.add_chart(ChartType::scatter_lines);
    const CellRange seconds{std::string(data), 1, 1, 1, 4};
    over_time.add_series({.categories = seconds, .values = CellRange{std::string(data), 2, 1, 2, 4}})
        .add_series({.categories = seconds, .values = CellRange{std::string(data), 3, 1, 3, 4}, .secondary_axis = true})
        .set_axis_num_format(Axis::x, "hh:mm:ss")
        .set_axis_name(Axis::y, "RSSI")
        .set_axis_name(Axis::y2, "Rate");
    EXPECT_THROW(over_time.set_axis_num_format(Axis::y2, "0"), XlsxError);
    sheet.insert_chart(42, 1, over_time);
    book.close();
  }

  const std::string contents_part = package_part(target, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(in_order(contents_part, {"<sheetPr>", "<tabColor ", "<pageSetUpPr fitToPage=\"1\"/>", "</sheetPr>",
                                       "<pageMargins ", "<pageSetup "}));
  const std::string sheet_part = package_part(target, "xl/worksheets/sheet2.xml");
  EXPECT_TRUE(in_order(sheet_part, {"<sheetPr>", "<pageSetUpPr fitToPage=\"1\"/>", "</sheetPr>", "<sheetData>",
                                    "<pageMargins ", "<pageSetup ", "<drawing "}));
  const std::string page_setup = sheet_part.substr(sheet_part.find("<pageSetup "));
  const std::string page_setup_element = page_setup.substr(0, page_setup.find('>'));
  EXPECT_THAT(page_setup_element, HasSubstr("orientation=\"landscape\""));
  EXPECT_THAT(page_setup_element, HasSubstr("fitToHeight=\"0\""));
  EXPECT_THAT(page_setup_element, Not(HasSubstr("fitToWidth")));  // 1 is the default
  const std::string workbook_part = package_part(target, "xl/workbook.xml");
  EXPECT_TRUE(in_order(workbook_part, {"</sheets>", "<definedNames>", "name=\"_xlnm.Print_Titles\"",
                                       "'" + std::string(client) + "'!$5:$5</definedName>", "</definedNames>"}));
  EXPECT_THAT(workbook_part, HasSubstr("localSheetId=\"1\""));
  const std::string chart_part = package_part(target, "xl/charts/chart1.xml");
  EXPECT_TRUE(in_order(chart_part, {"<c:scatterChart>", "<c:scatterStyle val=\"lineMarker\"/>", "<c:xVal>",
                                    "<c:yVal>", "</c:scatterChart>", "<c:scatterChart>", "</c:scatterChart>",
                                    "<c:valAx>", "<c:axPos val=\"b\"/>",
                                    "<c:numFmt formatCode=\"hh:mm:ss\" sourceLinked=\"0\"/>", "</c:valAx>"}));
  EXPECT_THAT(chart_part, Not(HasSubstr("<c:catAx>")));

  const ReadBack back = read_back(target);
  ASSERT_EQ(back.status, 0) << back.output;
  const std::string c(client);
  for (const std::string& line : {
           std::string("print Contents orientation=landscape fit=1x0"),
           "print " + c + " orientation=landscape fit=1x0 title_rows=$5:$5",
           "chart " + c + " B43 scatterChart+scatterChart valaxes=4 series=2",
           "chart-axis " + c + " B43 valAx pos=b deleted=0 title=null numfmt=\"hh:mm:ss\"",
           "chart-axis " + c + " B43 valAx pos=l deleted=0 title=\"RSSI\" numfmt=\"General\"",
           "chart-axis " + c + " B43 valAx pos=r deleted=0 title=\"Rate\" numfmt=\"General\"",
           "chart-series-axis " + c + " B43 0 scatterChart primary",
           "chart-series-axis " + c + " B43 1 scatterChart secondary",
           "cell " + std::string(data) + "!E2 d \"2026-01-01T12:00:06\"",
       })
    EXPECT_THAT(back.lines, Contains(line));
  EXPECT_THAT(back.lines, Not(Contains(StartsWith("print " + std::string(data)))));
}

// Text boxes go into the sheet's drawing, after its charts; a sheet without
// charts gets a drawing of its own.
TEST_F(WrittenWorkbook, TextBoxesShareTheDrawingWithCharts) {
  const fs::path target = dir_ / "boxes.xlsx";
  {
    Workbook book(target);
    Worksheet& plain = book.add_worksheet("Plain");
    plain.write(0, 0, "no chart here");
    Worksheet& charted = book.add_worksheet("Charted", SheetRows::streamed);
    charted.write_row(0, 0, {1, 2, 3});
    charted.end_rows();
    plain.insert_text_box(4, 5, "first");
    plain.insert_text_box(20, 5, "second\n\nafter an empty line", {.x_scale = 2, .y_scale = 0.5});
    charted.insert_text_box(4, 8, "beside the chart", {.font = {.name = "Calibri", .bold = true, .color = 0xFF0000}});
    Chart& chart = book.add_chart(ChartType::line);
    chart.add_series({.values = CellRange{"Charted", 0, 0, 0, 2}});
    charted.insert_chart(2, 0, chart);
    plain.insert_text_box(40, 5, "back on the first sheet");
    EXPECT_THROW(chart.set_title("too late"), XlsxError) << "an inserted chart's part is written";
    book.close();
  }
  const ReadBack back = read_back(target);
  ASSERT_EQ(back.status, 0) << back.output;
  const std::vector<std::string> expected = {
      "textbox Plain F5 oneCellAnchor 1828800 1143000 \"first\"",
      "textbox Plain F21 oneCellAnchor 3657600 571500 \"second\\n\\nafter an empty line\"",
      "textbox Plain F41 oneCellAnchor 1828800 1143000 \"back on the first sheet\"",
      "chart Charted A3 lineChart valaxes=1 series=1",
      "textbox Charted I5 oneCellAnchor 1828800 1143000 \"beside the chart\"",
      "charts Charted 1",
  };
  for (const auto& line : expected) EXPECT_THAT(back.lines, Contains(line));
  const auto chart_at = std::find(back.lines.begin(), back.lines.end(), expected[3]);
  const auto box_at = std::find(back.lines.begin(), back.lines.end(), expected[4]);
  EXPECT_LT(chart_at, box_at) << "charts come first in the drawing";
  EXPECT_THAT(back.lines, Not(Contains(StartsWith("duplicate-shape-ids"))));
  EXPECT_THAT(back.lines, Not(Contains(StartsWith("warning"))));
  EXPECT_THAT(entries(dir_), ::testing::ElementsAre("boxes.xlsx"));
}

// A failed close throws, leaves no temporary beside the target, and never
// touches a report written earlier under the same name.
TEST_F(WrittenWorkbook, FailedCloseLeavesNoPartialFile) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& dir)> prepare;  // returns the target
    std::function<void(Workbook&)> before_close = [](Workbook&) {};
    bool needs_permission_checks = false;
    std::string reason{};  // in the error, when given
  };
  rlimit file_size{};
  getrlimit(RLIMIT_FSIZE, &file_size);
  const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGXFSZ, xfsz);
  const std::string earlier = "an earlier report";
  auto with_earlier = [&](const fs::path& dir) {
    std::ofstream(dir / "report.xlsx") << earlier;
    return dir / "report.xlsx";
  };
  const Case cases[] = {
      {"missing directory", [](const fs::path& dir) { return dir / "missing" / "report.xlsx"; }},
      {"parent is a file",
       [](const fs::path& dir) {
         std::ofstream(dir / "file") << "x";
         return dir / "file" / "report.xlsx";
       }},
      {"unwritable directory",
       [&](const fs::path& dir) {
         fs::path target = with_earlier(dir);
         fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return target;
       },
       [](Workbook&) {}, true},
      {"temporary cannot be created", with_earlier,
       [](Workbook& book) { fs::create_directory(book.temporary_path()); }},
      {"target is a directory",
       [](const fs::path& dir) {
         fs::create_directory(dir / "report.xlsx");
         return dir / "report.xlsx";
       }},
      // A file size limit stands in for a full disk: the rows of a streamed
      // sheet are written to the temporary as they come, and fail there.
      {"rows of a streamed sheet not stored", with_earlier,
       [](Workbook& book) {
         Worksheet& timeline = book.add_worksheet("timeline", SheetRows::streamed);
         rlimit small{};
         getrlimit(RLIMIT_FSIZE, &small);
         small.rlim_cur = 16 << 10;
         std::signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &small);
         uint64_t seed = 1;
         for (Row r = 0; r < 20000; ++r) {
           seed = seed * 6364136223846793005ull + 1442695040888963407ull;
           timeline.write(r, 1, fmt::format("event {:016x}", seed));  // texts that deflate little
         }
         timeline.end_rows();
       },
       false, "File too large"},
  };
  std::string not_checked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / c.name;
    fs::create_directory(dir);
    const fs::path target = c.prepare(dir);
    if (c.needs_permission_checks && access(dir.c_str(), W_OK) == 0) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
      not_checked += " \"" + c.name + "\"";
      continue;
    }
    const auto listing = entries(target.parent_path());
    const bool had_file = fs::is_regular_file(target);
    {
      Workbook book(target);
      Worksheet& sheet = book.add_worksheet("Contents");
      sheet.write(0, 0, "new report");
      sheet.insert_text_box(1, 1, "so that the package is edited before the rename");
      c.before_close(book);
      try {
        book.close();
        ADD_FAILURE() << "close() succeeded";
      } catch (const XlsxError& error) {
        EXPECT_THAT(error.what(), HasSubstr(target.string()));
        EXPECT_THAT(error.what(), HasSubstr(c.reason));
      }
      setrlimit(RLIMIT_FSIZE, &file_size);
      std::signal(SIGXFSZ, xfsz);
      EXPECT_FALSE(fs::exists(book.temporary_path()));
      EXPECT_THROW(sheet.write(1, 0, "after close"), XlsxError);
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(entries(target.parent_path()), listing);
    if (had_file) {
      EXPECT_EQ(file_bytes(target), earlier);
    }
  }
  // The other cases have run; the test shows as skipped so that the gap is seen.
  if (!not_checked.empty()) GTEST_SKIP() << "not checked, permissions are not enforced for this user:" << not_checked;
}

TEST_F(WrittenWorkbook, AbandonedWorkbookWritesNothing) {
  const fs::path target = dir_ / "report.xlsx";
  std::ofstream(target) << "an earlier report";
  try {
    Workbook book(target);
    Worksheet& sheet = book.add_worksheet("Contents");
    sheet.write(0, 0, "half written");
    Chart& empty = book.add_chart(ChartType::column);
    sheet.insert_chart(2, 2, empty);  // a chart needs a series: the writer gives up here
    ADD_FAILURE() << "inserting a chart without series succeeded";
  } catch (const XlsxError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Contents"));
  }
  EXPECT_EQ(file_bytes(target), "an earlier report");
  EXPECT_THAT(entries(dir_), ::testing::ElementsAre("report.xlsx"));
}

// ---- streamed sheets --------------------------------------------------------------------

// A timeline-like sheet written top to bottom: texts, numbers, a link, folded
// rows, a conditional format, a chart over its own cells, its rows ended and
// its widths set after.
void write_timeline(Workbook& book, SheetRows rows) {
  Worksheet& sheet = book.add_worksheet("Client-1", rows);
  const Format bold = book.format({.bold = true});
  sheet.write_sheet_link(0, 5, "Client-1", "Back", bold);
  sheet.write_row(2, 1, {"Direction", "Type", "Severity", "Frame"}, bold);
  for (Row r = 3; r < 40; ++r) {
    if (r % 10 < 3) sheet.set_row(r, {.level = 1, .hidden = true});
    sheet.write_row(r, 1, {"TX", "Data", r % 7 == 0 ? "Error" : "Info", static_cast<long long>(r)});
    sheet.write(r, 6, r * 0.5);
  }
  sheet.write(40, 7, "the last row, still pending when the rows end");
  sheet.end_rows();
  sheet.conditional_format_equal_text(0, 3, 40, 3, "Error", bold);
  Chart& chart = book.add_chart(ChartType::line);
  chart.add_series({.categories = CellRange{"Client-1", 3, 4, 39, 4}, .values = CellRange{"Client-1", 3, 6, 39, 6}});
  sheet.insert_chart(42, 1, chart);
  sheet.set_column_autowidth(2);
}

TEST_F(WrittenWorkbook, StreamedSheetReadsBackLikeAHeldOne) {
  std::vector<std::string> read[2];
  for (SheetRows rows : {SheetRows::held, SheetRows::streamed}) {
    const fs::path target = dir_ / (rows == SheetRows::held ? "held.xlsx" : "streamed.xlsx");
    Workbook book(target);
    write_timeline(book, rows);
    EXPECT_EQ(book.find_worksheet("Client-1")->streamed(), rows == SheetRows::streamed);
    EXPECT_EQ(book.find_worksheet("Client-1")->column_width(2), 4u);
    book.close();
    const ReadBack back = read_back(target);
    ASSERT_EQ(back.status, 0) << back.output;
    read[rows == SheetRows::streamed] = back.lines;
  }
  EXPECT_THAT(read[1], Contains("cell Client-1!H41 s \"the last row, still pending when the rows end\""));
  EXPECT_THAT(read[1], Contains("row Client-1 11 level=1 hidden=1 collapsed=0"));
  EXPECT_THAT(read[1], Contains("cf Client-1 D1:D41 cellIs equal \"Error\""));
  EXPECT_EQ(read[1], read[0]);
}

// Column widths set after a streamed sheet's rows went out make its head
// longer than the room kept for it: the sheet is written again at the end of
// the package (read back from the file), whole and with every width.
TEST_F(WrittenWorkbook, StreamedSheetWhoseHeadOutgrowsItsRoom) {
  const fs::path target = dir_ / "wide.xlsx";
  Workbook book(target);
  Worksheet& sheet = book.add_worksheet("Wide", SheetRows::streamed);
  for (Row r = 0; r < 30; ++r) sheet.write_row(r, 0, {"row", static_cast<long long>(r)});
  sheet.end_rows();
  for (Col c = 0; c < 120; ++c) sheet.set_column_width(c, 10 + c % 17 * 1.5);
  book.close();
  const ReadBack back = read_back(target);
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_THAT(back.lines, Contains("cell Wide!B30 n 29"));
  EXPECT_THAT(back.lines, Contains("width Wide A 10"));
  EXPECT_THAT(back.lines, Contains("width Wide DO 34"));
}

// A streamed sheet keeps only the cells no later one hides from the width
// rule; every width it gives is the one a held sheet gives.
TEST_F(SheetsAndFormats, StreamedSheetWidthsEqualHeldOnes) {
  Workbook book(dir_ / "widths.xlsx");
  Worksheet& held = book.add_worksheet("held");
  Worksheet& streamed = book.add_worksheet("streamed", SheetRows::streamed);
  unsigned seed = 7;
  for (Row r = 0; r < 300; ++r) {
    for (Col c = 0; c < 3; ++c) {
      seed = seed * 1103515245u + 12345u;
      const size_t length = (seed >> 16) % (c == 0 ? 40 : 8);  // 0: no cell
      if (length == 0) continue;
      for (Worksheet* sheet : {&held, &streamed}) sheet->write(r, c, std::string(length, 'x'));
    }
  }
  for (Col c = 0; c < 4; ++c) {
    for (Row from = 0; from <= 301; ++from) {
      SCOPED_TRACE(testing::Message() << "column " << c << " from row " << from);
      ASSERT_EQ(streamed.column_width(c, from), held.column_width(c, from));
    }
  }
}

TEST_F(SheetsAndFormats, StreamedRowsComeTopToBottomAndEndOnce) {
  Workbook book(dir_ / "rows.xlsx");
  Worksheet& held = book.add_worksheet("held");
  Worksheet& streamed = book.add_worksheet("streamed", SheetRows::streamed);
  for (Worksheet* sheet : {&held, &streamed}) {
    sheet->write(5, 1, "row six");
    sheet->write(5, 0, "its first column, later");  // the current row takes cells in any order
  }
  held.write(2, 0, "above");
  EXPECT_NO_THROW(held.set_row(1, {.hidden = true}));
  struct Late {
    std::string_view what;
    std::function<void(Worksheet&)> write;
  };
  const Late above[] = {
      {"text", [](Worksheet& s) { s.write(2, 0, "above"); }},
      {"number", [](Worksheet& s) { s.write(4, 3, 7); }},
      {"row options", [](Worksheet& s) { s.set_row(1, {.hidden = true}); }},
      {"link", [](Worksheet& s) { s.write_sheet_link(0, 0, "held", "back"); }},
  };
  for (const auto& late : above) {
    SCOPED_TRACE(late.what);
    try {
      late.write(streamed);
      ADD_FAILURE() << "a write above the current row of a streamed sheet passed";
    } catch (const XlsxError& error) {
      EXPECT_THAT(error.what(), HasSubstr("of sheet 'streamed' failed: its rows are streamed and row 6 is reached"));
    }
  }
  for (Worksheet* sheet : {&held, &streamed}) {
    sheet->end_rows();
    EXPECT_THROW(sheet->write(9, 0, "after the end"), XlsxError);
    EXPECT_THROW(sheet->set_row(9, {.hidden = true}), XlsxError);
    EXPECT_THROW(sheet->end_rows(), XlsxError);
    EXPECT_NO_THROW(sheet->set_column_width(0, 12));
  }
  book.close();
}

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A workbook holds one descriptor, its temporary, however many sheets stream,
// and none once it ends, whichever way: written (with sheets that got no
// row), abandoned, or refused.
TEST_F(WrittenWorkbook, AWorkbookHoldsOneDescriptorHoweverItEnds) {
  struct Case {
    const char* name;
    std::function<void(Workbook&)> end;
  };
  const Case cases[] = {
      {"written", [](Workbook& book) { book.close(); }},
      {"abandoned", [](Workbook&) {}},
      {"refused: the target is a directory",
       [](Workbook& book) {
         fs::create_directory(book.path());
         EXPECT_THROW(book.close(), XlsxError);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = open_descriptors();
    {
      Workbook book(dir_ / (std::string(c.name).substr(0, 5) + ".xlsx"));
      for (int i = 0; i < 6; ++i) {
        Worksheet& sheet = book.add_worksheet("S" + std::to_string(i), SheetRows::streamed);
        ASSERT_TRUE(sheet.streamed());
        if (i % 3 == 0) continue;  // a sheet without rows
        for (Row r = 0; r < 50; ++r) sheet.write(r, 0, "row");
        if (i % 2 == 0) sheet.end_rows();
      }
      EXPECT_EQ(open_descriptors(), before + 1);
      c.end(book);
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

// Sheets do not hold descriptors: a workbook of more streamed sheets than the
// process has descriptors writes, every sheet streamed.
TEST_F(WrittenWorkbook, MoreStreamedSheetsThanDescriptors) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 96;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const fs::path target = dir_ / "many.xlsx";
  size_t streamed = 0;
  try {
    Workbook book(target);
    for (size_t i = 0; i < 120; ++i) {
      Worksheet& sheet = book.add_worksheet("S" + std::to_string(i), SheetRows::streamed);
      streamed += sheet.streamed();
      for (Row r = 0; r < 3; ++r) sheet.write(r, 0, static_cast<long long>(i * 10 + r));
      if (i % 2 == 0) sheet.end_rows();  // the others leave their last row to close()
    }
    book.close();
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(streamed, 120u);
  const ReadBack back = read_back(target);
  ASSERT_EQ(back.status, 0) << back.output;
  for (const char* cell : {"cell S0!A1 n 0", "cell S23!A3 n 232", "cell S24!A3 n 242", "cell S119!A3 n 1192"})
    EXPECT_THAT(back.lines, Contains(cell));
}

}  // namespace
}  // namespace tarnwick::xlsx
