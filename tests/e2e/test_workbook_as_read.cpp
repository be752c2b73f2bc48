// The workbook as a reader sees it on screen and on paper, read back with
// openpyxl: no text is cut off by a filled cell beside it (its column is at
// least as wide as its characters), every visible sheet prints landscape,
// one page wide, with the header row of its table on every page, and the
// contents sheet names the time zone of the workbook's times.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/workbook_facts.h"
#include "fixtures/capture_builder.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_dot11 = 105, linktype_radiotap = 127;

// Writes the workbook of `capture` into `dir` with the program; its path.
std::filesystem::path program_workbook(const std::filesystem::path& capture, const TempDir& dir) {
  const std::string command = "TZ=UTC '" + std::string(std::getenv("TARNWICK_PROGRAM")) + "' -i '" +
                              capture.string() + "' -o '" + dir.path().string() + "/' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << capture;
  return dir / (capture.filename().string() + ".xlsx");
}

// Characters of a text cell's value as the reader prints it (JSON text).
size_t json_text_length(const std::string& quoted) {
  size_t length = 0;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    if (c == '\\') {
      // \uD8xx\uDCxx is one character; any other escape is one.
      if (quoted[i + 1] == 'u') {
        const bool high_surrogate = quoted.compare(i + 2, 2, "d8") == 0 || quoted.compare(i + 2, 2, "d9") == 0 ||
                                    quoted.compare(i + 2, 2, "da") == 0 || quoted.compare(i + 2, 2, "db") == 0;
        i += high_surrogate ? 11 : 5;
      } else {
        ++i;
      }
      ++length;
    } else if ((c & 0xC0) != 0x80) {
      ++length;
    }
  }
  return length;
}

struct CellRef {
  std::string sheet, column;
  int row = 0;
};

CellRef parse_ref(const std::string& ref) {
  const size_t bang = ref.rfind('!');
  CellRef out{ref.substr(0, bang), "", 0};
  size_t i = bang + 1;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) out.column += ref[i++];
  out.row = std::stoi(ref.substr(i));
  return out;
}

std::string next_column(std::string column) {
  for (size_t i = column.size(); i-- > 0;) {
    if (column[i] != 'Z') {
      ++column[i];
      return column;
    }
    column[i] = 'A';
  }
  return "A" + column;
}

// The header a sheet's repeated print row holds, by the sheet's name prefix:
// column and the texts it may be.
struct PrintHeader {
  const char* prefix;
  const char* column;
  std::vector<std::string> texts;
};
const PrintHeader print_headers[] = {
    {"Contents", "B", {"AP BSSIDs "}},
    {"Exceptions", "A", {"Frame Number"}},
    {"Roams", "A", {"Client"}},
    {"Client-", "B", {"Direction"}},
    {"BSSID-", "B", {"Direction"}},
    {"AP_Radio-", "B", {"Direction      ", "Address     "}},
};

// Everything this file holds of one workbook; `name` says which in failures.
void expect_reads_whole_and_prints(const WorkbookFacts& book, const std::string& name) {
  std::map<std::string, bool> visible;
  for (const auto& line : book.starting_with("sheet ")) {
    const size_t name_start = line.find(' ', 6) + 1, state_start = line.rfind(' ');
    visible[line.substr(name_start, state_start - name_start)] = line.substr(state_start + 1) == "visible";
  }
  std::map<std::string, double> widths;  // "Sheet COL" -> width
  for (const auto& line : book.starting_with("width ")) {
    const size_t last = line.rfind(' ');
    widths[line.substr(6, last - 6)] = std::stod(line.substr(last + 1));
  }

  // No text is cut off by the cell to its right.
  size_t checked = 0;
  for (const auto& [ref, value] : book.cells) {
    if (value.rfind("s ", 0) != 0) continue;
    const CellRef cell = parse_ref(ref);
    if (!visible[cell.sheet]) continue;
    const std::string right = cell.sheet + "!" + next_column(cell.column) + std::to_string(cell.row);
    if (book.cell(right) == "<blank>") continue;
    const auto width = widths.find(cell.sheet + " " + cell.column);
    const double shown = width == widths.end() ? 8.43 : width->second;
    EXPECT_GE(shown, static_cast<double>(json_text_length(value.substr(2))))
        << name << ": " << ref << " " << value << " is cut off by " << right << " " << book.cell(right);
    ++checked;
  }
  EXPECT_GT(checked, 0u) << name;

  // Print settings on every visible sheet, none on the hidden ones.
  for (const auto& [sheet, shown] : visible) {
    const auto lines = book.starting_with("print " + sheet + " ");
    if (!shown) {
      EXPECT_TRUE(lines.empty()) << name << ": " << sheet;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << name << ": " << sheet;
    const std::string settings = lines[0].substr(7 + sheet.size());
    ASSERT_EQ(settings.rfind("orientation=landscape fit=1x0", 0), 0u) << name << ": " << lines[0];
    const size_t titles = settings.find(" title_rows=$");
    if (titles == std::string::npos) continue;
    const std::string rows = settings.substr(titles + 13);
    const std::string first = rows.substr(0, rows.find(':'));
    EXPECT_EQ(rows, first + ":$" + first) << name << ": one header row, " << lines[0];
    bool known = false;
    for (const auto& header : print_headers) {
      if (sheet.rfind(header.prefix, 0) != 0) continue;
      known = true;
      const std::string held = book.cell(sheet + "!" + header.column + first);
      bool matches = false;
      for (const auto& text : header.texts) matches |= held == "s \"" + text + "\"";
      EXPECT_TRUE(matches) << name << ": " << sheet << " repeats row " << first << " holding " << held;
    }
    EXPECT_TRUE(known) << name << ": " << sheet << " repeats a row";
  }

  EXPECT_EQ(book.cell("Contents!D3"),
            "s \"Times are local time (UTC+00:00, UTC) of the machine that wrote this workbook; the JSON "
            "document's times are UTC.\"")
      << name;
}

const MacAddress ap1 = mac("00:11:22:33:44:51");
const MacAddress ap2 = mac("00:11:22:33:44:52");

TEST(WorkbookAsRead, MadeCapturesReadWholeAndPrintOnePageWide) {
  struct Case {
    const char* name;
    uint32_t link_type;
    std::vector<Bytes> frames;
  };
  std::vector<Bytes> beacons;
  for (uint16_t i = 0; i < 3; ++i) {
    beacons.push_back(radiotap(beacon(ap1, "a rather long network name"), {.frequency = 2437, .signal_dbm = -50}));
    beacons.push_back(radiotap(beacon(ap2, "guest"), {.frequency = 5180, .signal_dbm = -60}));
  }
  const Case cases[] = {
      {"beacons.pcap", linktype_radiotap, beacons},
      // Nothing to list: the header and the counters alone.
      {"acks.pcap", linktype_dot11, {control_frame(13, ap1), control_frame(13, ap2)}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_pcap(dir / c.name, c.link_type, c.frames);
    expect_reads_whole_and_prints(read_workbook(program_workbook(dir / c.name, dir)), c.name);
  }
}

// The contents and BSSID sheets whose headers and labels were cut off
// ("rors", "arnings", "Channel Repo", "Beacon Fram"), a client with roams,
// and captures with many sheets.
TEST(WorkbookAsRead, RealCapturesReadWholeAndPrintOnePageWide) {
  for (const char* name : {"chrissanders-packets/3e80211_wpaauthfail.pcapng", "aircrack-ng/test1.pcap",
                           "wireshark-wiki/wpa-Induction.pcap", "airodump-ehn1225/80211-icmp.pcap"}) {
    const auto capture = shared_capture(name);
    TARNWICK_REQUIRE_SHARED(capture);
    TempDir dir;
    const WorkbookFacts book = read_workbook(program_workbook(capture, dir));
    expect_reads_whole_and_prints(book, name);
  }
}

}  // namespace
