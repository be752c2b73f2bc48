// The report as a user opens it: the job writes CAPTURE.xlsx and openpyxl, an
// independent reader, finds the contents sheet laid out cell by cell.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>

#include "app/processing_job.h"
#include "e2e/workbook_facts.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_dot11 = 105, linktype_radiotap = 127;

// Runs the job quietly on frames written to DIR/capture.pcap.
std::string run_job(const TempDir& dir, uint32_t link_type, const std::vector<Bytes>& frames,
                    Options options = {}) {
  write_pcap(dir / "capture.pcap", link_type, frames);
  JobQueue queue;
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, &queue, (dir / "capture.pcap").string(), options);
  Logger::set_sink(previous);
  return queue.try_get().value_or("<no message>");
}

const MacAddress ap1 = mac("00:11:22:33:44:51");
const MacAddress ap2 = mac("00:11:22:33:44:52");

std::vector<Bytes> two_bssids() {
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 3; ++i) {
    frames.push_back(radiotap(beacon(ap1, "lab<:net>!#"), {.frequency = 2437, .signal_dbm = -50}));
    frames.push_back(radiotap(beacon(ap2, "guest"), {.frequency = 5180, .signal_dbm = -60}));
  }
  return frames;
}

TEST(WorkbookContents, CaptureWithBssidsAndNoClients) {
  TempDir dir;
  ASSERT_EQ(run_job(dir, linktype_radiotap, two_bssids()), "0 ::: done | ");
  auto book = read_workbook(dir / "capture.pcap.xlsx");

  // The AP radio and BSSID sheets follow (test_bssid_sheets.cpp).
  EXPECT_EQ(book.starting_with("sheet ").front(), "sheet 0 Contents visible");
  EXPECT_TRUE(book.has("window 24000 16500"));  // 1600 x 1100 pixels, in twips
  EXPECT_TRUE(book.has("gridlines Contents off"));
  EXPECT_TRUE(book.has("tab Contents FFFF9900"));
  const std::pair<const char*, const char*> cells[] = {
      {"Contents!B2", "s \"Table of contents\""},
      {"Contents!B4", "s \"Tarnwick Version:\""},
      {"Contents!C4", "s \"0.18\""},  // the version is text: 0.20 must not read 0.2
      {"Contents!B5", "s \"Application Feedback Form (ext)\""},
      {"Contents!C8", "n 6"},
      {"Contents!C9", "s \"Radio Tap\""},
      {"Contents!C11", "n 2"},
      {"Contents!C12", "n 0"},
      {"Contents!E8", "s \"Invalid Frames\""},
      {"Contents!E11", "s \"FCS Errors\""},
      {"Contents!E12", "<blank>"},
      {"Contents!B15", "s \"AP BSSIDs \""},
      {"Contents!C15", "s \"SSID                             \""},
      {"Contents!B16", "s \"00:11:22:33:44:51\""},
      {"Contents!C16", "s \" SSID-labnet\""},
      {"Contents!C17", "s \" SSID-guest\""},
      {"Contents!H16", "s \"No Clients detected\""},
      // Three empty rows below the longer list (the BSSID list, ending on row 17).
      {"Contents!H21", "s \"Channel Summary\""},
      {"Contents!H22", "s \"Channel\""},
      {"Contents!H23", "n 6"},
      {"Contents!I23", "n 2437"},
      {"Contents!J23", "s \"2.4GHz\""},
      {"Contents!K23", "n 1"},
      {"Contents!H24", "n 36"},
      {"Contents!J24", "s \"5GHz\""},
      {"Contents!B21", "s \"AP Radios Summary\""},
      {"Contents!B23", "s \"00:11:22:33:44:50\""},
      {"Contents!D23", "n 2"},
  };
  for (auto [ref, value] : cells) EXPECT_EQ(book.cell(ref), value) << ref;
  EXPECT_TRUE(book.has("link Contents!B16 'BSSID-00-11-22-33-44-51'!A1"));
  EXPECT_TRUE(book.has("link Contents!B23 'AP_Radio-00-11-22-33-44-50'!A1"));
  EXPECT_FALSE(book.starting_with("width Contents C ").empty());
}

// Only the header and the counters: their labels and values set the widths
// of B, C and E, so none is cut off by the cell beside it.
TEST(WorkbookContents, EmptyCaptureSaysSoAndShowsItsLabelsWhole) {
  TempDir dir;
  ASSERT_EQ(run_job(dir, linktype_dot11, {control_frame(13, ap1), control_frame(13, ap2)}), "0 ::: done | ");
  auto book = read_workbook(dir / "capture.pcap.xlsx");
  EXPECT_EQ(book.cell("Contents!B15"), "s \" *** No clients or APs found in file \"");
  EXPECT_EQ(book.cell("Contents!C9"), "s \"Native 802.11\"");
  EXPECT_EQ(book.starting_with("width "),
            (std::vector<std::string>{"width Contents B 37",  // " *** No clients or APs found in file "
                                      "width Contents C 16",  // the generation stamp
                                      "width Contents E 19"}));  // "Non Parsed Frames" in bold
  EXPECT_EQ(book.starting_with("sheet ").size(), 1u);
}

TEST(WorkbookContents, ExceptionsMoveTheListHeaderDownOneRow) {
  TempDir dir;
  auto frames = two_bssids();
  write_pcap(dir / "capture.pcap", linktype_radiotap, frames);
  // Cut the last record short: the frames before it are analysed and the
  // damage is listed on the exceptions sheet.
  std::filesystem::resize_file(dir / "capture.pcap", std::filesystem::file_size(dir / "capture.pcap") - 5);
  auto previous = Logger::set_sink([](auto, auto) {});
  process_file(0, nullptr, (dir / "capture.pcap").string(), Options{});
  Logger::set_sink(previous);
  auto book = read_workbook(dir / "capture.pcap.xlsx");
  const auto sheets = book.starting_with("sheet ");
  EXPECT_EQ(std::vector<std::string>(sheets.begin(), sheets.begin() + std::min<size_t>(2, sheets.size())),
            (std::vector<std::string>{"sheet 0 Contents visible", "sheet 1 Exceptions visible"}));
  EXPECT_EQ(book.cell("Contents!E12"), "s \"Exceptions\"");
  EXPECT_EQ(book.cell("Contents!F12"), "n 1");
  EXPECT_EQ(book.cell("Contents!B16"), "s \"AP BSSIDs \"");
  EXPECT_EQ(book.cell("Exceptions!A2"), "s \"Exceptions during Parsing\"");
  EXPECT_EQ(book.cell("Exceptions!A5"), "s \"Frame Number\"");
  EXPECT_EQ(book.cell("Exceptions!A6"), "n 5");
  EXPECT_TRUE(book.has("link Exceptions!F1 'Contents'!A1"));
}

TEST(WorkbookContents, FailedWriteLeavesNoFileAndReportsUnknownError) {
  TempDir dir;
  // A directory where the report should go: the finished workbook cannot
  // take its place.
  std::filesystem::create_directory(dir / "capture.pcap.xlsx");
  EXPECT_EQ(run_job(dir, linktype_radiotap, two_bssids()),
            "0 ::: error | Unknown error while processing file. Click here for more information");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "capture.pcap.xlsx"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // the capture and the directory: no temporary file left behind
}

TEST(WorkbookContents, ReportReplacesAnEarlierOne) {
  TempDir dir;
  std::ofstream(dir / "capture.pcap.xlsx") << "an earlier report";
  ASSERT_EQ(run_job(dir, linktype_radiotap, two_bssids()), "0 ::: done | ");
  auto book = read_workbook(dir / "capture.pcap.xlsx");
  EXPECT_EQ(book.cell("Contents!C11"), "n 2");
}

}  // namespace
