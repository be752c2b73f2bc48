// Roams in the workbook: the "Roams" table on each client sheet that has
// any, and the "Roams" sheet with every client's roams, the slowest first,
// linked from the contents sheet.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/client.h"
#include "records/record_context.h"
#include "report/bss_sheet_rows.h"
#include "report/xls_export.h"

namespace tarnwick {

using namespace bss_sheets;
using xlsx::Col;
using xlsx::Row;

namespace {

constexpr std::string_view roams_sheet = "Roams";

// The roam columns after the client's: start, from, to, how, how long, how it
// ended, how long until the client had its address again.
constexpr std::string_view roam_headers[] = {
    "Time",   "From BSSID",      "From SSID", "From channel", "To BSSID",    "To SSID",  "To channel",
    "Method", "Time taken (ms)", "Outcome",   "Detail",       "Start frame", "End frame",  "To network (ms)"};

// The AP MLD columns after them, only in tables with a roam between AP MLDs.
constexpr std::string_view mld_headers[] = {"From AP MLD", "To AP MLD"};

bool between_ap_mlds(const Roam& roam) { return roam.from_mld || roam.to_mld; }

void write_roam_headers(report_layout::Labels& labels, Row row, Col col, xlsx::Format format, bool with_mlds) {
  labels.write_row(row, col, roam_headers, format);
  if (with_mlds) labels.write_row(row, static_cast<Col>(col + std::size(roam_headers)), mld_headers, format);
}

// The time column of a roam, as the timelines show a frame time (0 when the
// time does not convert).
std::string roam_time_text(double epoch_seconds) {
  const auto when = to_local_time(epoch_seconds);
  return when ? format_event_time(*when) : std::string("0");
}

// One roam from column `col` on, in the order of `roam_headers`.
void write_roam(xlsx::Worksheet& sheet, Row row, Col col, const Roam& roam, xlsx::Format milliseconds) {
  const std::string time = roam_time_text(roam.start_time);
  const std::string from = roam.from_bssid ? roam.from_bssid->to_string() : std::string();
  const std::string to = roam.to_bssid.to_string();
  sheet.write_row(row, col,
                  {time, from, roam.from_ssid, roam.from_channel ? xlsx::CellValue(roam.from_channel) : std::nullopt,
                   to, roam.to_ssid, roam.to_channel ? xlsx::CellValue(roam.to_channel) : std::nullopt,
                   roam_method_name(roam.method)});
  const auto taken = roam.duration();
  if (taken) sheet.write(row, static_cast<Col>(col + 8), *taken * 1000, milliseconds);
  sheet.write_row(row, static_cast<Col>(col + 9),
                  {roam_outcome_name(roam.outcome), roam.detail, roam.start_frame,
                   roam.end_frame ? xlsx::CellValue(*roam.end_frame) : std::nullopt});
  // From the start to the address, when the client asked for it again.
  if (roam.time_to_network) sheet.write(row, static_cast<Col>(col + 13), *roam.time_to_network * 1000, milliseconds);
  if (between_ap_mlds(roam))
    sheet.write_row(row, static_cast<Col>(col + std::size(roam_headers)),
                    {roam.from_mld ? xlsx::CellValue(roam.from_mld->to_string()) : std::nullopt,
                     roam.to_mld ? xlsx::CellValue(roam.to_mld->to_string()) : std::nullopt});
}

}  // namespace

Row xls_export::client_roams(report_layout::Labels& labels, const Client& client, Row row) {
  if (client.roams.empty()) return row;
  xlsx::Worksheet& sheet = labels.sheet();
  const xlsx::Format milliseconds = workbook.format({.num_format = "0.000"});
  labels.write(row, B, "Roams", formats.subtitle, subtitle_font_size);
  sheet.write(row++, C, client.roams.size());
  write_roam_headers(labels, row++, B, formats.bold_center,
                     std::any_of(client.roams.begin(), client.roams.end(), between_ap_mlds));
  for (const Roam& roam : client.roams) write_roam(sheet, row++, B, roam, milliseconds);
  return row + 2;
}

void xls_export::_roams_results() {
  struct Entry {
    const Client* client;
    const Roam* roam;
  };
  std::vector<Entry> entries;
  for (const auto& [mac, client] : records.clients)
    for (const Roam& roam : client->roams) entries.push_back({client.get(), &roam});
  if (entries.empty()) return;
  // The slowest first; roams without a time taken after them, in the order
  // they started.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto ta = a.roam->duration(), tb = b.roam->duration();
    if (ta && tb) return *ta > *tb;
    if (ta || tb) return ta.has_value();
    return a.roam->start_time < b.roam->start_time;
  });

  auto& sheet = workbook.add_worksheet(roams_sheet);
  sheet.write_sheet_link(0, F, "Contents", "Back to Content Tab", formats.blue_bold);
  sheet.write(sheet_row(2), A, "Roams", formats.title);
  sheet.write(sheet_row(3), A, "Slowest first", formats.bold);
  const xlsx::Format milliseconds = workbook.format({.num_format = "0.000"});
  Row row = sheet_row(5);
  report_layout::Labels labels(sheet);
  const Row header = row;
  labels.write(row, A, "Client", formats.bold_center);
  const bool with_mlds =
      std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return between_ap_mlds(*e.roam); });
  write_roam_headers(labels, row++, B, formats.bold_center, with_mlds);
  for (const Entry& entry : entries) {
    sheet.write(row, A, entry.client->address.to_string());
    write_roam(sheet, row++, B, *entry.roam, milliseconds);
  }
  const size_t columns = std::size(roam_headers) + (with_mlds ? std::size(mld_headers) : 0);
  for (Col col = A; col <= static_cast<Col>(B + columns - 1); ++col) labels.fit(col, header);
  report_layout::print_one_page_wide(sheet, header);

  // On the contents sheet, under the file statistics.
  contents_labels->write(sheet_row(13), B, "Roams", formats.bold);
  contents->write_sheet_link(sheet_row(13), C, roams_sheet, fmt::format("{}", entries.size()));
}

}  // namespace tarnwick
