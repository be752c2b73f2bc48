#pragma once
// The XML of a worksheet: its rows and cells, and the elements before and
// after them (in the order the schema sets).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx_workbook.h"

namespace tarnwick::xlsx {

std::string column_name(Col col);
std::string cell_name(Row row, Col col);          // "B12"
std::string absolute_cell_name(Row row, Col col);  // "$B$12"

// A number as the package writes it: up to 16 significant digits, the
// shortest of fixed or exponent form ("%.16G").
void append_number(std::string& out, double value);

// A cell of a row. Its text (safe text, or the formula) lives in the row's
// `texts`: filling a row allocates nothing once the row's storage has grown,
// and a streamed sheet reuses one row's storage for all its rows.
struct Cell {
  enum class Type : uint8_t { number, text, blank, formula };
  Col col = 0;
  Type type = Type::blank;
  bool plain = false;  // the text goes into the XML as it is (is_plain_text)
  uint32_t format = 0;
  double number = 0;
  uint32_t text_at = 0, text_size = 0;
};

struct RowData {
  std::vector<Cell> cells;  // sorted by column
  std::string texts;
  std::optional<RowOptions> options;

  Cell& at(Col col);
  // A text replaced in place leaves its old bytes behind until the row is cleared.
  void set_text(Cell& cell, std::string_view text, bool plain);
  std::string_view text(const Cell& cell) const { return std::string_view(texts).substr(cell.text_at, cell.text_size); }
  bool empty() const { return cells.empty() && !options; }
  void clear() {
    cells.clear();
    texts.clear();
    options.reset();
  }
};

struct CellSlot {
  RowData& row;
  Cell& cell;
};

void append_row(std::string& out, Row row, const RowData& data);

struct ColumnWidth {
  Col last;
  double width;
};

struct Hyperlink {
  Row row;
  Col col;
  std::string target;   // external URL, or the location of an internal link
  std::string display;  // of an internal link
  bool external;
};

struct ConditionalRule {
  Row first_row, last_row;
  Col first_col, last_col;
  std::string formula;
  uint32_t differential;
};

struct MergedRange {
  Row first_row, last_row;
  Col first_col, last_col;
};

// Page setup: paper orientation, fit to pages, rows repeated on each page.
struct PrintSetup {
  bool landscape = false;
  std::optional<std::pair<uint16_t, uint16_t>> fit_to_pages{};  // width, height (0: any)
};

// Everything of a sheet outside its rows.
struct SheetFrame {
  std::optional<uint32_t> tab_color{};
  bool gridlines_hidden = false;
  bool selected = false;
  std::optional<std::pair<Row, Col>> freeze{};
  uint8_t outline_level = 0;
  // Used range; absent while the sheet has no cell.
  std::optional<Row> first_row{}, last_row{};
  std::optional<Col> first_col{}, last_col{};
  std::map<Col, ColumnWidth> widths{};
  std::vector<MergedRange> merged{};
  std::vector<ConditionalRule> rules{};
  std::vector<Hyperlink> links{};
  PrintSetup print{};
  bool has_drawing = false;

  size_t external_links() const;
};

// "<?xml ...><worksheet ...>" up to <sheetData>.
std::string sheet_head(const SheetFrame& frame);
// From </sheetData> to </worksheet>.
std::string sheet_tail(const SheetFrame& frame);
// The sheet's relationships (external links, then the drawing), empty when none.
std::string sheet_relationships(const SheetFrame& frame, std::string_view drawing_target);

}  // namespace tarnwick::xlsx
