#include "xlsx/xlsx_workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "xlsx/chart_xml.h"
#include "xlsx/deflate_pool.h"
#include "xlsx/drawing_xml.h"
#include "xlsx/package_xml.h"
#include "xlsx/sheet_xml.h"
#include "xlsx/styles_xml.h"
#include "xlsx/temporary_files.h"
#include "xlsx/zip_package.h"

namespace tarnwick::xlsx {
namespace {

// The longest text a cell holds; longer texts are cut, as spreadsheet writers do.
constexpr size_t max_cell_text_length = 32767;
constexpr std::string_view invalid_sheet_name_characters = "[]:*?/\\";

struct NamedColor {
  std::string_view name;
  uint32_t rgb;
};
constexpr std::array<NamedColor, 16> named_colors = {{
    {"black", 0x000000}, {"blue", 0x0000FF}, {"brown", 0x800000}, {"cyan", 0x00FFFF},
    {"gray", 0x808080}, {"green", 0x008000}, {"lime", 0x00FF00}, {"magenta", 0xFF00FF},
    {"navy", 0x000080}, {"orange", 0xFF6600}, {"pink", 0xFF00FF}, {"purple", 0x800080},
    {"red", 0xFF0000}, {"silver", 0xC0C0C0}, {"white", 0xFFFFFF}, {"yellow", 0xFFFF00},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of a UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation_byte(text[i]) && seen++ == count) return text.substr(0, i);
  }
  return text;
}

std::string sanitized_sheet_name(std::string_view wanted) {
  std::string name = repair_utf8(wanted);
  for (char& c : name) {
    if (invalid_sheet_name_characters.find(c) != std::string_view::npos) c = '-';
  }
  if (!name.empty() && name.front() == '\'') name.front() = '-';
  name = std::string(first_characters(name, max_sheet_name_length));
  if (!name.empty() && name.back() == '\'') name.back() = '-';
  return name.empty() ? std::string("Sheet") : name;
}

std::string sheet_name_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (text_length(name) > max_sheet_name_length) {
    return fmt::format("it is longer than {} characters", max_sheet_name_length);
  }
  if (name.find_first_of(invalid_sheet_name_characters) != std::string_view::npos) {
    return "it holds one of []:*?/\\";
  }
  if (name.front() == '\'' || name.back() == '\'') return "it starts or ends with an apostrophe";
  if (repair_utf8(name) != name) return "it is not valid UTF-8";
  return {};
}

// ---- disk space ----

constexpr unsigned long long low_space_bytes = 1ULL << 20;

bool space_is_low(const std::filesystem::path& directory) {
  struct statvfs st {};
  if (::statvfs(directory.c_str(), &st) != 0) return false;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < low_space_bytes;
}

// The cause of a failed write in words: a full disk is named with the
// report's directory, any other error by the system's text.
std::string write_error_text(const std::filesystem::path& target, int failed_errno) {
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  if (failed_errno == ENOSPC || space_is_low(directory)) {
    return fmt::format("No space left on device (in {})", directory.string());
  }
  return std::strerror(failed_errno != 0 ? failed_errno : EIO);
}

void hash_combine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace


// ---- free helpers ----------------------------------------------------------------------

std::optional<uint32_t> parse_color(std::string_view text) {
  if (text.size() == 7 && text.front() == '#') {
    uint32_t rgb = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), rgb, 16);
    if (error == std::errc{} && end == text.data() + text.size()) return rgb;
    return std::nullopt;
  }
  std::string name = folded(text);
  auto found = std::lower_bound(named_colors.begin(), named_colors.end(), name,
                                [](const NamedColor& c, const std::string& n) { return c.name < n; });
  if (found != named_colors.end() && found->name == name) return found->rgb;
  return std::nullopt;
}

std::optional<double> parse_decimal(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t sign_end = i;
  size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  const char* first = text.data() + (text.front() == '+' ? sign_end : 0);
  double value = 0;
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

size_t number_text_length(long long value) {
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  size_t length = value < 0 ? 2 : 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++length;
  }
  return length;
}

size_t number_text_length(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? 3 : (value < 0 ? 4 : 3);
  // The shortest round-trip digits come from the scientific form, e.g. "-6.75e+01".
  std::array<char, 32> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  const size_t sign = text.front() == '-' ? 1 : 0;
  const size_t e_at = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e_at + (text[e_at + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  std::string_view mantissa = text.substr(sign, e_at - sign);
  const size_t significant = mantissa.size() > 1 ? mantissa.size() - 1 : 1;  // digits without '.'
  if (exponent < -4 || exponent >= 16) return text.size();
  if (exponent >= 0) {
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    const size_t fraction_digits =
        significant > integer_digits ? significant - integer_digits : size_t{1};
    return sign + integer_digits + 1 + fraction_digits;
  }
  return sign + 2 + static_cast<size_t>(-exponent - 1) + significant;  // 0.000ddd
}

size_t text_length(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return !is_continuation_byte(c); }));
}

std::string sheet_name(std::string_view prefix, std::string_view mac) {
  std::string name(prefix);
  name += mac;
  std::replace(name.begin(), name.end(), ':', '-');
  return sanitized_sheet_name(name);
}

std::string internal_link(std::string_view sheet) {
  std::string quoted;
  for (char c : sheet) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return fmt::format("internal:'{}'!A1", quoted);
}

size_t CellStyleHash::operator()(const CellStyle& s) const noexcept {
  size_t seed = 0;
  auto color = [](const std::optional<uint32_t>& c) { return c ? size_t{*c} : size_t{1} << 32; };
  hash_combine(seed, (size_t{s.bold} << 0) | (size_t{s.italic} << 1) | (size_t{s.text_wrap} << 2) |
                         (size_t{s.underline} << 8) | (size_t{s.pattern} << 16) |
                         (size_t{s.border} << 24) | (size_t(s.align) << 32) |
                         (size_t(s.valign) << 40));
  hash_combine(seed, std::hash<double>{}(s.font_size));
  hash_combine(seed, std::hash<std::string>{}(s.font_name));
  hash_combine(seed, color(s.font_color));
  hash_combine(seed, color(s.bg_color));
  hash_combine(seed, color(s.fg_color));
  hash_combine(seed, std::hash<std::string>{}(s.num_format));
  return seed;
}

// ---- package state ------------------------------------------------------------------------

namespace {

// Rows of a streamed sheet are sent to the package in pieces of about this size.
constexpr size_t piece_size = 256 << 10;
// Room kept in a streamed sheet's head and tail for what may still come after
// its rows (column widths; conditional formats, print settings, a drawing),
// beyond what is known when the room is kept. The prepared code that small
// pieces are deflated with packs a client sheet's late column widths into
// about 200 bytes.
constexpr size_t late_head_room = 224, late_tail_room = 224;

// Control characters other than tab and line feed, written as _xHHHH_ as
// spreadsheet writers do.
std::string with_control_escapes(std::string text) {
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n'; })) {
    return text;
  }
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n') {
      out += fmt::format("_x{:04X}_", u);
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoted_sheet_name(std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

}  // namespace


struct SheetState {
  size_t index = 0;
  SheetFrame frame{};
  bool hidden = false;
  std::optional<std::pair<Row, Row>> print_rows{};
  // A held sheet's rows.
  std::map<Row, RowData> rows{};
  // A streamed sheet's current row and the rows not yet sent.
  std::optional<Row> current_row{};
  RowData current{};
  std::string body{};
  std::optional<ZipPackage::PartId> part{};
  ZipPackage::HoleId head_hole = 0, tail_hole = 0;
  bool sealed = false;
  std::vector<ChartAnchor> charts{};
  std::vector<TextBox> boxes{};
};

struct PackageState {
  explicit PackageState(const std::filesystem::path& temporary) : temporary(temporary) {}
  ~PackageState() { discard(); }

  // The package, opened on first use; nullptr when the temporary cannot be created.
  ZipPackage* zip() {
    if (zip_ || open_errno != 0) return zip_.get();
    // Registered first: a signal that comes as soon as the file exists removes it.
    removed_on_signals = std::make_unique<RemovedOnSignals>(temporary);
    // Read too: a part whose hole turns out too small is copied to the end.
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      open_errno = errno;
      removed_on_signals.reset();
      return nullptr;
    }
    created = true;
    pool = std::make_unique<DeflatePool>();
    zip_ = std::make_unique<ZipPackage>(fd, *pool);
    return zip_.get();
  }

  void discard() {
    zip_.reset();
    pool.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (created) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      created = false;
    }
    removed_on_signals.reset();
  }

  std::filesystem::path temporary;
  int fd = -1;
  int open_errno = 0;
  bool created = false;  // the temporary exists and is ours to remove
  std::unique_ptr<RemovedOnSignals> removed_on_signals;
  std::unique_ptr<DeflatePool> pool;
  std::unique_ptr<ZipPackage> zip_;
  StyleTable styles;
  std::optional<std::pair<uint32_t, uint32_t>> window;
  size_t charts = 0;
};

namespace {

class SheetPixels : public ColumnPixels {
 public:
  explicit SheetPixels(const SheetState& sheet) : sheet_(sheet) {}
  uint32_t column(Col col) const override {
    const auto& widths = sheet_.frame.widths;
    auto at = widths.upper_bound(col);
    if (at == widths.begin()) return 64;
    --at;
    if (col > at->second.last) return 64;
    const double width = at->second.width;
    return width < 1 ? static_cast<uint32_t>(width * 12 + 0.5) : static_cast<uint32_t>(width * 7 + 0.5) + 5;
  }
  uint32_t row(Row row) const override {
    auto found = sheet_.rows.find(row);
    if (found != sheet_.rows.end() && found->second.options && found->second.options->hidden) return 0;
    return 20;
  }

 private:
  const SheetState& sheet_;
};

void note_cell(SheetFrame& f, Row row, Col col) {
  f.first_row = f.first_row ? std::min(*f.first_row, row) : row;
  f.last_row = f.last_row ? std::max(*f.last_row, row) : row;
  f.first_col = f.first_col ? std::min(*f.first_col, col) : col;
  f.last_col = f.last_col ? std::max(*f.last_col, col) : col;
}

}  // namespace

// ---- Chart -----------------------------------------------------------------------------

Chart::Chart(Workbook& workbook, ChartType type) : workbook_(workbook), design_(std::make_unique<ChartDesign>()) {
  design_->type = type;
}

Chart::~Chart() = default;

ChartDesign& Chart::live(std::string_view operation) const {
  workbook_.live(operation);
  if (inserted_) throw XlsxError(fmt::format("xlsx: {} after the chart was inserted", operation));
  return *design_;
}

Chart& Chart::add_series(const SeriesRange& series) {
  ChartDesign& design = live("adding a chart series");
  if (series.secondary_axis && design.type == ChartType::pie) {
    throw XlsxError("xlsx: only line, column, bar, area and scatter charts take a secondary axis");
  }
  design.series.push_back(series);
  ++series_count_;
  return *this;
}

Chart& Chart::set_title(std::string_view title, const ChartFont& font) {
  ChartDesign& design = live("setting a chart title");
  design.title = std::string(title);
  design.title_font = font;
  return *this;
}

Chart& Chart::set_legend(LegendPosition position) {
  live("setting a chart legend").legend = position;
  return *this;
}

Chart& Chart::set_axis_name(Axis axis, std::string_view name, const ChartFont& font) {
  ChartDesign& design = live("naming a chart axis");
  if (axis == Axis::y2) {
    // The secondary axis takes the y axis's fonts.
    design.y2_name = name;
    return *this;
  }
  AxisDesign& target = axis == Axis::x ? design.x : design.y;
  target.name = name;
  target.name_font = font;
  return *this;
}

Chart& Chart::set_axis_num_font(Axis axis, const ChartFont& font) {
  ChartDesign& design = live("setting an axis font");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's number font");
  (axis == Axis::x ? design.x : design.y).num_font = font;
  return *this;
}

Chart& Chart::set_axis_label_position(Axis axis, LabelPosition position) {
  ChartDesign& design = live("setting an axis label position");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's label position");
  (axis == Axis::x ? design.x : design.y).label_position = position;
  return *this;
}

Chart& Chart::set_axis_num_format(Axis axis, std::string_view format) {
  ChartDesign& design = live("setting an axis number format");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's number format");
  (axis == Axis::x ? design.x : design.y).num_format = format;
  return *this;
}

// ---- Worksheet -------------------------------------------------------------------------

Worksheet::Worksheet(Workbook& workbook, size_t index, std::string name, bool streamed)
    : workbook_(workbook), state_(std::make_unique<SheetState>()), name_(std::move(name)), streamed_(streamed) {
  state_->index = index;
  state_->frame.selected = index == 0;
}

Worksheet::~Worksheet() = default;

void Worksheet::rows_open(std::string_view operation) const {
  workbook_.live(operation);
  if (rows_ended_) {
    throw XlsxError(fmt::format("xlsx: {} on sheet '{}' after its rows were ended", operation, name_));
  }
}

RowData& Worksheet::row_data(Row row, std::string_view operation) {
  SheetState& s = *state_;
  if (!streamed_) return s.rows[row];
  if (s.current_row && row < *s.current_row) {
    throw XlsxError(fmt::format("xlsx: {} at {} of sheet '{}' failed: its rows are streamed and row {} is reached",
                                operation, cell_name(row, 0), name_, *s.current_row + 1));
  }
  if (s.current_row != row) {
    send_rows(false);
    s.current_row = row;
  }
  return s.current;
}

CellSlot Worksheet::cell(Row row, Col col, std::string_view operation) {
  SheetState& s = *state_;
  if (streamed_ && s.current_row && row < *s.current_row) {
    throw XlsxError(fmt::format("xlsx: {} at {} of sheet '{}' failed: its rows are streamed and row {} is reached",
                                operation, cell_name(row, col), name_, *s.current_row + 1));
  }
  note_cell(s.frame, row, col);
  RowData& data = row_data(row, operation);
  return {data, data.at(col)};
}

// Adds the current row (and, with `all`, every pending row) to the sheet's
// part; the first rows open the part, with room for its head.
void Worksheet::send_rows(bool all) {
  SheetState& s = *state_;
  if (s.current_row && !s.current.empty()) append_row(s.body, *s.current_row, s.current);
  s.current.clear();  // its storage serves the next row
  if (s.body.size() < piece_size && !(all && !s.body.empty())) return;
  ZipPackage* zip = workbook_.package_->zip();
  if (zip == nullptr) {
    s.body.clear();  // close() reports why nothing could be written
    return;
  }
  if (!s.part) {
    s.part = zip->open(fmt::format("xl/worksheets/sheet{}.xml", s.index + 1));
    // Room for the head as it may be at close: the widest range, an outline.
    SheetFrame widest = s.frame;
    widest.first_row = 0;
    widest.first_col = 0;
    widest.last_row = 1048575;
    widest.last_col = 16383;
    widest.outline_level = 7;
    widest.tab_color = 0xFFFFFF;
    s.head_hole = zip->reserve(*s.part, deflate_piece(sheet_head(widest)).bytes.size() + late_head_room);
  }
  zip->append(*s.part, std::move(s.body));
  s.body.clear();
}

void Worksheet::end_rows() {
  rows_open("ending the rows");
  rows_ended_ = true;
  if (!streamed_) return;
  SheetState& s = *state_;
  send_rows(true);
  s.current_row.reset();
  if (!s.part) return;  // no rows: the sheet is written whole at close
  ZipPackage* zip = workbook_.package_->zip();
  if (zip == nullptr) return;
  SheetFrame likely = s.frame;
  likely.has_drawing = true;
  s.tail_hole = zip->reserve(*s.part, deflate_piece(sheet_tail(likely)).bytes.size() + late_tail_room);
  zip->seal(*s.part);
  s.sealed = true;
}

void Worksheet::remember_length(Row row, Col col, size_t length) {
  if (col >= lengths_.size()) {
    if (length == 0) return;
    lengths_.resize(col + size_t{1});
  }
  auto& cells = lengths_[col];
  if (streamed_) return remember_streamed_length(cells, row, length);
  // Rows mostly come in order: append, else replace or insert in place.
  if (cells.empty() || cells.back().row < row) {
    if (length > 0) cells.push_back({row, static_cast<uint32_t>(length)});
    return;
  }
  auto at = std::lower_bound(cells.begin(), cells.end(), row,
                             [](const CellLength& c, Row r) { return c.row < r; });
  if (at != cells.end() && at->row == row) {
    if (length > 0) {
      at->length = static_cast<uint32_t>(length);
    } else {
      cells.erase(at);
    }
  } else if (length > 0) {
    cells.insert(at, {row, static_cast<uint32_t>(length)});
  }
}

// The rows of a streamed sheet come in order, and a width is asked for the
// longest cell at or below a row: a cell hides every earlier one of its column
// that is no longer than it. Only a run of falling lengths is kept, a few
// entries per column however many rows the sheet has. A cell written again
// keeps the longer of its two texts.
void Worksheet::remember_streamed_length(std::vector<CellLength>& cells, Row row, size_t length) {
  if (!cells.empty() && cells.back().row == row) {
    if (length <= cells.back().length) return;
    cells.pop_back();
  }
  if (length == 0) return;
  while (!cells.empty() && cells.back().length <= length) cells.pop_back();
  cells.push_back({row, static_cast<uint32_t>(length)});
}

void Worksheet::write(Row row, Col col, const CellValue& value, Format format) {
  switch (value.kind()) {
    case CellValue::Kind::absent: return;
    case CellValue::Kind::text: return write_text(row, col, value.text(), format);
    case CellValue::Kind::integer: return write_integer(row, col, value.integer(), format);
    case CellValue::Kind::real: return write_real(row, col, value.real(), format);
  }
}

void Worksheet::write_text(Row row, Col col, std::string_view text, Format format) {
  rows_open("writing text");
  if (text.empty()) {
    if (format) write_blank(row, col, format);
    return;
  }
  if (workbook_.strings_to_numbers()) {
    if (auto number = parse_decimal(text)) return write_real(row, col, *number, format);
  }
  auto [data, c] = cell(row, col, "writing text");
  c.type = Cell::Type::text;
  c.format = format.index_;
  if (text.size() <= max_cell_text_length && is_plain_text(text)) {
    data.set_text(c, text, true);
    remember_length(row, col, text.size());
    return;
  }
  std::string stored = repair_utf8(first_characters(text, max_cell_text_length));
  remember_length(row, col, text_length(stored));
  stored = with_control_escapes(std::move(stored));
  data.set_text(c, stored, is_plain_text(stored));
}

void Worksheet::write_integer(Row row, Col col, long long value, Format format) {
  rows_open("writing a number");
  Cell& c = cell(row, col, "writing a number").cell;
  c.type = Cell::Type::number;
  c.format = format.index_;
  c.number = static_cast<double>(value);
  remember_length(row, col, number_text_length(value));
}

void Worksheet::write_real(Row row, Col col, double value, Format format) {
  rows_open("writing a number");
  if (!std::isfinite(value)) {
    throw XlsxError(fmt::format("xlsx: cannot store {} at {} of sheet '{}': not a finite number",
                                value, cell_name(row, col), name_));
  }
  Cell& c = cell(row, col, "writing a number").cell;
  c.type = Cell::Type::number;
  c.format = format.index_;
  c.number = value;
  remember_length(row, col, number_text_length(value));
}

void Worksheet::write_row(Row row, Col col, std::span<const CellValue> values, Format format) {
  for (const CellValue& value : values) write(row, col++, value, format);
}

void Worksheet::write_row(Row row, Col col, std::initializer_list<CellValue> values, Format format) {
  write_row(row, col, std::span<const CellValue>(values.begin(), values.size()), format);
}

void Worksheet::write_blank(Row row, Col col, Format format) {
  rows_open("writing a blank");
  if (!format) return;  // a blank without a format is no cell
  Cell& c = cell(row, col, "writing a blank").cell;
  c.type = Cell::Type::blank;
  c.format = format.index_;
  forget_length(row, col);
}

void Worksheet::write_formula(Row row, Col col, std::string_view formula, Format format) {
  rows_open("writing a formula");
  auto [data, c] = cell(row, col, "writing a formula");
  if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  c.type = Cell::Type::formula;
  c.format = format.index_;
  const std::string safe = xml_safe_text(formula);
  data.set_text(c, safe, is_plain_text(safe));
  forget_length(row, col);
}

void Worksheet::write_url(Row row, Col col, std::string_view url, std::string_view text, Format format) {
  rows_open("writing a link");
  std::string display = repair_utf8(first_characters(text, max_cell_text_length));
  std::string target = repair_utf8(first_characters(url, max_cell_text_length));
  const bool internal = target.starts_with("internal:");
  if (display.empty()) {
    // The reader shows the target itself, without its scheme prefix.
    display = target;
    for (std::string_view prefix : {"internal:", "external:"}) {
      if (display.starts_with(prefix)) display.erase(0, prefix.size());
    }
  }
  if (!format) format = Format(workbook_.package_->styles.hyperlink_format());
  auto [data, c] = cell(row, col, "writing a link");
  c.type = Cell::Type::text;
  c.format = format.index_;
  const std::string shown = with_control_escapes(display);
  data.set_text(c, shown, is_plain_text(shown));
  auto& links = state_->frame.links;
  std::erase_if(links, [&](const Hyperlink& l) { return l.row == row && l.col == col; });
  if (internal) {
    links.push_back({row, col, xml_safe_text(target.substr(9)), xml_safe_text(display), false});
  } else {
    if (target.starts_with("external:")) target.erase(0, 9);
    links.push_back({row, col, xml_safe_text(target), {}, true});
  }
  remember_length(row, col, text_length(display));
}

void Worksheet::write_sheet_link(Row row, Col col, std::string_view sheet, std::string_view text, Format format) {
  write_url(row, col, internal_link(sheet), text, format);
}

void Worksheet::merge_range(Row first_row, Col first_col, Row last_row, Col last_col, std::string_view text,
                            Format format) {
  rows_open("merging cells");
  if (first_row > last_row || first_col > last_col || (first_row == last_row && first_col == last_col)) {
    throw XlsxError(fmt::format("xlsx: merging cells at {} of sheet '{}' failed: not a range of several cells",
                                cell_name(first_row, first_col), name_));
  }
  // The first cell takes the value, under the same text-to-number rule as
  // write(); the others are formatted blanks.
  for (Row r = first_row; r <= last_row; ++r) {
    for (Col c = first_col; c <= last_col; ++c) {
      if (r == first_row && c == first_col) {
        forget_length(r, c);
        if (text.empty()) {
          write_blank(r, c, format);
        } else {
          write(r, c, text, format);
        }
      } else {
        write_blank(r, c, format);
      }
    }
  }
  state_->frame.merged.push_back({first_row, last_row, first_col, last_col});
}

void Worksheet::set_column_width(Col first, Col last, double width) {
  workbook_.live("setting a column width");
  auto& widths = state_->frame.widths;
  widths.insert_or_assign(first, ColumnWidth{last, width});
}

void Worksheet::set_row(Row row, const RowOptions& options) {
  rows_open("setting row options");
  RowData& data = row_data(row, "setting row options");
  data.options = options;
  SheetFrame& f = state_->frame;
  f.outline_level = std::max(f.outline_level, options.level);
  f.first_row = f.first_row ? std::min(*f.first_row, row) : row;
  f.last_row = f.last_row ? std::max(*f.last_row, row) : row;
}

void Worksheet::hide_gridlines() {
  workbook_.live("hiding gridlines");
  state_->frame.gridlines_hidden = true;
}

void Worksheet::set_tab_color(uint32_t rgb) {
  workbook_.live("setting the tab colour");
  state_->frame.tab_color = rgb & 0xFFFFFFu;
}

void Worksheet::freeze_panes(Row row, Col col) {
  workbook_.live("freezing panes");
  state_->frame.freeze = std::pair{row, col};
}

void Worksheet::set_landscape() {
  workbook_.live("setting landscape pages");
  state_->frame.print.landscape = true;
}

void Worksheet::fit_to_pages(uint16_t width, uint16_t height) {
  workbook_.live("fitting to pages");
  state_->frame.print.fit_to_pages = std::pair{width, height};
}

void Worksheet::repeat_rows(Row first, Row last) {
  workbook_.live("repeating rows");
  state_->print_rows = std::pair{first, last};
}

void Worksheet::hide() {
  workbook_.live("hiding a sheet");
  state_->hidden = true;
  state_->frame.selected = false;
}

void Worksheet::conditional_format_equal_text(Row first_row, Col first_col, Row last_row, Col last_col,
                                              std::string_view text, Format format) {
  PackageState& package = workbook_.live("adding a conditional format");
  std::string quoted = "\"";
  for (char c : xml_safe_text(text)) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  quoted += '"';
  state_->frame.rules.push_back(
      {first_row, last_row, first_col, last_col, std::move(quoted), package.styles.differential_format(format.index_)});
}

void Worksheet::insert_chart(Row row, Col col, Chart& chart, double x_scale, double y_scale) {
  PackageState& package = workbook_.live("inserting a chart");
  if (chart.inserted_) {
    throw XlsxError(fmt::format("xlsx: a chart can be inserted once only ({} of sheet '{}')", cell_name(row, col),
                                name_));
  }
  if (chart.design_->series.empty()) {
    throw XlsxError(fmt::format("xlsx: inserting a chart at {} of sheet '{}' failed: the chart has no series",
                                cell_name(row, col), name_));
  }
  chart.inserted_ = true;
  std::string part = fmt::format("xl/charts/chart{}.xml", ++package.charts);
  if (ZipPackage* zip = package.zip()) zip->add(part, chart_xml(*chart.design_));
  state_->charts.push_back({row, col, x_scale, y_scale, std::move(part)});
  chart.design_.reset(new ChartDesign{.type = chart.design_->type});
}

void Worksheet::insert_text_box(Row row, Col col, std::string_view text, const TextBoxOptions& options) {
  workbook_.live("inserting a text box");
  state_->boxes.push_back({name_, row, col, std::string(text), options});
}

std::optional<size_t> Worksheet::column_width(Col col, Row from) const {
  if (col >= lengths_.size()) return std::nullopt;
  const auto& cells = lengths_[col];
  auto first = std::lower_bound(cells.begin(), cells.end(), from,
                                [](const CellLength& c, Row r) { return c.row < r; });
  if (first == cells.end()) return std::nullopt;
  return std::max_element(first, cells.end(), [](const CellLength& a, const CellLength& b) {
           return a.length < b.length;
         })->length;
}

void Worksheet::set_column_autowidth(Col col, Row from) {
  if (auto width = column_width(col, from)) set_column_width(col, static_cast<double>(*width));
}

// Writes what is left of the sheet: a held sheet whole, the head and tail of a
// streamed one whose rows went out already.
void Worksheet::finish() {
  SheetState& s = *state_;
  ZipPackage& zip = *workbook_.package_->zip();
  std::stable_sort(s.frame.links.begin(), s.frame.links.end(),
                   [](const Hyperlink& a, const Hyperlink& b) { return std::pair(a.row, a.col) < std::pair(b.row, b.col); });
  s.frame.has_drawing = !s.charts.empty() || !s.boxes.empty();
  if (streamed_ && !s.sealed) {
    rows_ended_ = false;
    end_rows();
  }
  if (s.part) {
    zip.fill(s.head_hole, sheet_head(s.frame));
    zip.fill(s.tail_hole, sheet_tail(s.frame));
    return;
  }
  const auto part = zip.open(fmt::format("xl/worksheets/sheet{}.xml", s.index + 1));
  zip.append(part, sheet_head(s.frame));
  std::string body;
  for (auto it = s.rows.begin(); it != s.rows.end(); it = s.rows.erase(it)) {
    append_row(body, it->first, it->second);
    if (body.size() >= piece_size) {
      zip.append(part, std::move(body));
      body.clear();
    }
  }
  body += sheet_tail(s.frame);
  zip.append(part, std::move(body));
  zip.seal(part);
}

// ---- Workbook --------------------------------------------------------------------------

Workbook::Workbook(std::filesystem::path target, WorkbookOptions options)
    : target_(std::move(target)),
      temporary_(temporary_sibling(target_)),
      options_(options),
      package_(std::make_unique<PackageState>(temporary_)) {}

Workbook::~Workbook() { discard(); }

// The sheets and charts stay (their calls throw from now on), without their
// contents.
void Workbook::discard() {
  closed_ = true;
  for (auto& sheet : sheets_) *sheet->state_ = SheetState{};
  for (auto& chart : charts_) *chart->design_ = ChartDesign{};
  package_.reset();
}

PackageState& Workbook::live(std::string_view operation) const {
  if (closed_ || !package_) {
    throw XlsxError(fmt::format("xlsx: {} after the workbook {} was closed", operation, target_.string()));
  }
  return *package_;
}

Worksheet& Workbook::add_worksheet(std::string_view name, SheetRows rows) {
  live("adding a sheet");
  std::string problem = sheet_name_problem(name);
  if (problem.empty() && sheets_by_folded_name_.contains(folded(name))) problem = "it is already used";
  if (!problem.empty()) {
    throw XlsxError(fmt::format("xlsx: cannot name a sheet '{}': {}", name, problem));
  }
  auto& sheet = sheets_.emplace_back(
      new Worksheet(*this, sheets_.size(), std::string(name), rows == SheetRows::streamed));
  sheets_by_folded_name_.emplace(folded(sheet->name()), sheet.get());
  return *sheet;
}

Worksheet* Workbook::find_worksheet(std::string_view name) {
  auto found = sheets_by_folded_name_.find(folded(name));
  return found == sheets_by_folded_name_.end() ? nullptr : found->second;
}

std::string Workbook::unique_sheet_name(std::string_view wanted) const {
  std::string name = sanitized_sheet_name(wanted);
  for (unsigned n = 2; sheets_by_folded_name_.contains(folded(name)); ++n) {
    std::string suffix = fmt::format("~{}", n);
    std::string base = sanitized_sheet_name(wanted);
    name = std::string(first_characters(base, max_sheet_name_length - suffix.size())) + suffix;
  }
  return name;
}

Format Workbook::format(const CellStyle& style) {
  return Format(live("adding a format").styles.cell_format(style));
}

Chart& Workbook::add_chart(ChartType type) {
  live("adding a chart");
  return *charts_.emplace_back(new Chart(*this, type));
}

void Workbook::set_window_size(uint32_t width_px, uint32_t height_px) {
  live("setting the window size").window = std::pair{width_px, height_px};
}

void Workbook::close() {
  PackageState& package = live("closing");
  // The temporary's name is this writer's own: whatever stands there goes.
  auto fail = [&](const std::string& message, int code = 0) {
    discard();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    throw XlsxError(message, code);
  };
  if (auto problem = replace_problem(target_)) fail("xlsx: " + *problem);
  remove_stale_temporaries(target_);
  ZipPackage* zip = package.zip();
  if (zip == nullptr) {
    fail(fmt::format("xlsx: cannot write the workbook {}: {}", target_.string(),
                     write_error_text(target_, package.open_errno)),
         package.open_errno);
  }
  try {
    PackageListing listing;
    listing.window = package.window;
    listing.charts = package.charts;
    // Drawings of sheets with charts first, then of sheets with text boxes only.
    std::vector<size_t> drawing_of(sheets_.size(), 0);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < sheets_.size(); ++i) {
        const SheetState& s = *sheets_[i]->state_;
        const bool charts = !s.charts.empty();
        if ((pass == 0 && charts) || (pass == 1 && !charts && !s.boxes.empty())) drawing_of[i] = ++listing.drawings;
      }
    }
    for (size_t i = 0; i < sheets_.size(); ++i) {
      Worksheet& sheet = *sheets_[i];
      SheetState& s = *sheet.state_;
      sheet.finish();
      std::string print_titles;
      if (s.print_rows) {
        print_titles = fmt::format("{}!${}:${}", quoted_sheet_name(sheet.name_), s.print_rows->first + 1,
                                   s.print_rows->second + 1);
      }
      listing.sheets.push_back({sheet.name_, s.hidden, std::move(print_titles)});
      const std::string drawing = drawing_of[i] ? fmt::format("drawings/drawing{}.xml", drawing_of[i]) : "";
      std::string relationships = sheet_relationships(s.frame, "../" + drawing);
      if (!relationships.empty()) {
        zip->add(fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", i + 1), std::move(relationships));
      }
      if (!drawing.empty()) {
        zip->add("xl/" + drawing, drawing_xml(s.charts, s.boxes, SheetPixels(s)));
        if (!s.charts.empty()) {
          zip->add(fmt::format("xl/drawings/_rels/drawing{}.xml.rels", drawing_of[i]),
                   drawing_relationships(s.charts));
        }
      }
      // The sheet's memory goes as soon as it is written.
      s.rows.clear();
      s.charts.clear();
      s.boxes.clear();
    }
    zip->add("xl/theme/theme1.xml", std::string(office_theme_xml));
    zip->add("xl/styles.xml", package.styles.xml());
    zip->add("xl/workbook.xml", workbook_xml(listing));
    zip->add("xl/_rels/workbook.xml.rels", workbook_relationships_xml(listing));
    zip->add("docProps/app.xml", app_xml(listing));
    zip->add("docProps/core.xml", core_xml());
    zip->add("_rels/.rels", root_relationships_xml());
    zip->add("[Content_Types].xml", content_types_xml(listing));
    zip->close();
    if (::close(std::exchange(package.fd, -1)) != 0) throw XlsxError(std::strerror(errno), errno);
  } catch (const XlsxError& error) {
    const int code = error.code() != 0 ? error.code() : zip->write_error();
    const std::string reason = code != 0 ? write_error_text(target_, code) : std::string(error.what());
    fail(fmt::format("xlsx: cannot write the workbook {}: {}", target_.string(), reason), code);
  } catch (const std::exception& error) {
    fail(fmt::format("xlsx: cannot write the workbook {}: {}", target_.string(), error.what()));
  }
  // A report replaced keeps the permissions its owner gave it.
  struct stat earlier {};
  if (::stat(target_.c_str(), &earlier) == 0) ::chmod(temporary_.c_str(), earlier.st_mode & 07777);
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) {
    fail(fmt::format("xlsx: cannot move the finished workbook to {}: {}", target_.string(), error.message()));
  }
  package.created = false;
  discard();
}

std::optional<std::string> replace_problem(const std::filesystem::path& target) {
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    return fmt::format("cannot write {}: {} (in {})", target.string(), std::strerror(errno), directory.string());
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fmt::format("cannot check the earlier file {}: {}", target.string(), std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return fmt::format("{} is a directory", target.string());
  // Root may write anything; a file that nobody may write was protected on purpose.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0) {
    return fmt::format("the earlier report {} is write-protected and is not replaced (remove it, or make it "
                       "writable, for a new one)",
                       target.string());
  }
  return std::nullopt;
}

}  // namespace tarnwick::xlsx
