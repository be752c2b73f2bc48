// The client sheets: one per reported client station, with who it is, its
// state, the SSIDs it probed, its frame counters, its timeline (runs folded by
// post-processing shown as outline groups under their summary row), the
// capabilities read from its association requests, and the charts of its
// signal levels, data rates, QoS TID counts and signal and rate over time,
// whose data live on the hidden "data-" and "tid-" sheets that follow it.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/wireless_companion.h"
#include "records/client.h"
#include "records/record_context.h"
#include "report/bss_sheet_rows.h"
#include "report/report_rules.h"
#include "report/source_coverage.h"
#include "report/xls_export.h"

namespace tarnwick {

using namespace bss_sheets;
using xlsx::Col;
using xlsx::Row;

namespace {

// The column after a timeline's info: the link of a client MLD's event.
constexpr Col link_column = static_cast<Col>(H + 1);
// Of several captures read as one: the capture each event's frame came from.
constexpr Col source_column = static_cast<Col>(H + 2);

// Rows a chart takes on the client sheet, the gap to the next one included.
constexpr Row chart_rows = 15;
// The last column of a sheet: the time series cannot run further.
constexpr Col last_sheet_column = 16383;

bool has_values(const Spreadbin& histogram) { return histogram.min && *histogram.min != 0; }

// A whole second since the epoch as a spreadsheet date-time (days since
// 1899-12-30, the fraction the time of day) of its local date and time, so
// that a chart's value axis spaces seconds as far apart as they are.
double series_date(int64_t second) {
  constexpr double unix_epoch_serial = 25569;  // 1970-01-01
  const auto when = static_cast<std::time_t>(second);
  std::tm local{};
  const long offset = localtime_r(&when, &local) ? local.tm_gmtoff : 0;
  return unix_epoch_serial + static_cast<double>(second + offset) / 86400;
}

// Whether the two seconds fall on one local date.
bool same_local_day(int64_t first, int64_t last) {
  return std::floor(series_date(first)) == std::floor(series_date(last));
}

// One histogram chart of a client. Its block on the "data-" sheet: the label
// in column B of `label_row`, the bin values on the row under it and their
// counts on the next, all zero-based rows.
struct HistogramChart {
  const Spreadbin& histogram;
  Row label_row;
  std::string_view label;
  std::string_view title;
  std::string_view axis_title;
  std::string_view title_without_data;
};

const xlsx::ChartFont blue_title{.name = "Calibri", .color = 0x0000FF};
const xlsx::ChartFont red_title{.name = "Calibri", .color = 0xFF0000};
const xlsx::ChartFont axis_title_font{.size = 14, .bold = true};
const xlsx::ChartFont axis_numbers_font{.italic = true};

xlsx::Chart& histogram_chart(xlsx::Workbook& workbook, xlsx::Worksheet& data, const HistogramChart& chart_layout) {
  auto& chart = workbook.add_chart(xlsx::ChartType::column);
  const Row categories = chart_layout.label_row + 1, values = chart_layout.label_row + 2;
  if (!has_values(chart_layout.histogram)) {
    // No data: the series points at the empty rows of the block (two cells
    // wide for the first block, one cell for the others).
    const Col last = chart_layout.label_row == 0 ? C : B;
    chart.add_series({.categories = xlsx::CellRange{data.name(), categories, B, categories, last},
                      .values = xlsx::CellRange{data.name(), values, B, values, last}});
    chart.set_title(chart_layout.title_without_data, red_title);
    return chart;
  }
  // Row by row: the data sheet streams.
  data.write(chart_layout.label_row, B, chart_layout.label);
  const auto& bins = chart_layout.histogram.bins;
  Col col = B;
  for (const auto& bin : bins) data.write(categories, col++, bin.value);
  col = B;
  for (const auto& bin : bins) data.write(values, col++, bin.count);
  const auto last = static_cast<Col>(col - 1);
  chart.set_legend(xlsx::LegendPosition::none);
  chart.add_series({.categories = xlsx::CellRange{data.name(), categories, B, categories, last},
                    .values = xlsx::CellRange{data.name(), values, B, values, last}});
  chart.set_title(chart_layout.title, blue_title);
  chart.set_axis_name(xlsx::Axis::x, chart_layout.axis_title, axis_title_font);
  chart.set_axis_num_font(xlsx::Axis::x, axis_numbers_font);
  return chart;
}

}  // namespace

void xls_export::_clients_results() {
  for (const auto& [mac, client] : records.clients)
    if (client_reported(*client, filter_probing, records.options.frame_count)) client_sheet(*client);
}

void xls_export::client_sheet(const Client& client) {
  const std::string mac = client.address.to_string();
  // A long timeline costs no memory: the sheet's rows stream, top to bottom.
  auto& sheet = workbook.add_worksheet(xlsx::sheet_name("Client-", mac), xlsx::SheetRows::streamed);
  report_layout::Labels labels(sheet);
  sheet.write_sheet_link(0, F, "Contents", "Back to Content Tab", formats.blue_bold);
  labels.write(sheet_row(2), A, "Client:     ", formats.title, title_font_size);
  sheet.write(sheet_row(2), B, mac, formats.title);
  client_verdict_row(labels, client.verdict);

  labels.write(sheet_row(4), B, "Manufacturer:", formats.bold);
  sheet.write(sheet_row(4), C, client.manufacturer && !client.manufacturer->empty() ? *client.manufacturer : "Unknown");
  if (!client.report.empty()) sheet.write(sheet_row(4), F, "Summary Report", formats.subtitle);
  sheet.insert_text_box(sheet_row(5), F, client.report, {.x_scale = 2});
  labels.write(sheet_row(5), B, "State: ", formats.bold);
  sheet.write(sheet_row(5), C, client.get_state());
  client_completeness_row(labels, client.verdict);

  Row row = client_network_access(labels, client, sheet_row(7));
  if (const std::string pmkids = client.pmkid_text(); !pmkids.empty()) {
    labels.write(row, B, "PMKIDs", formats.subtitle, subtitle_font_size);
    sheet.write(row++, C, pmkids);
  }
  // With keys given: how the client's protected frames fared, naming the key
  // that matched by its label only.
  if (!client.parent->keyring.empty()) {
    labels.write(row, B, "Decryption", formats.subtitle, subtitle_font_size);
    sheet.write(row++, C, client.keys.line());
  }
  // Of several captures read as one: the adapter that heard the join.
  if (const auto source = results.join_source(client)) {
    labels.write(row, B, "Join heard by", formats.subtitle, subtitle_font_size);
    sheet.write(row++, C, source_name(results.sources, *source));
  }
  if (!client.ssid_probed.empty()) {
    labels.write(row, B, "SSIDs probed", formats.subtitle, subtitle_font_size);
    sheet.write(row++, C, client.ssid_probed.size());
    labels.write_row(row++, B, {"Name", "Times", "Responses"}, formats.bold_center);
    for (const auto& [name, probed] : client.ssid_probed) sheet.write_row(row++, B, {name, probed.times, probed.responses});
  } else {
    sheet.write(row, B, "No TX probes seen ", formats.bold);
  }
  ++row;

  sheet.write(row++, B, "Frame Stats: ", formats.subtitle);
  labels.write(row, C, "TX ", formats.bold_center);
  labels.write(row++, D, "RX ", formats.bold_center);
  const std::tuple<std::string_view, xlsx::CellValue, xlsx::CellValue> counters[] = {
      {"Dot11 Auth Requests", client.auth_tx_count, client.auth_rx_count},
      {"Association Requests: ", client.assoc_tx_count, client.assoc_rx_count},
      {"Reassociation Requests: ", client.reassoc_tx_count, client.reassoc_rx_count},
      {"Data frames: ", client.stats_data_from_client, client.stats_data_to_client},
      {"Retries: ", client.stats_data_retrans_from_client, client.stats_data_retrans_to_client},
      {"Multi-retry events: ", client.multi_retry.size(), std::nullopt},
  };
  for (const auto& [label, sent, received] : counters) {
    labels.write(row, B, label, formats.bold);
    sheet.write(row, C, sent);
    sheet.write(row++, D, received);
  }
  ++row;
  row = client_mld(labels, client, row);
  const Row width_start = row;

  std::optional<Row> timeline_header;
  if (!client.events.empty()) {
    sheet.write(row++, B, "Event Flow: ", formats.subtitle);
    timeline_header = row;
    labels.write_row(row, B, {"Direction", "Type", "Severity", "BSSID", "Frame", "Time", "Info"},
                     formats.bold_center);
    // A client MLD's events name the link they happened on.
    if (client.mld) labels.write(row, link_column, "Link", formats.bold_center);
    if (results.sources.size() > 1) labels.write(row, source_column, "Source", formats.bold_center);
    ++row;
    row = client_timeline(sheet, client, row);
    const Row last_written = row - 1;
    for (auto [severity, format] : {std::pair{"Failure", formats.error_bold}, std::pair{"Error", formats.error_bold},
                                    std::pair{"Warning", formats.warning_bold}})
      sheet.conditional_format_equal_text(0, D, last_written, D, severity, format);
    row += 2;
  } else {
    sheet.write(row, B, "No Events Registered ", formats.bold);
  }

  if (!client.capabilities.empty()) {
    sheet.write(row++, B, "Client Capabilities: ", formats.subtitle);
    labels.write_row(row++, B, {"SSID", "Capability", "State"}, formats.bold);
    for (const auto& [ssid, capabilities] : client.capabilities) {
      // The SSID stands on the row of its first shown capability.
      sheet.write(row, B, ssid);
      for (const Capability& capability : capabilities) {
        if (capability.name.empty()) continue;
        sheet.write(row, C, capability.name);
        std::visit([&](const auto& value) { sheet.write(row++, D, value); }, capability.value);  // counts as numbers
      }
    }
  }
  row += 2;
  const Row roams_start = row;
  row = client_roams(labels, client, row);
  row = client_attempts(labels, client, row);
  sheet.end_rows();

  client_charts(sheet, client, row);

  labels.fit(A, sheet_row(2));
  labels.fit(B, sheet_row(1));
  labels.fit(C, width_start);
  labels.fit(E, width_start);
  labels.fit(F, sheet_row(1));
  labels.fit(G, sheet_row(1));
  // D holds short values from the timeline on (severities, capability
  // states, the roams' SSIDs); H the timeline's and the attempts' long texts,
  // which run on over the empty cells beside them; I to N only the roams.
  labels.fit(D, width_start);
  labels.fit_labels(H);
  for (Col col = H + 1; col < H + 7; ++col) labels.fit(col, roams_start);
  report_layout::print_one_page_wide(sheet, timeline_header);
}

Row xls_export::client_mld(report_layout::Labels& labels, const Client& client, Row row) {
  if (!client.mld) return row;
  xlsx::Worksheet& sheet = labels.sheet();
  const ClientMld& mld = *client.mld;
  labels.write(row++, B, "Multi-Link Device (Wi-Fi 7)", formats.subtitle, subtitle_font_size);
  auto fact = [&](std::string_view label, const xlsx::CellValue& value) {
    labels.write(row, B, label, formats.bold);
    sheet.write(row++, C, value);
  };
  fact("MLD address:", mld.address.to_string());
  fact("AP MLD:", mld.ap_mld ? mld.ap_mld->to_string() : std::string("Unknown"));
  fact("EMLSR:", mld.emlsr ? "Supported" : "Not supported");
  fact("EMLMR:", mld.emlmr ? "Supported" : "Not supported");
  fact("Max simultaneous links:", mld.max_simultaneous_links ? xlsx::CellValue(*mld.max_simultaneous_links)
                                                              : xlsx::CellValue("Unknown"));
  labels.write_row(row++, B,
                   {"Link ID", "Band", "Channel", "Link address", "BSSID", "Status", "Frames TX", "Frames RX",
                    "Data TX", "Data RX"},
                   formats.bold_center);
  uint64_t totals[4] = {};
  for (const ClientMldLink& link : mld.links) {
    sheet.write_row(row++, B,
                    {link.link_id ? xlsx::CellValue(*link.link_id) : std::nullopt, link.band,
                     link.channel ? xlsx::CellValue(link.channel) : std::nullopt,
                     link.address ? xlsx::CellValue(link.address->to_string()) : std::nullopt,
                     link.bssid ? xlsx::CellValue(link.bssid->to_string()) : std::nullopt,
                     mld_link_status_text(link), link.frames_from, link.frames_to, link.data_from, link.data_to});
    totals[0] += link.frames_from;
    totals[1] += link.frames_to;
    totals[2] += link.data_from;
    totals[3] += link.data_to;
  }
  labels.write(row, B, "All links", formats.bold);
  sheet.write_row(row++, H, {totals[0], totals[1], totals[2], totals[3]});
  return row + 1;
}

void xls_export::client_verdict_row(report_layout::Labels& labels, const ClientVerdict& verdict) {
  labels.write(sheet_row(3), B, "Verdict:", formats.bold);
  labels.sheet().write(sheet_row(3), C, verdict_line(verdict.last),
                       verdict.last.outcome() == VerdictOutcome::failed ? formats.error_bold : formats.bold);
}

void xls_export::client_completeness_row(report_layout::Labels& labels, const ClientVerdict& verdict) {
  labels.write(sheet_row(6), B, "Capture missed:", formats.bold);
  labels.sheet().write(sheet_row(6), C, capture_missed_text(verdict));
}

namespace {
// "10:04:29.659685" of an event time: the exchanges of one client fall on the
// day its timeline shows, and the whole time would not fit the column.
std::string time_of_day(const LocalTime& local) {
  std::string text = format_event_time(local);
  text.erase(text.find_last_not_of(' ') + 1);
  const size_t space = text.rfind(' ');
  return space == std::string::npos ? text : text.substr(space + 1);
}
}  // namespace

Row xls_export::client_network_access(report_layout::Labels& labels, const Client& client, Row row) {
  xlsx::Worksheet& sheet = labels.sheet();
  const NetworkAccess& access = client.network_access;
  labels.write(row, B, "Network access:", formats.bold);
  sheet.write(row++, C, access.line(), access_failed(access.outcome) ? formats.error_bold : formats.bold);
  // The exchanges of every join, in order; the filter spans them all.
  int64_t first = 0, last = 0;
  for (const JoinNetwork& join : client.network_joins) {
    if (!join.facts.any_seen()) continue;
    if (!first) first = join.facts.first.frame;
    last = join.facts.last.frame;
  }
  if (!first) return row;
  labels.write_row(row, B, {"Frame", "Time", "Direction", "Exchange"}, formats.bold_center);
  sheet.write(row++, F, network_display_filter(first, last));
  for (const JoinNetwork& join : client.network_joins)
    for (const NetworkExchange& exchange : join.facts.exchanges) {
      const auto local = to_local_time(exchange.at.time);
      sheet.write_row(row++, B,
                      {exchange.at.frame, local ? xlsx::CellValue(time_of_day(*local)) : xlsx::CellValue(std::nullopt),
                       exchange.from_client ? "from client" : "to client", exchange.text()});
    }
  return row + 1;
}

Row xls_export::client_attempts(report_layout::Labels& labels, const Client& client, Row row) {
  const ClientVerdict& verdict = client.verdict;
  if (verdict.attempts.empty()) return row;
  xlsx::Worksheet& sheet = labels.sheet();
  sheet.write(row++, B, "Join attempts: ", formats.subtitle);
  labels.write_row(row++, B, {"Outcome", "Cause", "Confidence", "Join ms", "Missed", "Frames", "Text"},
                   formats.bold_center);
  for (size_t i = 0; i < verdict.attempts.size(); ++i) {
    const JoinVerdict& v = verdict.attempts[i];
    sheet.write_row(row++, B,
                    {std::string(verdict_outcome_name(v.outcome())), std::string(verdict_cause_name(v.cause)),
                     std::string(verdict_confidence_name(v.confidence)),
                     v.join_ms ? xlsx::CellValue(*v.join_ms) : xlsx::CellValue(std::nullopt),
                     v.missed_share ? xlsx::CellValue(fmt::format("{:.1f}%", *v.missed_share * 100))
                                    : xlsx::CellValue(std::nullopt),
                     v.display_filter(), v.text});
    // The join's network access under its text.
    if (const NetworkAccess* access = client.network_access_of_attempt(i))
      sheet.write(row++, H, "Network access: " + access->line());
  }
  return row + 2;
}

Row xls_export::client_timeline(xlsx::Worksheet& sheet, const Client& client, Row row) {
  EventRows<Client_Events> rows(workbook, sheet, BssidColumn::yes);
  // The kind of the folded run whose summary row has not come yet (-1: none; kinds count from 0).
  int open_group = -1;
  try {
    for (const Event& event : client.events) {
      const int id = event.event_id();
      if (!debug && Client_Events::get_severity(id) == Event_Severity::debug) continue;
      if (event.hide()) {
        // Verbose reports keep the groups, opened.
        sheet.set_row(row, {.level = 1, .hidden = !verbose});
        open_group = id;
      } else if (open_group == id) {
        sheet.set_row(row, {.collapsed = !verbose});
        open_group = -1;
      }
      rows.event(row, event);
      if (client.mld)
        if (const auto bssid = event.bssid_value().mac())
          if (const ClientMldLink* link = client.mld->link_of_bssid(*bssid)) sheet.write(row, link_column, mld_link_name(*link));
      if (const auto source = event.source(); source && results.sources.size() > 1) {
        sheet.write(row, source_column, source_name(results.sources, *source));
      }
      ++row;
    }
  } catch (const std::exception& error) {
    logger->error(fmt::format("Error generating client report\n{}", error.what()));
  }
  return row;
}

void xls_export::client_charts(xlsx::Worksheet& sheet, const Client& client, Row row) {
  const std::string mac = client.address.to_string();
  auto& data = workbook.add_worksheet(xlsx::sheet_name("data-", mac), xlsx::SheetRows::streamed);
  data.hide();

  const HistogramChart histograms[] = {
      {client.rssi_tx_spreadbin, 0, "Frames TX power levels", "TX Data frame power levels", "Power distribution",
       "No TX frame power information available"},
      {client.rssi_rx_spreadbin, 6, "Frames RX power levels", "RX Data frame power levels", "Power distribution",
       "No RX frame power information available"},
      {client.data_tx_spreadbin, 12, "Frames TX rates", "TX Data rates distribution", "Rates distribution",
       "No TX frame rate information available"},
      {client.data_rx_spreadbin, 18, "Frames RX rates", "RX Data rates distribution", "Rates distribution",
       "No RX frame rate information available"},
  };
  // Two pairs side by side, at columns B and G.
  for (size_t i = 0; i < std::size(histograms); ++i) {
    auto& chart = histogram_chart(workbook, data, histograms[i]);
    sheet.insert_chart(row, i % 2 == 0 ? B : G, chart);
    if (i % 2 == 1) row += chart_rows;
  }

  auto& tid = workbook.add_worksheet(xlsx::sheet_name("tid-", mac));
  tid.hide();
  tid.write(0, B, "Frames per QoS TID counts");
  for (size_t t = 0; t < tid_count; ++t) {
    const auto col = static_cast<Col>(B + t);
    tid.write(1, col, t);
    tid.write(2, col, client.tid_to_count[t]);
    tid.write(3, col, client.tid_from_count[t]);
  }
  const auto last_tid = static_cast<Col>(B + tid_count - 1);
  const xlsx::CellRange tids{tid.name(), 1, B, 1, last_tid};
  auto& tid_chart = workbook.add_chart(xlsx::ChartType::column);
  tid_chart.add_series({.categories = tids, .values = {tid.name(), 2, B, 2, last_tid}, .name = "RX Client"});
  tid_chart.add_series({.categories = tids, .values = {tid.name(), 3, B, 3, last_tid}, .name = "TX Client"});
  tid_chart.set_title("QoS TID", blue_title);
  tid_chart.set_axis_name(xlsx::Axis::x, "Frame count distribution", axis_title_font);
  tid_chart.set_axis_num_font(xlsx::Axis::x, axis_numbers_font);
  sheet.insert_chart(row, B, tid_chart);
  row += chart_rows;

  if (client.rssi_series.empty()) return data.end_rows();
  // Rows 24 to 26 of the data sheet: the seconds, their signal level and the
  // rate of the same second (blank when that second has none). A sheet ends
  // at column XFD: a longer series keeps its first seconds.
  constexpr Row dates = 23, levels = 24, rates = 25;
  data.write(22, B, "Frames RX rates");
  const size_t seconds_shown = std::min(client.rssi_series.size(), size_t{last_sheet_column - B + 1});
  if (seconds_shown < client.rssi_series.size())
    logger->warning(fmt::format("Client {}: signal over time cut to its first {} seconds", mac, seconds_shown));
  const auto shown = client.rssi_series.points().first(seconds_shown);
  const auto last = static_cast<Col>(B + seconds_shown - 1);
  const xlsx::Format date_time = workbook.format({.num_format = "yyyy-mm-dd hh:mm:ss"});
  Col col = B;
  for (const auto& [second, level] : shown) data.write(dates, col++, series_date(second), date_time);
  col = B;
  for (const auto& [second, level] : shown) data.write(levels, col++, level);
  col = B;
  for (const auto& [second, level] : shown) {
    if (const double* rate = client.rate_series.find(second)) data.write(rates, col, *rate);
    ++col;
  }
  data.end_rows();
  const xlsx::CellRange seconds{data.name(), dates, B, dates, last};
  // Values on both axes: a second missing from the series leaves its gap.
  auto& chart = workbook.add_chart(xlsx::ChartType::scatter_lines);
  chart.set_legend(xlsx::LegendPosition::none);
  chart.add_series({.categories = seconds, .values = {data.name(), levels, B, levels, last}});
  chart.add_series({.categories = seconds, .values = {data.name(), rates, B, rates, last}, .secondary_axis = true});
  chart.set_axis_name(xlsx::Axis::y, "RSSI");
  chart.set_axis_name(xlsx::Axis::y2, "Rate");
  chart.set_axis_label_position(xlsx::Axis::x, xlsx::LabelPosition::low);
  chart.set_axis_num_format(xlsx::Axis::x, same_local_day(shown.front().second, shown.back().second)
                                               ? "hh:mm:ss"
                                               : "yyyy-mm-dd hh:mm");
  chart.set_title("Rates vs SNR over time", blue_title);
  sheet.insert_chart(row, B, chart, 3);
}

}  // namespace tarnwick
