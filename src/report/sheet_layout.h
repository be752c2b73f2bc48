#pragma once
// How the report's sheets read on screen and on paper. A column is as wide
// as the width rule makes it over its body cells (characters counted, as a
// cell in the default font needs) and as its labels and table headers need in
// their bold or larger fonts, so no header is clipped by the cell beside it.
// A visible sheet prints landscape, one page wide, with the header row of its
// main table on every page.
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "xlsx/xlsx_workbook.h"

namespace tarnwick::report_layout {

// A column's width before the report sets one, in character units.
inline constexpr double default_column_width = 8.43;

// Width, in character units, that shows `text` whole in a bold font of
// `font_size` points: letters a tenth wider than the digit the unit is made
// of, blanks half as wide, one unit of margin; never less than the width
// rule's count of characters, so headers padded with blanks keep their width.
double label_width(std::string_view text, double font_size = 11);

// Label and header cells of one sheet, written through it, with the widths
// they need per column.
class Labels {
 public:
  explicit Labels(xlsx::Worksheet& sheet) : sheet_(sheet) {}

  void write(xlsx::Row row, xlsx::Col col, std::string_view text, xlsx::Format format, double font_size = 11);
  // One label per text, from (row, col) rightwards.
  void write_row(xlsx::Row row, xlsx::Col col, std::span<const std::string_view> texts, xlsx::Format format);
  void write_row(xlsx::Row row, xlsx::Col col, std::initializer_list<std::string_view> texts,
                 xlsx::Format format) {
    write_row(row, col, std::span<const std::string_view>(texts.begin(), texts.size()), format);
  }

  // The column as wide as the width rule over its cells from `body_from` down
  // and as its widest label; the default width when neither counts.
  void fit(xlsx::Col col, xlsx::Row body_from);
  // A column without a width rule: widened to its widest label when that is
  // wider than the default.
  void fit_labels(xlsx::Col col);

  std::optional<double> widest(xlsx::Col col) const;
  xlsx::Worksheet& sheet() const { return sheet_; }

 private:
  xlsx::Worksheet& sheet_;
  std::map<xlsx::Col, double> widths_;
};

// Landscape, one page wide and as many down as it takes; `header_row`, when
// given, printed at the top of every page.
void print_one_page_wide(xlsx::Worksheet& sheet, std::optional<xlsx::Row> header_row);

}  // namespace tarnwick::report_layout
