#include "xlsx/drawing_xml.h"

#include <cmath>

#include <fmt/format.h>

#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {
namespace {

constexpr int64_t emu_per_pixel = 9525;
constexpr uint32_t chart_width = 480, chart_height = 288;
// Default cell size in pixels, for a text box's advisory absolute offset:
// readers place the shape by its anchor cell.
constexpr int64_t default_col_pixels = 64, default_row_pixels = 20;

std::string marker(std::string_view element, Col col, int64_t col_offset, Row row, int64_t row_offset) {
  return fmt::format("<xdr:{0}><xdr:col>{1}</xdr:col><xdr:colOff>{2}</xdr:colOff><xdr:row>{3}</xdr:row>"
                     "<xdr:rowOff>{4}</xdr:rowOff></xdr:{0}>",
                     element, col, col_offset, row, row_offset);
}

void append_chart(std::string& out, const ChartAnchor& a, unsigned id, size_t rel, const ColumnPixels& px) {
  uint32_t width = static_cast<uint32_t>(0.5 + chart_width * a.x_scale);
  uint32_t height = static_cast<uint32_t>(0.5 + chart_height * a.y_scale);
  Col col_end = a.col;
  Row row_end = a.row;
  while (width >= px.column(col_end)) {
    width -= px.column(col_end);
    ++col_end;
  }
  while (height >= px.row(row_end)) {
    height -= px.row(row_end);
    ++row_end;
  }
  out += "<xdr:twoCellAnchor>" + marker("from", a.col, 0, a.row, 0) +
         marker("to", col_end, width * emu_per_pixel, row_end, height * emu_per_pixel);
  out += fmt::format(
      "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"{}\" name=\"Chart {}\"/>"
      "<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
      "</xdr:xfrm><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
      "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" r:id=\"rId{}\"/>"
      "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>",
      id, id - 1, rel);
}

std::string run_properties(std::string_view element, const TextBoxFont& font) {
  std::string out = fmt::format("<a:{} lang=\"en-US\" sz=\"{}\" b=\"{}\" i=\"{}\"", element,
                                std::lround(font.size * 100), font.bold ? 1 : 0, font.italic ? 1 : 0);
  std::string children;
  if (font.color) children += fmt::format("<a:solidFill><a:srgbClr val=\"{:06X}\"/></a:solidFill>", *font.color & 0xFFFFFFu);
  if (!font.name.empty()) {
    children += "<a:latin typeface=\"";
    append_xml_attribute(children, font.name);
    children += "\"/>";
  }
  if (children.empty()) return out + "/>";
  return out + ">" + children + fmt::format("</a:{}>", element);
}

// A one-cell anchor keeps the box at its cell with a fixed size, so the shape
// does not depend on the column widths of the sheet.
void append_text_box(std::string& out, const TextBox& box, unsigned id) {
  const TextBoxOptions& o = box.options;
  const int64_t cx = std::llround(o.width * o.x_scale * emu_per_pixel);
  const int64_t cy = std::llround(o.height * o.y_scale * emu_per_pixel);
  out += "<xdr:oneCellAnchor>" +
         marker("from", box.col, int64_t{o.x_offset} * emu_per_pixel, box.row, int64_t{o.y_offset} * emu_per_pixel);
  out += fmt::format("<xdr:ext cx=\"{}\" cy=\"{}\"/>", cx, cy);
  out += fmt::format(
      "<xdr:sp macro=\"\" textlink=\"\"><xdr:nvSpPr><xdr:cNvPr id=\"{}\" name=\"TextBox {}\"/>"
      "<xdr:cNvSpPr txBox=\"1\"/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x=\"{}\" y=\"{}\"/>"
      "<a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
      "<a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill><a:ln w=\"9525\" cmpd=\"sng\"><a:solidFill>"
      "<a:srgbClr val=\"000000\"/></a:solidFill></a:ln></xdr:spPr><xdr:txBody><a:bodyPr vertOverflow=\"clip\" "
      "wrap=\"square\" rtlCol=\"0\" anchor=\"t\"/><a:lstStyle/>",
      id, id - 1, (box.col * default_col_pixels + o.x_offset) * emu_per_pixel,
      (box.row * default_row_pixels + o.y_offset) * emu_per_pixel, cx, cy);
  // Lines become paragraphs.
  const std::string safe = xml_safe_text(box.text);
  std::string_view rest = safe;
  while (true) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      out += "<a:p>" + run_properties("endParaRPr", o.font) + "</a:p>";
    } else {
      out += "<a:p><a:r>" + run_properties("rPr", o.font) + "<a:t>";
      append_xml_text(out, line);
      out += "</a:t></a:r></a:p>";
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  out += "</xdr:txBody></xdr:sp><xdr:clientData/></xdr:oneCellAnchor>";
}

}  // namespace

std::string drawing_xml(const std::vector<ChartAnchor>& charts, const std::vector<TextBox>& boxes,
                        const ColumnPixels& pixels) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
  unsigned id = 2;
  for (size_t i = 0; i < charts.size(); ++i) append_chart(out, charts[i], id++, i + 1, pixels);
  for (const TextBox& box : boxes) append_text_box(out, box, id++);
  return out + "</xdr:wsDr>";
}

std::string drawing_relationships(const std::vector<ChartAnchor>& charts) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < charts.size(); ++i) {
    std::string_view part = charts[i].chart_part;
    part.remove_prefix(std::string_view("xl/").size());
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/chart\" Target=\"../{}\"/>",
                       i + 1, part);
  }
  return out + "</Relationships>";
}

}  // namespace tarnwick::xlsx
