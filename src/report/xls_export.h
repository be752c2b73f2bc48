#pragma once
// The report writer: turns one finished analysis into the XLSX workbook. The
// whole report is written during construction; the file appears on disk only
// when the workbook closed cleanly (an earlier report of that name is left
// untouched otherwise, and the failure propagates to the caller).
#include <optional>
#include <string>

#include "common/logging.h"
#include "report/sheet_layout.h"
#include "xlsx/xlsx_workbook.h"

namespace tarnwick {

class WirelessCompanion;
class RecordContext;
class AP_Radio;
class BSSID;
class Client;
struct ClientVerdict;
struct NetworkAccess;

inline constexpr const char* xls_export_channel = "xls_export";

// Points of the fonts of titles ("Table of contents") and subtitles
// ("Event Flow ", "Stats:").
inline constexpr double title_font_size = 20;
inline constexpr double subtitle_font_size = 16;

// Contents-sheet text of an SSID: "Null" when empty, else " SSID-" and the
// name without the characters < > : ! #.
std::string _get_ssid(const std::optional<std::string>& value);

// Processing time as Python prints a timedelta: "H:MM:SS[.ffffff]", with
// "N day(s), " in front from one day on.
std::string duration_text(double seconds);

// The name of the zone the process turns times into local times with: TZ as
// set (without a leading ':'), else the zone /etc/localtime names, else the
// zone's abbreviation.
std::string time_zone_name();

// "UTC+01:00" for an offset of 3600 seconds east of UTC.
std::string utc_offset_text(long seconds_east);

// The contents sheet's note on the zone of the workbook's times: the offset
// of local time at the first and last frame of the capture (both when they
// differ; now when the capture has no frame time) and the zone's name.
std::string time_zone_note(std::optional<double> first_frame_time, std::optional<double> last_frame_time);

class xls_export {
 public:
  xls_export(const WirelessCompanion& results, const std::string& output_file, bool debug = false,
             bool verbose = false, Logger* logger = nullptr, bool filter_probing = false);

 private:
  // A writer over a workbook made with `options`. The public constructor
  // writes through one, and through a second with ZIP64 on when the package
  // outgrew the plain zip limits.
  xls_export(const WirelessCompanion& results, const std::string& output_file, bool debug, bool verbose,
             Logger* logger, bool filter_probing, xlsx::WorkbookOptions options);
  // Every sheet, then the close that writes the file.
  void write_workbook();

  struct Formats {
    xlsx::Format title, bold, bold_center, subtitle, error, error_bold, warning_bold, error_bold_center,
        warning_bold_center, blue_bold, align_left, note;
  };

  void _set_formats();
  void write_contents();
  xlsx::Row write_header_and_stats();
  xlsx::Row write_bssid_list(xlsx::Row first_row);
  xlsx::Row write_client_list(xlsx::Row first_row);
  void write_channel_summary(xlsx::Row start_row);
  // The captures of a merged set beside the stats (contents_sources.cpp);
  // returns the row after the table, `start_row` when there is none.
  xlsx::Row write_sources_table(xlsx::Row start_row);
  void write_ap_radio_summary(xlsx::Row start_row);
  void _exceptions();
  void _clients_results();
  void _ap_radios_results();
  void _bssid_results();
  // One sheet per radio and per valid BSSID (ap_radio_sheets.cpp, bssid_sheets.cpp).
  void ap_radio_sheet(const AP_Radio& radio);
  void bssid_sheet(const BSSID& bssid);
  // Returns the row under the last timeline row written.
  xlsx::Row bssid_timeline(xlsx::Worksheet& sheet, const BSSID& bssid, xlsx::Row row);
  // One sheet per reported client, with its summary box, its charts and their
  // hidden data sheets (client_sheets.cpp).
  void client_sheet(const Client& client);
  // Returns the row under the last timeline row written.
  xlsx::Row client_timeline(xlsx::Worksheet& sheet, const Client& client, xlsx::Row row);
  // The verdict (row 3), the share of frames the capture missed (row 6) and
  // the table of join attempts (below the roams; returns the row under it and
  // its gap).
  void client_verdict_row(report_layout::Labels& labels, const ClientVerdict& verdict);
  void client_completeness_row(report_layout::Labels& labels, const ClientVerdict& verdict);
  // The "Network access" line and the client's first DHCP, ARP, DNS and
  // IPv6 exchanges; the row after them.
  // The client's network-access outcome on the Contents sheet, beside its verdict.
  void write_network_access_cell(xlsx::Row row, const NetworkAccess& access);
  xlsx::Row client_network_access(report_layout::Labels& labels, const Client& client, xlsx::Row row);
  // The client MLD's address, modes and links (nothing for a single-link client).
  xlsx::Row client_mld(report_layout::Labels& labels, const Client& client, xlsx::Row row);
  xlsx::Row client_attempts(report_layout::Labels& labels, const Client& client, xlsx::Row row);
  void client_charts(xlsx::Worksheet& sheet, const Client& client, xlsx::Row row);
  // The client's "Roams" table, when it has roams; returns the row under it
  // and its gap. The "Roams" sheet of every client's roams (roam_sheets.cpp).
  xlsx::Row client_roams(report_layout::Labels& labels, const Client& client, xlsx::Row row);
  void _roams_results();
  void set_contents_widths(xlsx::Row list_header_row);

  const WirelessCompanion& results;
  const RecordContext& records;  // the engine's records and counters
  bool debug;
  bool verbose;
  bool filter_probing;
  Logger* logger;
  xlsx::Workbook workbook;
  xlsx::Worksheet* contents = nullptr;
  // The contents sheet's labels and table headers, for its column widths.
  std::optional<report_layout::Labels> contents_labels;
  Formats formats;
};

}  // namespace tarnwick
