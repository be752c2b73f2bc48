#pragma once
// Cells shared by the AP radio, BSSID and client sheets: the columns by
// letter, sheet rows counted from 1, and the rows of an event timeline
// (direction, type in the catalogue's colours, severity, [BSSID,] frame, time,
// info).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vocabulary/event.h"
#include "vocabulary/events_db.h"
#include "xlsx/xlsx_workbook.h"

namespace tarnwick::bss_sheets {

enum Column : xlsx::Col { A, B, C, D, E, F, G, H };

// Sheet rows are counted from 1 in the layout; the writer counts from 0.
constexpr xlsx::Row sheet_row(int n) { return static_cast<xlsx::Row>(n - 1); }

// The frame column of an event: its number, the marker "NA", or blank.
inline xlsx::CellValue frame_cell(FrameNumber frame) {
  if (frame.is_na()) return "NA";
  return frame.number();
}

// Whether a timeline shows the BSSID of each event (client timelines do).
enum class BssidColumn : bool { no, yes };

// Timeline rows of one catalogue. The cell format of an event type is made
// once per workbook and kind.
template <class Catalogue>
class EventRows {
 public:
  EventRows(xlsx::Workbook& workbook, xlsx::Worksheet& sheet, BssidColumn bssid = BssidColumn::no)
      : workbook_(workbook), sheet_(sheet), first_(bssid == BssidColumn::yes ? F : E) {}

  // B direction, C type in the kind's colours, D severity, [E the event's
  // BSSID,] then frame, time, and the event's info or, when it has none, the
  // catalogue's action text.
  void event(xlsx::Row row, const Event& event) {
    kind(row, event.event_id());
    if (first_ == F) {
      const EventBssid& bssid = event.bssid_value();
      if (bssid.is_na())
        sheet_.write(row, E, "NA");
      else if (const auto mac = bssid.mac()) {
        const auto text = mac->to_chars();
        sheet_.write(row, E, std::string_view(text.data(), text.size()));
      }
    }
    const xlsx::Col frame = first_, time_col = static_cast<xlsx::Col>(first_ + 1),
                    info = static_cast<xlsx::Col>(first_ + 2);
    sheet_.write(row, frame, frame_cell(event.frame_num()));
    // A time that does not convert to a local date shows as 0.
    const std::optional<std::string> time = event.time();
    if (time)
      sheet_.write(row, time_col, *time);
    else
      sheet_.write(row, time_col, 0);
    if (!event.info().empty())
      sheet_.write(row, info, event.info());
    else
      sheet_.write(row, info, Catalogue::get_action(event.event_id()));
  }

  // B, C and D of an event kind.
  void kind(xlsx::Row row, int event_id) {
    sheet_.write(row, B, Catalogue::get_direction(event_id));
    sheet_.write(row, C, Catalogue::get_text(event_id), format_of(event_id));
    sheet_.write(row, D, Catalogue::get_severity_name(event_id));
  }

 private:
  xlsx::Format format_of(int event_id) {
    auto found = formats_.find(event_id);
    if (found != formats_.end()) return found->second;
    const EventCellFormat look = Catalogue::get_format(event_id);
    xlsx::Format format;
    if (!look.empty()) {
      format = workbook_.format({.font_color = hex_color_value(look.font_color),
                                 .bg_color = hex_color_value(look.bg_color),
                                 .pattern = static_cast<uint8_t>(look.pattern)});
    }
    formats_.emplace(event_id, format);
    return format;
  }

  xlsx::Workbook& workbook_;
  xlsx::Worksheet& sheet_;
  xlsx::Col first_;  // column of the frame number
  std::unordered_map<int, xlsx::Format> formats_;
};

}  // namespace tarnwick::bss_sheets
