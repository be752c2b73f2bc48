#pragma once
// The workbook writer of the report: an OOXML package written in one pass to a
// sibling temporary of its target and renamed over it when complete. Each part
// is made once, as its sheet or chart is finished, deflated on worker threads
// and appended to the package. Worksheets remember the length of what they
// hold for automatic column widths; formats are shared by their properties.
// Rows and columns are zero-based.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx/temporary_files.h"  // the workbook's temporary, removed on signals
#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {

using Row = uint32_t;
using Col = uint16_t;

inline constexpr size_t max_sheet_name_length = 31;

// "#RRGGBB" (either case) or one of the usual colour names ("red", "blue", ...).
std::optional<uint32_t> parse_color(std::string_view text);

// The text-to-number rule: a text that is wholly a decimal number (optional sign,
// digits with an optional point, optional exponent; no blanks, no inf or nan)
// and finite as a double.
std::optional<double> parse_decimal(std::string_view text);

// Length of a number cell as the width rule counts it: an integer counts its
// digits and sign; a real counts its shortest round-trip text with at least one
// fractional digit (24.0, -67.5), switching to exponent form outside 1e-4..1e16.
size_t number_text_length(long long value);
size_t number_text_length(double value);

// Characters (code points) of a UTF-8 text.
size_t text_length(std::string_view text);

// Sheet name from a prefix and a MAC text: ":" becomes "-" (any character a sheet
// name may not hold does too), cut to the 31-character limit.
std::string sheet_name(std::string_view prefix, std::string_view mac);

// "internal:'Sheet name'!A1", the in-workbook link target of a sheet's first cell.
std::string internal_link(std::string_view sheet);

enum class HAlign : uint8_t { general, left, center, right, fill, justify, center_across, distributed };
enum class VAlign : uint8_t { general, top, bottom, center, justify, distributed };

// The properties of a cell format. Everything left at its default is the
// workbook's default; equal styles share one format in the file.
struct CellStyle {
  bool bold = false;
  bool italic = false;
  uint8_t underline = 0;  // 0 none, 1 single, 2 double
  double font_size = 0;   // points; 0 keeps the default
  std::string font_name{};  // empty keeps the default
  std::optional<uint32_t> font_color{};  // 0xRRGGBB
  std::optional<uint32_t> bg_color{};
  std::optional<uint32_t> fg_color{};
  uint8_t pattern = 0;  // fill pattern; 1 is a solid fill
  uint8_t border = 0;   // border style on all four sides; 1 is thin
  HAlign align = HAlign::general;
  VAlign valign = VAlign::general;
  bool text_wrap = false;
  std::string num_format{};

  bool operator==(const CellStyle&) const = default;
};

struct CellStyleHash {
  size_t operator()(const CellStyle& style) const noexcept;
};

// A format of one workbook; the default value means "no format".
class Format {
 public:
  Format() = default;
  explicit operator bool() const { return index_ != 0; }
  bool operator==(const Format&) const = default;

 private:
  friend class Workbook;
  friend class Worksheet;
  explicit Format(uint32_t index) : index_(index) {}
  uint32_t index_ = 0;  // the cell format's index in the styles part; 0: none
};

// A value for a cell: absent (the cell stays blank), text, integer or real.
// Optionals convert, so a record's absent field writes nothing.
class CellValue {
 public:
  enum class Kind : uint8_t { absent, text, integer, real };

  CellValue() = default;
  CellValue(std::nullopt_t) {}
  CellValue(std::string_view text) : kind_(Kind::text), text_(text) {}
  CellValue(const char* text) : CellValue(std::string_view(text)) {}
  CellValue(const std::string& text) : CellValue(std::string_view(text)) {}
  // Characters are not numbers: a char must be written as text.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  CellValue(T value) {
    if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(long long)) {
      if (value > static_cast<unsigned long long>(INT64_MAX)) {
        kind_ = Kind::real;
        real_ = static_cast<double>(value);
        return;
      }
    }
    kind_ = Kind::integer;
    integer_ = static_cast<long long>(value);
  }
  CellValue(double value) : kind_(Kind::real), real_(value) {}
  CellValue(float value) : CellValue(static_cast<double>(value)) {}
  template <class T>
  CellValue(const std::optional<T>& value) {
    if (value) *this = CellValue(*value);
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  long long integer() const { return integer_; }
  double real() const { return real_; }

 private:
  Kind kind_ = Kind::absent;
  std::string_view text_;  // refers to the caller's text for the length of the write
  long long integer_ = 0;
  double real_ = 0;
};

struct RowOptions {
  uint8_t level = 0;  // outline level 0 to 7
  bool hidden = false;
  bool collapsed = false;
};

// A block of cells of a named sheet, for chart series.
struct CellRange {
  std::string sheet{};
  Row first_row = 0;
  Col first_col = 0;
  Row last_row = 0;
  Col last_col = 0;
};

// scatter: markers only; scatter_lines: points joined by straight lines, with
// markers (an x axis of values, so points stand at their distance in x).
enum class ChartType : uint8_t { column, bar, line, pie, scatter, area, scatter_lines };
enum class Axis : uint8_t { x, y, y2 };
enum class LegendPosition : uint8_t { none, right, left, top, bottom };
enum class LabelPosition : uint8_t { next_to, high, low, none };

struct ChartFont {
  std::string name{};  // empty keeps the default
  double size = 0;   // 0 keeps the default
  bool bold = false;
  bool italic = false;
  std::optional<uint32_t> color{};  // 0xRRGGBB
};

struct SeriesRange {
  std::optional<CellRange> categories{};
  CellRange values{};
  std::string name{};
  bool secondary_axis = false;  // plot against the value axis on the right
};

class Workbook;
struct ChartDesign;
struct SheetState;
struct PackageState;

// A chart of a workbook, owned by it. Each chart is inserted into one sheet
// once, and its part is written then: it takes no settings afterwards.
class Chart {
 public:
  ~Chart();
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  Chart& add_series(const SeriesRange& series);
  Chart& set_title(std::string_view title, const ChartFont& font = {});
  Chart& set_legend(LegendPosition position);
  // The y2 axis exists once a series is put on it; its name is kept until then.
  Chart& set_axis_name(Axis axis, std::string_view name, const ChartFont& font = {});
  Chart& set_axis_num_font(Axis axis, const ChartFont& font);
  Chart& set_axis_label_position(Axis axis, LabelPosition position);
  // The number format of the axis's labels ("hh:mm:ss" for Excel times), not
  // linked to the source cells' format.
  Chart& set_axis_num_format(Axis axis, std::string_view format);

  size_t series_count() const { return series_count_; }

 private:
  friend class Workbook;
  friend class Worksheet;
  Chart(Workbook& workbook, ChartType type);
  ChartDesign& live(std::string_view operation) const;

  Workbook& workbook_;
  std::unique_ptr<ChartDesign> design_;
  size_t series_count_ = 0;
  bool inserted_ = false;
};

class Worksheet {
 public:
  ~Worksheet();
  Worksheet(const Worksheet&) = delete;
  Worksheet& operator=(const Worksheet&) = delete;

  const std::string& name() const { return name_; }
  bool streamed() const { return streamed_; }

  // Text that reads wholly as a decimal number is stored as a number when the
  // workbook's text-to-number option is on. An empty text without format writes
  // nothing, with a format a formatted blank; an absent value leaves the cell.
  void write(Row row, Col col, const CellValue& value, Format format = {});
  // One cell per value, from (row, col) rightwards, under the same rules.
  void write_row(Row row, Col col, std::span<const CellValue> values, Format format = {});
  void write_row(Row row, Col col, std::initializer_list<CellValue> values, Format format = {});
  void write_blank(Row row, Col col, Format format);
  void write_formula(Row row, Col col, std::string_view formula, Format format = {});
  // A link with its display text (always a text cell). Without a format the
  // workbook's standard hyperlink style is used. `url` may be "internal:..." too.
  void write_url(Row row, Col col, std::string_view url, std::string_view text, Format format = {});
  // A link to cell A1 of another sheet of this workbook.
  void write_sheet_link(Row row, Col col, std::string_view sheet, std::string_view text,
                        Format format = {});
  void merge_range(Row first_row, Col first_col, Row last_row, Col last_col, std::string_view text,
                   Format format = {});

  void set_column_width(Col first, Col last, double width);
  void set_column_width(Col col, double width) { set_column_width(col, col, width); }
  void set_row(Row row, const RowOptions& options);
  void hide_gridlines();  // on screen and in print
  void set_tab_color(uint32_t rgb);
  void freeze_panes(Row row, Col col);
  // Printing: landscape pages; the sheet scaled to `width` pages across and
  // `height` pages down (0: as many as it takes); rows `first` to `last`
  // printed at the top of every page.
  void set_landscape();
  void fit_to_pages(uint16_t width, uint16_t height);
  void repeat_rows(Row first, Row last);
  void hide();
  // Cells of the range equal to the text constant get `format` (the text is
  // quoted for the comparison).
  void conditional_format_equal_text(Row first_row, Col first_col, Row last_row, Col last_col,
                                     std::string_view text, Format format);

  // No more cells or row options will come. A streamed sheet sends its last
  // rows to the package, which would otherwise wait for close(). Cell writes
  // and row options throw afterwards; charts, text boxes, column widths,
  // conditional formats and formats may still come.
  void end_rows();

  // Writes the chart's part.
  void insert_chart(Row row, Col col, Chart& chart, double x_scale = 1, double y_scale = 1);
  // Added to the package when the workbook closes.
  void insert_text_box(Row row, Col col, std::string_view text, const TextBoxOptions& options = {});

  // Longest text or number written in `col` at or below `from`, as the width rule
  // counts it (link cells by their display text); absent when no cell counts.
  std::optional<size_t> column_width(Col col, Row from = 0) const;
  // Sets the column to that width; leaves the default when no cell counts.
  void set_column_autowidth(Col col, Row from = 0);

 private:
  friend class Workbook;
  Worksheet(Workbook& workbook, size_t index, std::string name, bool streamed);

  struct CellLength {
    Row row;
    uint32_t length;
  };
  void remember_length(Row row, Col col, size_t length);
  static void remember_streamed_length(std::vector<CellLength>& cells, Row row, size_t length);
  void forget_length(Row row, Col col) { remember_length(row, col, 0); }
  void write_text(Row row, Col col, std::string_view text, Format format);
  void write_integer(Row row, Col col, long long value, Format format);
  void write_real(Row row, Col col, double value, Format format);
  // Throws when the workbook is closed or the sheet's rows were ended.
  void rows_open(std::string_view operation) const;
  // The cell to write at (row, col): on a streamed sheet, a lower row sends
  // the current one to the package; a higher one throws.
  struct CellSlot cell(Row row, Col col, std::string_view operation);
  struct RowData& row_data(Row row, std::string_view operation);
  void send_rows(bool all);
  void finish();

  Workbook& workbook_;
  std::unique_ptr<SheetState> state_;
  std::string name_;
  bool streamed_;
  bool rows_ended_ = false;
  // Per column, the cells that count for the width rule, sorted by row (on a
  // streamed sheet only those no later cell hides).
  std::vector<std::vector<CellLength>> lengths_;
  std::string text_buffer_;
};

// Why a workbook may not be written at `target`: its directory cannot be
// written to, the target is a directory, or an earlier file there is
// write-protected. nullopt when it may.
std::optional<std::string> replace_problem(const std::filesystem::path& target);

// How a sheet keeps its cells. A held sheet keeps them all in memory until the
// workbook closes and takes writes anywhere. A streamed sheet keeps only its
// current row: writing a lower row adds that row to the sheet's part in the
// package, deflated as it grows, so a sheet of a million rows costs no more
// memory than one of ten. Its rows must come top to bottom (a row's cells in
// any order); a write above the current row throws.
enum class SheetRows : uint8_t { held, streamed };

struct WorkbookOptions {
  // Off: a text is a text cell, whatever it looks like ("0.20", "0070", "1e3").
  bool strings_to_numbers = false;
};

class Workbook {
 public:
  // The sibling temporary is created when the first part is written (a
  // streamed sheet's rows, a chart) or at close(); the target's directory is
  // only checked then.
  explicit Workbook(std::filesystem::path target, WorkbookOptions options = {});
  // Without a successful close() no file is left.
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Throws XlsxError when the name is not a valid sheet name or already used
  // (names compare without regard to case); see unique_sheet_name.
  Worksheet& add_worksheet(std::string_view name, SheetRows rows = SheetRows::held);
  Worksheet* find_worksheet(std::string_view name);
  // A valid name close to `wanted` that no sheet of this workbook uses yet.
  std::string unique_sheet_name(std::string_view wanted) const;

  Format format(const CellStyle& style);
  Chart& add_chart(ChartType type);
  void set_window_size(uint32_t width_px, uint32_t height_px);

  // Writes what is left of the package (held sheets, drawings, styles, the
  // workbook part, the central directory) and renames the temporary over the
  // target. On failure the temporary is removed, an earlier file at the
  // target is untouched, and XlsxError is thrown (naming the system's reason,
  // e.g. a full disk). An earlier file that is write-protected
  // (replace_problem) is refused before anything is written; one that is
  // replaced passes its permissions on. Temporaries of this target left by
  // writers that no longer run are removed first.
  // The sheets, formats and charts are gone afterwards either way.
  void close();
  bool closed() const { return closed_; }

  const std::filesystem::path& path() const { return target_; }
  const std::filesystem::path& temporary_path() const { return temporary_; }
  bool strings_to_numbers() const { return options_.strings_to_numbers; }

 private:
  friend class Worksheet;
  friend class Chart;
  PackageState& live(std::string_view operation) const;
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  WorkbookOptions options_;
  bool closed_ = false;
  std::unique_ptr<PackageState> package_;
  // Owned through pointers so that the references handed out stay valid.
  std::vector<std::unique_ptr<Worksheet>> sheets_;
  std::unordered_map<std::string, Worksheet*> sheets_by_folded_name_;
  std::vector<std::unique_ptr<Chart>> charts_;
};

}  // namespace tarnwick::xlsx
