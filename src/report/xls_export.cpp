#include "report/xls_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numeric>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "engine/wireless_companion.h"

#ifndef TARNWICK_FEEDBACK_URL
#define TARNWICK_FEEDBACK_URL "https://tarnwick.example.org/feedback"
#endif
#ifndef TARNWICK_SUPPORT_CONTACT
#define TARNWICK_SUPPORT_CONTACT "support@tarnwick.example.org"
#endif

namespace tarnwick {
namespace {

using xlsx::Col;
using xlsx::Row;

enum Column : Col { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O };

// Sheet rows are counted from 1 in the layout; the writer counts from 0.
constexpr Row sheet_row(int n) { return static_cast<Row>(n - 1); }


std::string generation_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

int summary_count(const SeverityCounts& summary, const char* severity) {
  auto it = summary.find(severity);
  return it == summary.end() ? 0 : it->second;
}

// Records ordered by their number of events, most first; ties keep map order.
template <class Record>
std::vector<const Record*> by_event_count(const RecordMap<Record>& map) {
  std::vector<const Record*> out;
  out.reserve(map.size());
  for (const auto& [mac, record] : map) out.push_back(record.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Record* a, const Record* b) { return a->events.size() > b->events.size(); });
  return out;
}

}  // namespace

std::string _get_ssid(const std::optional<std::string>& value) {
  if (!value || value->empty()) return "Null";
  std::string cleaned;
  for (char c : *value)
    if (c != '<' && c != '>' && c != ':' && c != '!' && c != '#') cleaned.push_back(c);
  return " SSID-" + cleaned;
}

std::string duration_text(double seconds) {
  long long micros = std::llround(seconds * 1e6);
  const bool negative = micros < 0;
  if (negative) micros = -micros;
  long long days = micros / 86400000000LL;
  long long rest = micros % 86400000000LL;
  const long long fraction = rest % 1000000;
  rest /= 1000000;
  std::string text = fmt::format("{}:{:02}:{:02}", rest / 3600, rest / 60 % 60, rest % 60);
  if (fraction) text += fmt::format(".{:06}", fraction);
  if (days) text = fmt::format("{} {}, {}", negative ? -days : days, days == 1 ? "day" : "days", text);
  return text;
}

std::string time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  if (const size_t at = target.find("zoneinfo/"); !error && at != std::string::npos) return target.substr(at + 9);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_zone ? local.tm_zone : "unknown zone";
}

std::string utc_offset_text(long seconds_east) {
  const char sign = seconds_east < 0 ? '-' : '+';
  const long minutes = std::labs(seconds_east) / 60;
  return fmt::format("UTC{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

namespace {

long utc_offset_at(double epoch_seconds) {
  const auto when = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  if (!std::isfinite(epoch_seconds) || localtime_r(&when, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

std::string time_zone_note(std::optional<double> first_frame_time, std::optional<double> last_frame_time) {
  const double now = static_cast<double>(std::time(nullptr));
  const long first = utc_offset_at(first_frame_time.value_or(now));
  const long last = utc_offset_at(last_frame_time.value_or(first_frame_time.value_or(now)));
  const std::string offsets =
      first == last ? utc_offset_text(first) : utc_offset_text(first) + " to " + utc_offset_text(last);
  return fmt::format("Times are local time ({}, {}) of the machine that wrote this workbook; the JSON document's "
                     "times are UTC.",
                     offsets, time_zone_name());
}

xls_export::xls_export(const WirelessCompanion& results, const std::string& output_file, bool debug,
                       bool verbose, Logger* logger, bool filter_probing)
    : xls_export(results, output_file, debug, verbose, logger, filter_probing, xlsx::WorkbookOptions{}) {
  this->logger->info(fmt::format("Creating workbook: {}", output_file));
  write_workbook();
  this->logger->info("Workbook closed");
}

xls_export::xls_export(const WirelessCompanion& results, const std::string& output_file, bool debug,
                       bool verbose, Logger* logger, bool filter_probing, xlsx::WorkbookOptions options)
    : results(results),
      records(results.context()),
      debug(debug),
      verbose(verbose),
      filter_probing(filter_probing),
      logger(logger ? logger : &Logger::channel(xls_export_channel)),
      workbook(output_file, options) {}

void xls_export::write_workbook() {
  workbook.set_window_size(1600, 1100);
  _set_formats();
  write_contents();
  workbook.close();
}

void xls_export::_set_formats() {
  auto f = [this](xlsx::CellStyle style) { return workbook.format(style); };
  using xlsx::HAlign;
  formats.title = f({.bold = true, .font_size = title_font_size});
  formats.bold = f({.bold = true});
  formats.bold_center = f({.bold = true, .align = HAlign::center});
  formats.subtitle = f({.font_size = subtitle_font_size});
  formats.error = f({.font_color = 0xFF0000});
  formats.error_bold = f({.bold = true, .font_color = 0x9C0006});
  formats.warning_bold = f({.bold = true, .font_color = 0xFFB266});
  formats.error_bold_center = f({.bold = true, .font_color = 0x9C0006, .align = HAlign::center});
  formats.warning_bold_center = f({.bold = true, .font_color = 0xFFB266, .align = HAlign::center});
  formats.blue_bold = f({.bold = true, .font_color = 0x0000FF});
  formats.align_left = f({.align = HAlign::left});
  formats.note = f({.italic = true});
}

void xls_export::write_contents() {
  contents = &workbook.add_worksheet("Contents");
  contents_labels.emplace(*contents);
  contents->hide_gridlines();
  contents->set_tab_color(0xFF9900);
  const Row list_header = write_header_and_stats();

  if (records.bssids.empty() && records.clients.empty()) {
    contents->write(list_header, B, " *** No clients or APs found in file ", formats.error_bold);
    logger->info("No clients or APs found in file");
    // The labels and values of the header and the counters, whole.
    contents_labels->fit(B, sheet_row(1));
    contents_labels->fit(C, sheet_row(1));
    contents_labels->fit(E, sheet_row(8));
    report_layout::print_one_page_wide(*contents, std::nullopt);
    return;
  }

  auto& labels = *contents_labels;
  labels.write(list_header, B, "AP BSSIDs ", formats.subtitle, subtitle_font_size);
  labels.write(list_header, C, "SSID                             ", formats.bold);
  labels.write(list_header, D, "Events ", formats.bold_center);
  labels.write(list_header, E, "Errors ", formats.error_bold_center);
  labels.write(list_header, F, "Warnings ", formats.warning_bold_center);
  labels.write(list_header, H, "Clients        ", formats.subtitle, subtitle_font_size);
  labels.write(list_header, I, "Last State          ", formats.bold);
  labels.write(list_header, J, "Highest State          ", formats.bold);
  labels.write(list_header, K, "Events ", formats.bold_center);
  labels.write(list_header, L, "Errors            ", formats.error_bold_center);
  labels.write(list_header, M, "Warnings      ", formats.warning_bold_center);
  labels.write(list_header, N, "Verdict              ", formats.bold);
  labels.write(list_header, O, "Network access              ", formats.bold);

  const Row bssid_end = write_bssid_list(list_header + 1);
  const Row client_end = write_client_list(list_header + 1);
  // Three empty rows below the longer list.
  const Row summary_row = std::max(bssid_end, client_end) + 3;
  // Each summary block is guarded on its own: a failure is logged and the
  // rest of the report is still written.
  auto log_failure = [this](std::string_view what) {
    const auto [kind, message] = current_exception_text();
    logger->error(fmt::format("{}\n{}: {}", what, kind, message));
  };
  if (!records.channels.empty()) {
    try {
      write_channel_summary(summary_row);
    } catch (...) {
      log_failure("Error generating channel worksheet");
    }
  }
  if (!records.ap_radios.empty()) {
    try {
      write_ap_radio_summary(summary_row);
    } catch (...) {
      log_failure("Error generating ap radio worksheet");
    }
    _ap_radios_results();
  }
  _bssid_results();
  _roams_results();
  set_contents_widths(list_header);
  report_layout::print_one_page_wide(*contents, list_header);
}

Row xls_export::write_header_and_stats() {
  auto& s = *contents;
  auto& labels = *contents_labels;
  s.write(sheet_row(2), B, "Table of contents", formats.title);
  labels.write(sheet_row(3), B, "Generated:", formats.bold);
  s.write(sheet_row(3), C, generation_stamp(), formats.align_left);
  s.write(sheet_row(3), D, time_zone_note(results.first_frame_time, results.last_frame_time), formats.note);
  labels.write(sheet_row(4), B, "Tarnwick Version:", formats.bold);
  s.write(sheet_row(4), C, _version, formats.align_left);
  s.write_url(sheet_row(5), B, TARNWICK_FEEDBACK_URL, "Application Feedback Form (ext)", formats.blue_bold);

  s.write(sheet_row(7), B, "Stats:", formats.subtitle);
  // CellValue holds a view of a text: the texts must outlive the table.
  const std::string file_type = results.get_file_type();
  const std::string processing_time = duration_text(results.end_time - results.start_time);
  const std::pair<const char*, xlsx::CellValue> stats[] = {
      {"Total Frames", records.frame.number},
      {"File Type", file_type},
      {"Processing time", processing_time},
      {"Total BSSIDs seen", records.bssids.size()},
      {"Total Clients seen", records.clients.size()},
  };
  Row row = sheet_row(8);
  for (const auto& [label, value] : stats) {
    labels.write(row, B, label, formats.bold);
    s.write(row, C, value, formats.align_left);
    ++row;
  }

  s.write(sheet_row(7), E, "Processing Errors:", formats.subtitle);
  row = sheet_row(8);
  for (const auto& [name, count] : records.stats()) {
    labels.write(row, E, name, formats.bold);
    s.write(row, F, count);
    ++row;
  }
  if (!records.exceptions.empty()) {
    labels.write(row, E, "Exceptions", formats.bold);
    s.write(row, F, records.exceptions.size());
    ++row;
    _exceptions();
  }
  row = std::max(row, write_sources_table(sheet_row(7)));
  // The list header stands after three empty rows below the errors block.
  return row + 3;
}

Row xls_export::write_bssid_list(Row row) {
  for (const BSSID* bssid : by_event_count(records.bssids)) {
    if (!bssid->valid) continue;
    const std::string mac = bssid->bssid.to_string();
    contents->write_sheet_link(row, B, xlsx::sheet_name("BSSID-", mac), mac);
    contents->write(row, C, _get_ssid(bssid->ssid));
    contents->write(row, D, bssid->events.size());
    contents->write(row, E, summary_count(bssid->event_summary, "Error"));
    contents->write(row, F, summary_count(bssid->event_summary, "Warning"));
    ++row;
  }
  return row;
}

void xls_export::write_network_access_cell(Row row, const NetworkAccess& access) {
  contents->write(row, O, access_outcome_name(access.outcome),
                  access_failed(access.outcome) ? formats.error_bold : formats.align_left);
}

Row xls_export::write_client_list(Row row) {
  if (records.clients.empty()) {
    contents->write(row, H, "No Clients detected");
    return row + 1;
  }
  size_t filtered = 0;
  for (const Client* client : by_event_count(records.clients)) {
    if (filter_probing && client->highest_state == client_state_probing) {
      ++filtered;
      continue;
    }
    const auto least = static_cast<long long>(records.options.frame_count);  // -fc
    if (static_cast<long long>(client->get_total_tx_frames()) < least &&
        static_cast<long long>(client->events.size()) < least && !has_join_attempt(client->verdict)) {
      ++filtered;
      continue;
    }
    const std::string mac = client->address.to_string();
    contents->write_sheet_link(row, H, xlsx::sheet_name("Client-", mac), mac);
    contents->write(row, I, client->get_state());
    contents->write(row, J, client->get_highest_state());
    contents->write(row, K, client->events.size());
    contents->write(row, L, summary_count(client->event_summary, "Error"));
    contents->write(row, M, summary_count(client->event_summary, "Warning"));
    const JoinVerdict& verdict = client->verdict.last;
    contents->write(row, N, fmt::format("{}: {}", verdict_outcome_name(verdict.outcome()), verdict_cause_name(verdict.cause)),
                    verdict.outcome() == VerdictOutcome::failed ? formats.error_bold : formats.align_left);
    write_network_access_cell(row, client->network_access);
    ++row;
  }
  if (filtered) {
    contents->write(row, H, "Filtered Clients:");
    contents->write(row, I, filtered, formats.align_left);
    ++row;
  }
  try {
    _clients_results();
  } catch (const MissingField&) {
    contents->write(row, H, "Error collecting Client list");
    ++row;
  }
  return row;
}

void xls_export::write_channel_summary(Row row) {
  contents->write(row, H, "Channel Summary", formats.subtitle);
  ++row;
  contents_labels->write_row(row, H,
                             {"Channel", "Frequency", "Band", "BSSIDs", "Probing", "Associated", "Max QBSS"},
                             formats.bold);
  ++row;
  for (const auto& [key, entry] : records.channels) {
    contents->write_row(row, H,
                        {entry.channel, entry.frequency, entry.band, entry.bssids.size(),
                         entry.client_probing.size(), entry.client_associated.size(), entry.max_qbss},
                        formats.align_left);
    ++row;
  }
}

void xls_export::write_ap_radio_summary(Row row) {
  contents->write(row, B, "AP Radios Summary", formats.subtitle);
  ++row;
  contents_labels->write_row(row, B, {"Base Mac", "AP Name", "BSSIDs"}, formats.bold);
  contents_labels->write(row, E, "Errors            ", formats.error_bold_center);
  contents_labels->write(row, F, "Warnings      ", formats.warning_bold_center);
  ++row;
  for (const auto& [base_mac, radio] : records.ap_radios) {
    const std::string mac = base_mac.to_string();
    contents->write_sheet_link(row, B, xlsx::sheet_name("AP_Radio-", mac), mac);
    if (radio->ap_name) contents->write(row, C, *radio->ap_name, formats.align_left);
    contents->write(row, D, radio->bssids.size());
    contents->write(row, E, summary_count(radio->event_summary, "Error"));
    contents->write(row, F, summary_count(radio->event_summary, "Warning"));
    ++row;
  }
}

void xls_export::_exceptions() {
  try {
    auto& sheet = workbook.add_worksheet("Exceptions");
    sheet.write_sheet_link(0, F, "Contents", "Back to Content Tab", formats.blue_bold);
    sheet.write(sheet_row(2), A, "Exceptions during Parsing", formats.title);
    sheet.write(sheet_row(3), A, std::string("Please report to: ") + TARNWICK_SUPPORT_CONTACT);
    sheet.write(sheet_row(5), A, "Frame Number", formats.bold);
    sheet.write(sheet_row(5), C, "Traceback", formats.bold);
    report_layout::print_one_page_wide(sheet, sheet_row(5));
    Row row = sheet_row(6);
    for (const auto& [frame, text] : records.exceptions) {
      sheet.write(row, A, frame);
      sheet.write(row, C, text);
      ++row;
    }
  } catch (const std::exception& e) {
    logger->error(fmt::format("Error generating exception worksheet\n{}", e.what()));
  }
}

void xls_export::set_contents_widths(Row list_header) {
  auto& labels = *contents_labels;
  labels.fit(A, sheet_row(1));
  labels.fit(B, sheet_row(1));
  labels.fit(C, list_header);
  labels.fit(E, sheet_row(8));
  for (Col col : {H, I, J, N, O}) labels.fit(col, list_header);
  for (Col col : {D, F, K, L, M}) labels.fit_labels(col);
}

}  // namespace tarnwick
