// The BSSID sheets: one per valid BSSID, with its configuration, security and
// beacon health, its timeline (runs of one kind folded unless verbose), and
// the charts of the signal levels of its beacons and probe responses, whose
// data lives on hidden sheets of their own.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "records/bssid.h"
#include "records/record_context.h"
#include "report/bss_sheet_rows.h"
#include "report/report_rules.h"
#include "report/xls_export.h"

namespace tarnwick {

using namespace bss_sheets;
using xlsx::Row;

namespace {

// Rows a power chart takes below its anchor, with the gap above the next one.
constexpr Row chart_block_rows = 16;
constexpr Row chart_gap_rows = 4;

bool has_levels(const Spreadbin& histogram) { return histogram.min && *histogram.min != 0; }

// The hidden sheet PREFIX-MAC of a histogram: the title in B1, the bin values
// in row 2 and their counts in row 3, from column B. The chart over it is
// inserted at column B of `at` on `sheet`.
void power_chart(xlsx::Workbook& workbook, xlsx::Worksheet& sheet, Row at, const Spreadbin& histogram,
                 std::string_view prefix, const std::string& mac, std::string_view title) {
  auto& data = workbook.add_worksheet(xlsx::sheet_name(prefix, mac));
  data.hide();
  data.write(0, B, title);
  xlsx::Col col = B;
  for (const auto& bin : histogram.bins) {
    data.write(1, col, bin.value);
    data.write(2, col, bin.count);
    ++col;
  }
  const xlsx::Col last = static_cast<xlsx::Col>(col - 1);

  auto& chart = workbook.add_chart(xlsx::ChartType::column);
  chart.set_legend(xlsx::LegendPosition::none);
  chart.add_series({.categories = xlsx::CellRange{data.name(), 1, B, 1, last},
                    .values = xlsx::CellRange{data.name(), 2, B, 2, last}});
  chart.set_title(title, {.name = "Calibri", .color = 0x0000FF});
  chart.set_axis_name(xlsx::Axis::x, "Power distribution", {.size = 14, .bold = true});
  chart.set_axis_num_font(xlsx::Axis::x, {.italic = true});
  sheet.insert_chart(at, B, chart);
}

}  // namespace

void xls_export::_bssid_results() {
  for (const auto& [mac, bssid] : records.bssids)
    if (bssid->valid) bssid_sheet(*bssid);
}

void xls_export::bssid_sheet(const BSSID& bssid) {
  const std::string mac = bssid.bssid.to_string();
  // A long timeline costs no memory: the sheet's rows stream, top to bottom.
  auto& sheet = workbook.add_worksheet(xlsx::sheet_name("BSSID-", mac), xlsx::SheetRows::streamed);
  report_layout::Labels labels(sheet);
  sheet.write_sheet_link(0, F, "Contents", "Back to Content Tab", formats.blue_bold);
  sheet.write(sheet_row(2), A, "BSSID: " + mac, formats.title);

  labels.write(sheet_row(4), B, "SSID: ", formats.bold);
  sheet.write(sheet_row(4), C, bssid.ssid);
  if (bssid.ssid_hidden) sheet.write(sheet_row(4), D, "Hidden", formats.error);
  if (!bssid.report.empty()) {
    sheet.write(sheet_row(4), F, "Summary Report", formats.subtitle);
    sheet.insert_text_box(sheet_row(5), F, bssid.report, {.x_scale = 2});
  }

  Row row = sheet_row(5);
  auto fact = [&](std::string_view label, const xlsx::CellValue& value) {
    labels.write(row, B, label, formats.bold);
    sheet.write(row, C, value);
    ++row;
  };
  if (bssid.ap_name) fact("AP name: ", *bssid.ap_name);

  if (bssid.security.empty()) {
    fact("Security:", "Open");
  } else {
    fact("Security:", bssid.security);
    const std::pair<std::string_view, const std::optional<std::string>&> suites[] = {
        {"Encryption:", bssid.security_rsn_encryption},
        {"Auth: ", bssid.security_rsn_authentication},
        {"Group key:", bssid.security_rsn_group_cipher},
        {"WPA Encryption: ", bssid.security_wpa_encryption},
        {"WPA Auth: ", bssid.security_wpa_authentication},
        {"WPA Group key: ", bssid.security_wpa_group_cipher},
    };
    for (const auto& [label, value] : suites)
      if (value) fact(label, *value);
    if (const auto pmf = pmf_setting_text(bssid)) fact("PMF", *pmf);
  }

  fact("Channel Reported in Beacon: ", bssid.channel);
  fact("Beacon Frames Count: ", bssid.beacon_count);
  if (bssid.qbss_min < 999) {
    fact("QBSS Max:", bssid.qbss_max);
    fact("QBSS Min: ", bssid.qbss_min);
    fact("Stations connected Max:", bssid.station_count_max);
    fact("Stations connected Min: ", bssid.station_count_min);
    row += 1;
  }
  if (bssid.mld) {
    fact("AP MLD: ", bssid.mld->address.to_string());
    fact("MLD link ID: ", bssid.mld->link_id ? xlsx::CellValue(*bssid.mld->link_id) : xlsx::CellValue("Unknown"));
    for (const ApMldLink& link : bssid.mld->other_links)
      fact("Other MLD link: ", fmt::format("Link {}: {} channel {}, BSSID {}", link.link_id, link.band, link.channel,
                                           link.bssid.to_string()));
    row += 1;
  }
  if (bssid.jumps > 0) {
    fact("Beacon loss Jumps: ", bssid.jumps);
    fact("Beacon largest loss: ", bssid.jump_max);
    row += 1;
  }

  const Row width_start = row + 2;
  std::optional<Row> timeline_header;
  if (!bssid.events.empty()) {
    row += 2;
    sheet.write(row++, B, "Event Flow ", formats.subtitle);
    timeline_header = row;
    labels.write_row(row, B, {"Direction", "Type", "Severity", "Frame     ", "Time", "Info"},
                     formats.bold_center);
    row = bssid_timeline(sheet, bssid, row + 1);
    const Row last_written = row - 1;
    for (auto [severity, format] : {std::pair{"Failure", formats.error_bold}, std::pair{"Error", formats.error_bold},
                                    std::pair{"Warning", formats.warning_bold}})
      sheet.conditional_format_equal_text(0, D, last_written, D, severity, format);
  }
  row += 3;
  sheet.end_rows();

  if (has_levels(bssid.beacon_spreadbin)) {
    power_chart(workbook, sheet, row + chart_gap_rows, bssid.beacon_spreadbin, "beacons-", mac,
                "Beacon power levels");
    row += chart_block_rows;
  }
  if (has_levels(bssid.probe_spreadbin))
    power_chart(workbook, sheet, row + chart_gap_rows, bssid.probe_spreadbin, "probes-", mac,
                "Probes power levels");

  // B's width rule starts below the facts, whose values stand in C; the
  // fact labels count as labels.
  labels.fit(B, sheet_row(12));
  for (xlsx::Col col : {C, D, E, F, G}) labels.fit(col, width_start);
  report_layout::print_one_page_wide(sheet, timeline_header);
}

Row xls_export::bssid_timeline(xlsx::Worksheet& sheet, const BSSID& bssid, Row row) {
  EventRows<BSSID_Events> rows(workbook, sheet);
  // The run of equal kinds being folded: its kind, length and latest frame.
  std::optional<int> run_kind;
  size_t run_length = 0;
  FrameNumber run_last_frame;
  auto close_run = [&] {
    if (run_length > 1) {
      rows.kind(row, *run_kind);
      sheet.write(row, E, frame_cell(run_last_frame));
      sheet.write(row, G, "Previous event repeat count:" + std::to_string(run_length));
      ++row;
    }
  };

  for (const Event& event : bssid.events) {
    if (!debug && BSSID_Events::get_severity(event.event_id()) == Event_Severity::debug) continue;
    if (verbose) {
      rows.event(row++, event);
      continue;
    }
    if (run_kind == event.event_id()) {
      ++run_length;
      run_last_frame = event.frame_num();
      continue;
    }
    close_run();
    run_kind = event.event_id();
    run_length = 1;
    run_last_frame = event.frame_num();
    rows.event(row++, event);
  }
  close_run();
  return row;
}

}  // namespace tarnwick
