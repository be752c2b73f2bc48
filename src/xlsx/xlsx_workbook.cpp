#include "xlsx/xlsx_workbook.h"

#include "xlsx/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>

#include <fmt/format.h>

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

// libxlsxwriter reads colour 0 as "unset"; black has its own value.
lxw_color_t lxw_color(uint32_t rgb) {
  rgb &= 0xFFFFFFu;
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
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

std::string cell_name(Row row, Col col) {
  std::string letters;
  for (unsigned c = col + 1u; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return fmt::format("{}{}", letters, row + 1);
}

lxw_chart_font to_lxw(const ChartFont& font, std::string& name_storage) {
  lxw_chart_font out{};
  name_storage = font.name;
  out.name = font.name.empty() ? nullptr : name_storage.data();
  out.size = font.size;
  out.bold = font.bold;
  out.italic = font.italic;
  out.color = font.color ? lxw_color(*font.color) : LXW_COLOR_UNSET;
  return out;
}

bool is_default(const ChartFont& font) {
  return font.name.empty() && font.size == 0 && !font.bold && !font.italic && !font.color;
}

uint8_t lxw_chart_type(ChartType type) {
  switch (type) {
    case ChartType::column: return LXW_CHART_COLUMN;
    case ChartType::bar: return LXW_CHART_BAR;
    case ChartType::line: return LXW_CHART_LINE;
    case ChartType::pie: return LXW_CHART_PIE;
    case ChartType::scatter: return LXW_CHART_SCATTER;
    case ChartType::area: return LXW_CHART_AREA;
    case ChartType::scatter_lines: return LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS;
  }
  return LXW_CHART_COLUMN;
}

uint8_t lxw_align(HAlign align) {
  switch (align) {
    case HAlign::general: return LXW_ALIGN_NONE;
    case HAlign::left: return LXW_ALIGN_LEFT;
    case HAlign::center: return LXW_ALIGN_CENTER;
    case HAlign::right: return LXW_ALIGN_RIGHT;
    case HAlign::fill: return LXW_ALIGN_FILL;
    case HAlign::justify: return LXW_ALIGN_JUSTIFY;
    case HAlign::center_across: return LXW_ALIGN_CENTER_ACROSS;
    case HAlign::distributed: return LXW_ALIGN_DISTRIBUTED;
  }
  return LXW_ALIGN_NONE;
}

uint8_t lxw_valign(VAlign align) {
  switch (align) {
    case VAlign::general: return LXW_ALIGN_NONE;
    case VAlign::top: return LXW_ALIGN_VERTICAL_TOP;
    case VAlign::bottom: return LXW_ALIGN_VERTICAL_BOTTOM;
    case VAlign::center: return LXW_ALIGN_VERTICAL_CENTER;
    case VAlign::justify: return LXW_ALIGN_VERTICAL_JUSTIFY;
    case VAlign::distributed: return LXW_ALIGN_VERTICAL_DISTRIBUTED;
  }
  return LXW_ALIGN_NONE;
}

void apply(lxw_format* format, const CellStyle& style) {
  if (style.bold) format_set_bold(format);
  if (style.italic) format_set_italic(format);
  if (style.underline != 0) format_set_underline(format, style.underline);
  if (style.font_size > 0) format_set_font_size(format, style.font_size);
  if (!style.font_name.empty()) format_set_font_name(format, style.font_name.c_str());
  if (style.font_color) format_set_font_color(format, lxw_color(*style.font_color));
  if (style.bg_color) format_set_bg_color(format, lxw_color(*style.bg_color));
  if (style.fg_color) format_set_fg_color(format, lxw_color(*style.fg_color));
  if (style.pattern != 0) format_set_pattern(format, style.pattern);
  if (style.border != 0) format_set_border(format, style.border);
  if (style.align != HAlign::general) format_set_align(format, lxw_align(style.align));
  if (style.valign != VAlign::general) format_set_align(format, lxw_valign(style.valign));
  if (style.text_wrap) format_set_text_wrap(format);
  if (!style.num_format.empty()) format_set_num_format(format, style.num_format.c_str());
}

// ---- disk space ----

constexpr unsigned long long low_space_bytes = 1ULL << 20;

bool space_is_low(const std::filesystem::path& directory) {
  struct statvfs st {};
  if (::statvfs(directory.c_str(), &st) != 0) return false;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < low_space_bytes;
}

// Where libxlsxwriter keeps the parts of a workbook while it assembles it.
std::filesystem::path parts_directory() {
  for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "/tmp";
}

// A full disk (or a file-size limit) as the cause of a failed write, in
// words: empty when neither the report's directory nor the temporary
// directory is full and the last failed call did not say so either.
std::string no_space_text(const std::filesystem::path& target, int failed_errno) {
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  if (space_is_low(directory)) return fmt::format("No space left on device (in {})", directory.string());
  const auto parts = parts_directory();
  if (space_is_low(parts)) {
    return fmt::format("No space left on device (in the temporary directory {})", parts.string());
  }
  if (failed_errno == ENOSPC || failed_errno == EDQUOT || failed_errno == EFBIG) return std::strerror(failed_errno);
  return {};
}

void hash_combine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

bool XlsxError::needs_zip64() const { return code_ == LXW_ERROR_ZIP_BAD_ZIP_FILE; }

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

// ---- Chart -----------------------------------------------------------------------------

lxw_chart* Chart::live(std::string_view operation) const {
  workbook_.live(operation);
  return raw_;
}

Chart& Chart::add_series(const SeriesRange& style) {
  if (style.secondary_axis && type_ != ChartType::line && type_ != ChartType::column &&
      type_ != ChartType::bar && type_ != ChartType::area && type_ != ChartType::scatter &&
      type_ != ChartType::scatter_lines) {
    throw XlsxError("xlsx: only line, column, bar, area and scatter charts take a secondary axis");
  }
  lxw_chart_series* series = chart_add_series(live("adding a chart series"), nullptr, nullptr);
  if (series == nullptr) throw XlsxError("xlsx: cannot add a chart series");
  if (style.categories) {
    const CellRange& c = *style.categories;
    chart_series_set_categories(series, c.sheet.c_str(), c.first_row, c.first_col, c.last_row,
                                c.last_col);
  }
  const CellRange& v = style.values;
  chart_series_set_values(series, v.sheet.c_str(), v.first_row, v.first_col, v.last_row, v.last_col);
  if (!style.name.empty()) chart_series_set_name(series, style.name.c_str());
  if (style.secondary_axis) secondary_series_.push_back(series_count_);
  ++series_count_;
  return *this;
}

Chart& Chart::set_title(std::string_view title, const ChartFont& font) {
  chart_title_set_name(live("setting a chart title"), std::string(title).c_str());
  if (!is_default(font)) {
    std::string storage;
    lxw_chart_font f = to_lxw(font, storage);
    chart_title_set_name_font(raw_, &f);
  }
  return *this;
}

Chart& Chart::set_legend(LegendPosition position) {
  static constexpr std::array<uint8_t, 5> positions = {LXW_CHART_LEGEND_NONE, LXW_CHART_LEGEND_RIGHT,
                                                       LXW_CHART_LEGEND_LEFT, LXW_CHART_LEGEND_TOP,
                                                       LXW_CHART_LEGEND_BOTTOM};
  chart_legend_set_position(live("setting a chart legend"), positions[static_cast<size_t>(position)]);
  return *this;
}

namespace {
lxw_chart_axis* primary_axis(lxw_chart* chart, Axis axis) {
  return axis == Axis::x ? chart->x_axis : chart->y_axis;
}
}  // namespace

Chart& Chart::set_axis_name(Axis axis, std::string_view name, const ChartFont& font) {
  live("naming a chart axis");
  if (axis == Axis::y2) {
    // Built after closing from the y axis; it takes that axis's fonts.
    secondary_axis_name_ = name;
    return *this;
  }
  lxw_chart_axis* target = primary_axis(raw_, axis);
  chart_axis_set_name(target, std::string(name).c_str());
  if (!is_default(font)) {
    std::string storage;
    lxw_chart_font f = to_lxw(font, storage);
    chart_axis_set_name_font(target, &f);
  }
  return *this;
}

Chart& Chart::set_axis_num_font(Axis axis, const ChartFont& font) {
  live("setting an axis font");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's number font");
  std::string storage;
  lxw_chart_font f = to_lxw(font, storage);
  chart_axis_set_num_font(primary_axis(raw_, axis), &f);
  return *this;
}

Chart& Chart::set_axis_label_position(Axis axis, LabelPosition position) {
  live("setting an axis label position");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's label position");
  static constexpr std::array<uint8_t, 4> positions = {
      LXW_CHART_AXIS_LABEL_POSITION_NEXT_TO, LXW_CHART_AXIS_LABEL_POSITION_HIGH,
      LXW_CHART_AXIS_LABEL_POSITION_LOW, LXW_CHART_AXIS_LABEL_POSITION_NONE};
  chart_axis_set_label_position(primary_axis(raw_, axis), positions[static_cast<size_t>(position)]);
  return *this;
}

Chart& Chart::set_axis_num_format(Axis axis, std::string_view format) {
  live("setting an axis number format");
  if (axis == Axis::y2) throw XlsxError("xlsx: the secondary axis takes the y axis's number format");
  chart_axis_set_num_format(primary_axis(raw_, axis), std::string(format).c_str());
  return *this;
}

// ---- Worksheet -------------------------------------------------------------------------

Worksheet::Worksheet(Workbook& workbook, lxw_worksheet* raw, std::string name, bool streamed)
    : workbook_(workbook), raw_(raw), name_(std::move(name)), streamed_(streamed) {}

void Worksheet::check(int error, std::string_view operation, Row row, Col col) const {
  if (error != LXW_NO_ERROR) {
    if (streamed_ && error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE && row < raw_->optimize_row->row_num) {
      throw XlsxError(fmt::format("xlsx: {} at {} of sheet '{}' failed: its rows are streamed and row {} is reached",
                                  operation, cell_name(row, col), name_, raw_->optimize_row->row_num + 1),
                      error);
    }
    throw XlsxError(fmt::format("xlsx: {} at {} of sheet '{}' failed: {}", operation,
                                cell_name(row, col), name_,
                                lxw_strerror(static_cast<lxw_error>(error))),
                    error);
  }
}

void Worksheet::rows_open(std::string_view operation) const {
  workbook_.live(operation);
  if (rows_ended_) {
    throw XlsxError(fmt::format("xlsx: {} on sheet '{}' after its rows were ended", operation, name_));
  }
}

void Worksheet::end_rows() {
  rows_open("ending the rows");
  rows_ended_ = true;
  if (!streamed_) return;
  // The pending row goes to the temporary file, which empties the column
  // array; libxlsxwriter skips a released array when it frees the sheet, and
  // has no further use for it once no cell can be written.
  lxw_worksheet_write_single_row(raw_);
  std::free(raw_->array);
  raw_->array = nullptr;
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

const char* Worksheet::cell_text(std::string_view text) {
  text = first_characters(text, max_cell_text_length);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    text_buffer_.assign(text);
  } else {
    text_buffer_ = repair_utf8(text);
  }
  return text_buffer_.c_str();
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
  const char* stored = cell_text(text);
  check(worksheet_write_string(raw_, row, col, stored, format.raw_), "writing text", row, col);
  remember_length(row, col, text_length(stored));
}

void Worksheet::write_integer(Row row, Col col, long long value, Format format) {
  rows_open("writing a number");
  check(worksheet_write_number(raw_, row, col, static_cast<double>(value), format.raw_),
        "writing a number", row, col);
  remember_length(row, col, number_text_length(value));
}

void Worksheet::write_real(Row row, Col col, double value, Format format) {
  rows_open("writing a number");
  if (!std::isfinite(value)) {
    throw XlsxError(fmt::format("xlsx: cannot store {} at {} of sheet '{}': not a finite number",
                                value, cell_name(row, col), name_));
  }
  check(worksheet_write_number(raw_, row, col, value, format.raw_), "writing a number", row, col);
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
  check(worksheet_write_blank(raw_, row, col, format.raw_), "writing a blank", row, col);
  if (format) forget_length(row, col);
}

void Worksheet::write_formula(Row row, Col col, std::string_view formula, Format format) {
  rows_open("writing a formula");
  check(worksheet_write_formula(raw_, row, col, std::string(formula).c_str(), format.raw_),
        "writing a formula", row, col);
  forget_length(row, col);
}

void Worksheet::write_url(Row row, Col col, std::string_view url, std::string_view text,
                          Format format) {
  rows_open("writing a link");
  std::string display = cell_text(text);
  check(worksheet_write_url_opt(raw_, row, col, cell_text(url), format.raw_,
                                display.empty() ? nullptr : display.c_str(), nullptr),
        "writing a link", row, col);
  if (display.empty()) {
    // The reader shows the target itself, without its scheme prefix.
    for (std::string_view prefix : {"internal:", "external:"}) {
      if (url.starts_with(prefix)) url.remove_prefix(prefix.size());
    }
    display = url;
  }
  remember_length(row, col, text_length(display));
}

void Worksheet::write_sheet_link(Row row, Col col, std::string_view sheet, std::string_view text,
                                 Format format) {
  write_url(row, col, internal_link(sheet), text, format);
}

void Worksheet::merge_range(Row first_row, Col first_col, Row last_row, Col last_col,
                            std::string_view text, Format format) {
  rows_open("merging cells");
  check(worksheet_merge_range(raw_, first_row, first_col, last_row, last_col, "", format.raw_),
        "merging cells", first_row, first_col);
  for (Row r = first_row; r <= last_row; ++r) {
    for (Col c = first_col; c <= last_col; ++c) forget_length(r, c);
  }
  // The first cell takes the value, under the same text-to-number rule as write().
  write(first_row, first_col, text, format);
}

void Worksheet::set_column_width(Col first, Col last, double width) {
  workbook_.live("setting a column width");
  check(worksheet_set_column(raw_, first, last, width, nullptr), "setting the column width", 0, first);
}

void Worksheet::set_row(Row row, const RowOptions& options) {
  rows_open("setting row options");
  lxw_row_col_options o{};
  o.level = options.level;
  o.hidden = options.hidden;
  o.collapsed = options.collapsed;
  check(worksheet_set_row_opt(raw_, row, LXW_DEF_ROW_HEIGHT, nullptr, &o), "setting row options",
        row, 0);
}

void Worksheet::hide_gridlines() {
  workbook_.live("hiding gridlines");
  worksheet_gridlines(raw_, LXW_HIDE_ALL_GRIDLINES);
}

void Worksheet::set_tab_color(uint32_t rgb) {
  workbook_.live("setting the tab colour");
  worksheet_set_tab_color(raw_, lxw_color(rgb));
}

void Worksheet::freeze_panes(Row row, Col col) {
  workbook_.live("freezing panes");
  worksheet_freeze_panes(raw_, row, col);
}

void Worksheet::set_landscape() {
  workbook_.live("setting landscape pages");
  worksheet_set_landscape(raw_);
}

void Worksheet::fit_to_pages(uint16_t width, uint16_t height) {
  workbook_.live("fitting the sheet to pages");
  worksheet_fit_to_pages(raw_, width, height);
}

void Worksheet::repeat_rows(Row first, Row last) {
  workbook_.live("repeating rows on every page");
  check(worksheet_repeat_rows(raw_, first, last), "repeating rows on every page", first, 0);
}

void Worksheet::hide() {
  workbook_.live("hiding a sheet");
  worksheet_hide(raw_);
}

void Worksheet::conditional_format_equal_text(Row first_row, Col first_col, Row last_row,
                                              Col last_col, std::string_view text, Format format) {
  workbook_.live("adding a conditional format");
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  quoted += '"';
  lxw_conditional_format rule{};
  rule.type = LXW_CONDITIONAL_TYPE_CELL;
  rule.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
  rule.value_string = quoted.data();
  rule.format = format.raw_;
  check(worksheet_conditional_format_range(raw_, first_row, first_col, last_row, last_col, &rule),
        "adding a conditional format", first_row, first_col);
}

void Worksheet::insert_chart(Row row, Col col, Chart& chart, double x_scale, double y_scale) {
  workbook_.live("inserting a chart");
  if (chart.inserted_) {
    throw XlsxError(fmt::format("xlsx: a chart can be inserted once only ({} of sheet '{}')",
                                cell_name(row, col), name_));
  }
  lxw_chart_options options{};
  options.x_scale = x_scale;
  options.y_scale = y_scale;
  check(worksheet_insert_chart_opt(raw_, row, col, chart.raw_, &options), "inserting a chart", row,
        col);
  chart.inserted_ = true;
  if (!chart.secondary_series_.empty()) {
    workbook_.queue_secondary_axis(
        {name_, charts_inserted_, chart.secondary_series_, chart.secondary_axis_name_});
  }
  ++charts_inserted_;
}

void Worksheet::insert_text_box(Row row, Col col, std::string_view text,
                                const TextBoxOptions& options) {
  workbook_.live("inserting a text box");
  workbook_.queue_text_box({name_, row, col, std::string(text), options});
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

// ---- Workbook --------------------------------------------------------------------------

Workbook::Workbook(std::filesystem::path target, WorkbookOptions options)
    : target_(std::move(target)), temporary_(temporary_sibling(target_)), options_(options) {
  lxw_workbook_options lxw_options{};
  lxw_options.use_zip64 = options_.use_zip64;
  raw_ = workbook_new_opt(temporary_.c_str(), &lxw_options);
  if (raw_ == nullptr) {
    throw XlsxError(fmt::format("xlsx: cannot create a workbook for {}", target_.string()));
  }
}

Workbook::~Workbook() {
  if (raw_ != nullptr) {
    close_row_files(RowFiles::all);
    lxw_workbook_free(raw_);
  }
}

// libxlsxwriter closes a streamed sheet's row file only when it copies the
// rows into the package: not for a sheet without rows, and not when the
// workbook is freed unwritten. Those files are closed here, or each would
// hold a descriptor (and its disk space) until the process ends.
void Workbook::close_row_files(RowFiles which) {
  for (const auto& sheet : sheets_) {
    lxw_worksheet* raw = sheet->raw_;
    if (!sheet->streamed_ || raw->optimize_tmpfile == nullptr) continue;
    if (which == RowFiles::of_empty_sheets && raw->dim_rowmin != LXW_ROW_MAX) continue;
    std::fclose(raw->optimize_tmpfile);
    raw->optimize_tmpfile = nullptr;
    raw->file = nullptr;
  }
}

lxw_workbook* Workbook::live(std::string_view operation) const {
  if (raw_ == nullptr) {
    throw XlsxError(fmt::format("xlsx: {} after the workbook {} was closed", operation,
                                target_.string()));
  }
  return raw_;
}

size_t Workbook::streamed_sheets_limit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(files.rlim_cur / 4);
}

Worksheet& Workbook::add_worksheet(std::string_view name, SheetRows rows) {
  lxw_workbook* workbook = live("adding a sheet");
  std::string problem = sheet_name_problem(name);
  if (problem.empty() && sheets_by_folded_name_.contains(folded(name))) problem = "it is already used";
  if (!problem.empty()) {
    throw XlsxError(fmt::format("xlsx: cannot name a sheet '{}': {}", name, problem));
  }
  std::string owned(name);
  // libxlsxwriter takes a sheet's mode from the workbook's constant-memory
  // option as the sheet is added.
  const bool streamed = rows == SheetRows::streamed && streamed_sheets_ < streamed_sheets_limit();
  workbook->options.constant_memory = streamed ? LXW_TRUE : LXW_FALSE;
  lxw_worksheet* raw = workbook_add_worksheet(workbook, owned.c_str());
  workbook->options.constant_memory = LXW_FALSE;
  if (raw == nullptr) throw XlsxError(fmt::format("xlsx: cannot add the sheet '{}'", name));
  if (streamed) ++streamed_sheets_;
  auto& sheet = sheets_.emplace_back(new Worksheet(*this, raw, std::move(owned), streamed));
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
  lxw_workbook* workbook = live("adding a format");
  auto found = formats_.find(style);
  if (found != formats_.end()) return Format(found->second);
  lxw_format* format = workbook_add_format(workbook);
  if (format == nullptr) throw XlsxError("xlsx: cannot add a cell format");
  apply(format, style);
  formats_.emplace(style, format);
  return Format(format);
}

Chart& Workbook::add_chart(ChartType type) {
  lxw_chart* raw = workbook_add_chart(live("adding a chart"), lxw_chart_type(type));
  if (raw == nullptr) throw XlsxError("xlsx: cannot add a chart");
  return *charts_.emplace_back(new Chart(*this, raw, type));
}

void Workbook::set_window_size(uint32_t width_px, uint32_t height_px) {
  live("setting the window size");
  edits_.window = WindowSize{width_px, height_px};
}

void Workbook::close() {
  lxw_workbook* workbook = live("closing");
  if (auto problem = replace_problem(target_)) {
    close_row_files(RowFiles::all);
    lxw_workbook_free(workbook);
    raw_ = nullptr;
    formats_.clear();
    throw XlsxError("xlsx: " + *problem);
  }
  // The rows of streamed sheets went to their temporary files as they were
  // written; libxlsxwriter does not check those writes, so a full temporary
  // directory shows only in the files' error flags.
  for (const auto& sheet : sheets_) {
    if (sheet->streamed_ && sheet->raw_->optimize_tmpfile != nullptr && std::ferror(sheet->raw_->optimize_tmpfile)) {
      close_row_files(RowFiles::all);
      lxw_workbook_free(workbook);
      raw_ = nullptr;
      formats_.clear();
      throw XlsxError(fmt::format("xlsx: cannot write the workbook {}: the rows of sheet '{}' could not be written "
                                  "to its temporary file (is the temporary directory full?)",
                                  target_.string(), sheet->name_));
    }
  }
  remove_stale_temporaries(target_);
  close_row_files(RowFiles::of_empty_sheets);
  // libxlsxwriter frees the workbook whatever the outcome.
  raw_ = nullptr;
  formats_.clear();
  std::error_code ignored;
  const RemovedOnSignals removed_on_signals(temporary_);
  // libxlsxwriter does not check every write of the parts it assembles in
  // the temporary directory: a full disk shows only in errno.
  errno = 0;
  const lxw_error error = workbook_close(workbook);
  const int close_errno = errno;
  if (error != LXW_NO_ERROR || close_errno == ENOSPC || close_errno == EDQUOT || close_errno == EFBIG) {
    std::string reason = no_space_text(target_, close_errno);
    std::filesystem::remove(temporary_, ignored);
    std::string where;
    const auto directory = target_.parent_path().empty() ? std::filesystem::path(".")
                                                          : target_.parent_path();
    if (!std::filesystem::is_directory(directory, ignored)) {
      where = fmt::format(" ({} is not a directory)", directory.string());
    }
    if (reason.empty() && ::access(directory.c_str(), W_OK) != 0) {
      reason = fmt::format("{} (in {})", std::strerror(errno), directory.string());
    }
    if (reason.empty()) reason = lxw_strerror(error);
    throw XlsxError(fmt::format("xlsx: cannot write the workbook {}{}: {}", target_.string(), where, reason),
                    error);
  }
  try {
    finish_package();
  } catch (const XlsxError&) {
    const std::string reason = no_space_text(target_, errno);
    std::filesystem::remove(temporary_, ignored);
    if (reason.empty()) throw;
    throw XlsxError(fmt::format("xlsx: cannot write the workbook {}: {}", target_.string(), reason));
  } catch (...) {
    std::filesystem::remove(temporary_, ignored);
    throw;
  }
}

void Workbook::finish_package() {
  errno = 0;
  apply_package_edits(temporary_, edits_);
  // A report replaced keeps the permissions its owner gave it.
  struct stat earlier {};
  if (::stat(target_.c_str(), &earlier) == 0) ::chmod(temporary_.c_str(), earlier.st_mode & 07777);
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) {
    throw XlsxError(fmt::format("xlsx: cannot move the finished workbook to {}: {}",
                                target_.string(), error.message()));
  }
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
