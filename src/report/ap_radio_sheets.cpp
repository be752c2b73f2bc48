// The AP radio sheets: one per radio, with its name and serving channel, the
// BSSIDs it carries (with their security in one line) and its events.
#include <string>

#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/record_context.h"
#include "report/bss_sheet_rows.h"
#include "report/xls_export.h"

namespace tarnwick {

using namespace bss_sheets;
using xlsx::Row;

namespace {

// A BSSID's security in one line, as the radio sheet lists it: the RSN and
// WPA ciphers and AKMs that are known, then the PMF setting.
std::string radio_security_summary(const BSSID& bssid) {
  std::string summary;
  if (bssid.security_rsn_encryption) summary += "Encryption:" + *bssid.security_rsn_encryption;
  if (bssid.security_rsn_authentication) summary += " Auth:" + *bssid.security_rsn_authentication;
  if (bssid.security_wpa_encryption) summary += " WPA Encryption:" + *bssid.security_wpa_encryption;
  if (bssid.security_wpa_authentication) summary += " WPA Auth:" + *bssid.security_wpa_authentication;
  if (bssid.pmf_capable)
    summary += bssid.pmf_required ? " PMF: supported and required" : " PMF: supported/optional";
  return summary;
}

}  // namespace

void xls_export::_ap_radios_results() {
  for (const auto& [base_mac, radio] : records.ap_radios) ap_radio_sheet(*radio);
}

void xls_export::ap_radio_sheet(const AP_Radio& radio) {
  const std::string mac = radio.base_mac.to_string();
  auto& sheet = workbook.add_worksheet(xlsx::sheet_name("AP_Radio-", mac));
  report_layout::Labels labels(sheet);
  sheet.write_sheet_link(0, F, "Contents", "Back to Content Tab", formats.blue_bold);
  sheet.write(sheet_row(2), A, "AP Radio: " + mac, formats.title);

  Row row = sheet_row(4);
  auto fact = [&](std::string_view label, const xlsx::CellValue& value, xlsx::Format format = {}) {
    labels.write(row, B, label, formats.bold);
    sheet.write(row, C, value, format);
    ++row;
  };
  if (radio.ap_name) fact("AP Name: ", *radio.ap_name);
  fact("Serving Channel: ", radio.serving_channel, formats.align_left);
  fact("Found: ", radio.found);
  row += 1;

  // Widths of C to G count from the header of the last table on the sheet.
  Row width_start = sheet_row(1);
  std::optional<Row> table_header;
  if (!radio.bssids.empty()) {
    sheet.write(row++, B, "BSSIDs: ", formats.subtitle);
    labels.write_row(row, B, {"Address     ", "SSID", "Channel", "Security"}, formats.bold_center);
    table_header = row;
    width_start = row++;
    for (const MacAddress& address : radio.bssids) {
      if (const BSSID* bssid = records.find_bssid(address)) {
        const std::string text = address.to_string();
        const std::string security = radio_security_summary(*bssid);
        sheet.write_row(row, B, {text, bssid->ssid, bssid->channel, security});
      } else {
        // Known only from the radio's neighbor discovery frames.
        sheet.write_row(row, B, {"Sourced from NDP", "Unknown", radio.serving_channel, "Unknown"});
      }
      ++row;
    }
  }

  row += 2;
  if (radio.events.empty()) {
    sheet.write(row, B, "No events registered", formats.subtitle);
  } else {
    sheet.write(row++, B, "Event Flow ", formats.subtitle);
    labels.write_row(row, B, {"Direction      ", "Type", "Severity", "Frame     ", "Time", "Info"},
                     formats.bold_center);
    table_header = row;
    width_start = row++;
    EventRows<AP_Radio_Events> timeline(workbook, sheet);
    for (const Event& event : radio.events) timeline.event(row++, event);
  }

  labels.fit(B, sheet_row(5));
  for (xlsx::Col col : {C, D, E, F, G}) labels.fit(col, width_start);
  report_layout::print_one_page_wide(sheet, table_header);
}

}  // namespace tarnwick
