#include "xlsx/sheet_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {
namespace {

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The width stored for a column of `width` characters: whole pixels of the
// default font (7 per character and 5 of padding), in 1/256 of a character.
double stored_width(double width) {
  double pixels_per_char = 7, padding = 5;
  double stored = width < 1 ? std::floor(width * (pixels_per_char + padding) + 0.5) / (pixels_per_char + padding)
                            : (std::floor(width * pixels_per_char + 0.5) + padding) / pixels_per_char;
  return std::floor(stored * 256) / 256;
}

std::string range_name(Row first_row, Col first_col, Row last_row, Col last_col) {
  std::string out = cell_name(first_row, first_col);
  if (first_row != last_row || first_col != last_col) {
    out += ':';
    out += cell_name(last_row, last_col);
  }
  return out;
}

}  // namespace

namespace {

// Column letters of a zero-based column into `out`; returns their count (at most 3).
size_t column_letters(Col col, char* out) {
  char reversed[4];
  size_t count = 0;
  for (unsigned c = col + 1u; c > 0; c = (c - 1) / 26) reversed[count++] = static_cast<char>('A' + (c - 1) % 26);
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

void append_unsigned(std::string& out, uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

std::string column_name(Col col) {
  char letters[4];
  return std::string(letters, column_letters(col, letters));
}

std::string cell_name(Row row, Col col) { return column_name(col) + std::to_string(row + 1); }

std::string absolute_cell_name(Row row, Col col) {
  return fmt::format("${}${}", column_name(col), row + 1);
}

// to_chars's general form at a precision is printf's %g at it; whole numbers,
// most of a report's, take the integer path.
void append_number(std::string& out, double value) {
  constexpr double exact_integers = 1e15;
  if (value == std::trunc(value) && std::fabs(value) < exact_integers && !(value == 0 && std::signbit(value))) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr;
    out.append(buffer, static_cast<size_t>(end - buffer));
    return;
  }
  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16).ptr;
  std::replace(buffer, end, 'e', 'E');
  out.append(buffer, static_cast<size_t>(end - buffer));
}

Cell& RowData::at(Col col) {
  if (cells.empty() || cells.back().col < col) return cells.emplace_back(Cell{.col = col});
  auto found = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, Col k) { return c.col < k; });
  if (found != cells.end() && found->col == col) {
    found->text_size = 0;
    return *found;
  }
  return *cells.insert(found, Cell{.col = col});
}

void RowData::set_text(Cell& cell, std::string_view text, bool plain) {
  cell.text_at = static_cast<uint32_t>(texts.size());
  cell.text_size = static_cast<uint32_t>(text.size());
  cell.plain = plain;
  texts.append(text);
}

void append_row(std::string& out, Row row, const RowData& data) {
  char row_number[16];
  const size_t row_digits = static_cast<size_t>(std::to_chars(row_number, row_number + sizeof row_number, row + 1ull).ptr - row_number);
  out += "<row r=\"";
  out.append(row_number, row_digits);
  out += '"';
  if (data.options) {
    if (data.options->hidden) out += " hidden=\"1\"";
    if (data.options->level) {
      out += " outlineLevel=\"";
      append_unsigned(out, data.options->level);
      out += '"';
    }
    if (data.options->collapsed) out += " collapsed=\"1\"";
  }
  if (data.cells.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const Cell& cell : data.cells) {
    char letters[4];
    out += "<c r=\"";
    out.append(letters, column_letters(cell.col, letters));
    out.append(row_number, row_digits);
    out += '"';
    if (cell.format) {
      out += " s=\"";
      append_unsigned(out, cell.format);
      out += '"';
    }
    switch (cell.type) {
      case Cell::Type::blank: out += "/>"; break;
      case Cell::Type::number:
        out += "><v>";
        append_number(out, cell.number);
        out += "</v></c>";
        break;
      case Cell::Type::text: {
        const std::string_view text = data.text(cell);
        out += needs_space_preserve(text) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                          : " t=\"inlineStr\"><is><t>";
        if (cell.plain) {
          out += text;
        } else {
          append_xml_text(out, text);
        }
        out += "</t></is></c>";
        break;
      }
      case Cell::Type::formula:
        out += "><f>";
        append_xml_text(out, data.text(cell));
        out += "</f><v>0</v></c>";
        break;
    }
  }
  out += "</row>";
}

size_t SheetFrame::external_links() const {
  return static_cast<size_t>(std::count_if(links.begin(), links.end(), [](const Hyperlink& l) { return l.external; }));
}

std::string sheet_head(const SheetFrame& f) {
  std::string out(xml_declaration);
  out += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  if (f.tab_color || f.print.fit_to_pages) {
    out += "<sheetPr>";
    if (f.tab_color) out += fmt::format("<tabColor rgb=\"FF{:06X}\"/>", *f.tab_color & 0xFFFFFFu);
    if (f.print.fit_to_pages) out += "<pageSetUpPr fitToPage=\"1\"/>";
    out += "</sheetPr>";
  }
  if (f.first_row && f.first_col) {
    out += fmt::format("<dimension ref=\"{}\"/>", range_name(*f.first_row, *f.first_col, *f.last_row, *f.last_col));
  } else if (f.first_row) {
    out += fmt::format("<dimension ref=\"{}\"/>", range_name(*f.first_row, 0, *f.last_row, 0));
  } else {
    out += "<dimension ref=\"A1\"/>";
  }
  out += "<sheetViews><sheetView";
  if (f.gridlines_hidden) out += " showGridLines=\"0\"";
  if (f.selected) out += " tabSelected=\"1\"";
  out += " workbookViewId=\"0\"";
  if (f.freeze && (f.freeze->first > 0 || f.freeze->second > 0)) {
    const auto [row, col] = *f.freeze;
    const std::string top_left = cell_name(row, col);
    out += "><pane";
    if (col > 0) out += fmt::format(" xSplit=\"{}\"", col);
    if (row > 0) out += fmt::format(" ySplit=\"{}\"", row);
    if (row > 0 && col > 0) {
      out += fmt::format(" topLeftCell=\"{}\" activePane=\"bottomRight\" state=\"frozen\"/>", top_left);
      out += fmt::format("<selection pane=\"topRight\" activeCell=\"{0}\" sqref=\"{0}\"/>", cell_name(0, col));
      out += fmt::format("<selection pane=\"bottomLeft\" activeCell=\"{0}\" sqref=\"{0}\"/>", cell_name(row, 0));
      out += "<selection pane=\"bottomRight\"/>";
    } else if (row > 0) {
      out += fmt::format(" topLeftCell=\"{}\" activePane=\"bottomLeft\" state=\"frozen\"/>", top_left);
      out += "<selection pane=\"bottomLeft\"/>";
    } else {
      out += fmt::format(" topLeftCell=\"{}\" activePane=\"topRight\" state=\"frozen\"/>", top_left);
      out += "<selection pane=\"topRight\"/>";
    }
    out += "</sheetView></sheetViews>";
  } else {
    out += "/></sheetViews>";
  }
  out += "<sheetFormatPr defaultRowHeight=\"15\"";
  if (f.outline_level) out += fmt::format(" outlineLevelRow=\"{}\"", f.outline_level);
  out += "/>";
  if (!f.widths.empty()) {
    out += "<cols>";
    for (const auto& [first, column] : f.widths) {
      out += fmt::format("<col min=\"{}\" max=\"{}\" width=\"", first + 1, column.last + 1);
      append_number(out, stored_width(column.width));
      out += "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  out += "<sheetData>";
  return out;
}

std::string sheet_tail(const SheetFrame& f) {
  std::string out = "</sheetData>";
  if (!f.merged.empty()) {
    out += fmt::format("<mergeCells count=\"{}\">", f.merged.size());
    for (const auto& m : f.merged) {
      out += fmt::format("<mergeCell ref=\"{}\"/>", range_name(m.first_row, m.first_col, m.last_row, m.last_col));
    }
    out += "</mergeCells>";
  }
  // Rules of one range share its element; priorities count through the sheet.
  size_t priority = 1;
  for (size_t i = 0; i < f.rules.size();) {
    const ConditionalRule& first = f.rules[i];
    out += fmt::format("<conditionalFormatting sqref=\"{}\">",
                       range_name(first.first_row, first.first_col, first.last_row, first.last_col));
    size_t j = i;
    for (; j < f.rules.size() && f.rules[j].first_row == first.first_row && f.rules[j].last_row == first.last_row &&
           f.rules[j].first_col == first.first_col && f.rules[j].last_col == first.last_col;
         ++j) {
      out += fmt::format("<cfRule type=\"cellIs\" dxfId=\"{}\" priority=\"{}\" operator=\"equal\"><formula>",
                         f.rules[j].differential, priority++);
      append_xml_text(out, f.rules[j].formula);
      out += "</formula></cfRule>";
    }
    out += "</conditionalFormatting>";
    i = j;
  }
  if (!f.links.empty()) {
    out += "<hyperlinks>";
    size_t id = 1;
    for (const auto& link : f.links) {
      out += fmt::format("<hyperlink ref=\"{}\"", cell_name(link.row, link.col));
      if (link.external) {
        out += fmt::format(" r:id=\"rId{}\"/>", id++);
      } else {
        out += " location=\"";
        append_xml_attribute(out, link.target);
        out += "\" display=\"";
        append_xml_attribute(out, link.display);
        out += "\"/>";
      }
    }
    out += "</hyperlinks>";
  }
  out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  if (f.print.landscape || f.print.fit_to_pages) {
    out += "<pageSetup";
    if (f.print.fit_to_pages) {
      if (f.print.fit_to_pages->first != 1) out += fmt::format(" fitToWidth=\"{}\"", f.print.fit_to_pages->first);
      if (f.print.fit_to_pages->second != 1) out += fmt::format(" fitToHeight=\"{}\"", f.print.fit_to_pages->second);
    }
    if (f.print.landscape) out += " orientation=\"landscape\"";
    out += "/>";
  }
  if (f.has_drawing) out += fmt::format("<drawing r:id=\"rId{}\"/>", f.external_links() + 1);
  out += "</worksheet>";
  return out;
}

std::string sheet_relationships(const SheetFrame& f, std::string_view drawing_target) {
  if (f.external_links() == 0 && !f.has_drawing) return {};
  std::string out(xml_declaration);
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  size_t id = 1;
  for (const auto& link : f.links) {
    if (!link.external) continue;
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/hyperlink\" Target=\"",
                       id++);
    append_xml_attribute(out, link.target);
    out += "\" TargetMode=\"External\"/>";
  }
  if (f.has_drawing) {
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/drawing\" Target=\"{}\"/>",
                       id, drawing_target);
  }
  return out + "</Relationships>";
}

}  // namespace tarnwick::xlsx
