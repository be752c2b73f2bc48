// Captures of thousands of reported clients: every client gets its whole
// sheet (summary box, charts and their hidden data sheets), the package of ten
// thousand clients holds far more than 65,535 parts, and independent readers
// take it: openpyxl reads every sheet; LibreOffice, when installed, converts a
// workbook of three hundred clients (Calc takes minutes for thousands of sheets).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/capture_builder.h"
#include "shell_command.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// One AP, and each client authenticating to it three times.
void write_capture(const fs::path& path, int clients) {
  const MacAddress ap = mac("00:11:22:33:44:50");
  std::vector<Bytes> frames;
  for (int i = 0; i < clients; ++i) {
    const MacAddress sta{{0x02, 0x00, 0x00, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}};
    for (uint16_t seq = 0; seq < 3; ++seq)
      frames.push_back(radiotap(auth_frame(ap, sta, ap, uint16_t((i * 4 + seq) & 0xfff))));
  }
  write_pcap(path, 127, frames);
}

// Counts what openpyxl reads of every sheet: the client sheets with their
// summary box and charts, and the hidden chart data sheets.
constexpr const char* count_sheets = R"py(
import sys, zipfile, openpyxl
import openpyxl.workbook.child as child
from openpyxl.workbook.workbook import Workbook
# The names of a package's sheets are unique already; openpyxl's check for
# duplicates lists every name for each sheet it adds, which is quadratic.
child.avoid_duplicate_name = lambda names, value: value
names = Workbook.sheetnames
Workbook.sheetnames = property(lambda self: [])
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
Workbook.sheetnames = names
kinds = {}
cells = 0
for ws in book.worksheets:
    kind = ws.title.split("-")[0]
    kinds[kind] = kinds.get(kind, 0) + 1
    for row in ws.iter_rows(values_only=True):
        cells += sum(v is not None for v in row)
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    assert z.testzip() is None
print("parts", len(names))
print("charts", sum(n.startswith("xl/charts/") for n in names))
print("drawings", sum(n.startswith("xl/drawings/drawing") for n in names))
for kind in sorted(kinds):
    print("sheets", kind, kinds[kind])
print("cells", cells > 0)
)py";

// The job's workbook of a capture of `clients` clients, in `dir`.
fs::path report_of(const fs::path& dir, int clients) {
  const fs::path capture = dir / "many.pcap", report = dir / "many.xlsx";
  write_capture(capture, clients);
  const CommandRun job = run_command(fmt::format("{} -i {} -o {} -fc 1 2>&1", shell_quoted(program_under_test()),
                                                 shell_quoted(capture.string()), shell_quoted(report.string())));
  EXPECT_EQ(job.status, 0) << job.out;
  EXPECT_THAT(job.out, ::testing::Not(::testing::HasSubstr("too many")));
  return report;
}

TEST(ManyClients, EveryClientGetsItsWholeSheet) {
  constexpr int clients = 10000;
  TempDir dir;
  const fs::path report = report_of(dir.path(), clients);
  std::ofstream(dir.path() / "count.py") << count_sheets;
  const CommandRun read = run_command(
      fmt::format("{} '{}' '{}' 2>&1", python(), (dir.path() / "count.py").string(), report.string()));
  ASSERT_EQ(read.status, 0) << read.out;
  for (const std::string& line : {fmt::format("sheets Client {}\n", clients), fmt::format("sheets data {}\n", clients),
                                 fmt::format("sheets tid {}\n", clients), fmt::format("charts {}\n", 5 * clients),
                                 fmt::format("drawings {}\n", clients), std::string("cells True\n")}) {
    EXPECT_THAT(read.out, ::testing::HasSubstr(line));
  }
}

TEST(ManyClients, LibreOfficeConvertsAWorkbookOfThousandsOfSheets) {
  TARNWICK_REQUIRE_TOOL("soffice", "libreoffice-calc-nogui");
  TempDir dir;
  const fs::path report = report_of(dir.path(), 300);
  const CommandRun converted =
      run_command(fmt::format("cd '{}' && HOME='{}' timeout 300 soffice --headless --convert-to csv '{}' 2>&1",
                              dir.path().string(), dir.path().string(), report.string()));
  EXPECT_EQ(converted.status, 0) << converted.out;
  EXPECT_TRUE(fs::exists(dir.path() / "many.csv")) << converted.out;
}

}  // namespace
