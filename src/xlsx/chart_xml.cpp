#include "xlsx/chart_xml.h"

#include <cmath>

#include <fmt/format.h>

#include "xlsx/sheet_xml.h"
#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {
namespace {

// Axis ids of the primary axes, then of the secondary ones.
constexpr unsigned category_axis = 50010001, value_axis = 50010002;
constexpr unsigned secondary_category_axis = 50010003, secondary_value_axis = 50010004;

bool is_default(const ChartFont& font) {
  return font.name.empty() && font.size == 0 && !font.bold && !font.italic && !font.color;
}

// The attributes and children of a:defRPr / a:rPr for a font.
std::string font_attributes(const ChartFont& font) {
  std::string out;
  if (font.size > 0) out += fmt::format(" sz=\"{}\"", std::lround(font.size * 100));
  if (font.bold || font.italic) out += fmt::format(" b=\"{}\" i=\"{}\"", font.bold ? 1 : 0, font.italic ? 1 : 0);
  out += " baseline=\"0\"";
  return out;
}

std::string font_children(const ChartFont& font) {
  std::string out;
  if (font.color) out += fmt::format("<a:solidFill><a:srgbClr val=\"{:06X}\"/></a:solidFill>", *font.color & 0xFFFFFFu);
  if (!font.name.empty()) {
    out += "<a:latin typeface=\"";
    append_xml_attribute(out, font.name);
    out += "\"/>";
  }
  return out;
}

std::string run_properties(std::string_view element, const ChartFont& font, std::string_view lang) {
  std::string attributes(lang);
  if (!is_default(font)) attributes += font_attributes(font);
  const std::string children = is_default(font) ? std::string() : font_children(font);
  if (children.empty()) return fmt::format("<a:{}{}/>", element, attributes);
  return fmt::format("<a:{}{}>{}</a:{}>", element, attributes, children, element);
}

std::string rich_title(std::string_view text, const ChartFont& font, bool vertical) {
  std::string out = "<c:title><c:tx><c:rich>";
  out += vertical ? "<a:bodyPr rot=\"-5400000\" vert=\"horz\"/>" : "<a:bodyPr/>";
  out += fmt::format("<a:lstStyle/><a:p><a:pPr>{}</a:pPr><a:r>", run_properties("defRPr", font, ""));
  out += run_properties("rPr", font, " lang=\"en-US\"");
  out += "<a:t>";
  append_xml_text(out, xml_safe_text(text));
  out += "</a:t></a:r></a:p></c:rich></c:tx><c:layout/></c:title>";
  return out;
}

std::string_view label_position(LabelPosition position) {
  switch (position) {
    case LabelPosition::next_to: return "nextTo";
    case LabelPosition::high: return "high";
    case LabelPosition::low: return "low";
    case LabelPosition::none: return "none";
  }
  return "nextTo";
}

std::string num_font_xml(const AxisDesign& axis) {
  if (!axis.num_font) return {};
  return fmt::format("<c:txPr><a:bodyPr/><a:lstStyle/><a:p><a:pPr>{}</a:pPr><a:endParaRPr lang=\"en-US\"/></a:p></c:txPr>",
                     run_properties("defRPr", *axis.num_font, ""));
}

std::string series_xml(const SeriesRange& series, size_t index, ChartType type) {
  std::string out = fmt::format("<c:ser><c:idx val=\"{}\"/><c:order val=\"{}\"/>", index, index);
  if (!series.name.empty()) {
    out += "<c:tx><c:v>";
    append_xml_text(out, xml_safe_text(series.name));
    out += "</c:v></c:tx>";
  }
  if (type == ChartType::line) out += "<c:marker><c:symbol val=\"none\"/></c:marker>";
  if (type == ChartType::scatter) out += "<c:spPr><a:ln w=\"28575\"><a:noFill/></a:ln></c:spPr>";
  const bool scatter = type == ChartType::scatter || type == ChartType::scatter_lines;
  if (series.categories) {
    out += scatter ? "<c:xVal><c:numRef><c:f>" : "<c:cat><c:numRef><c:f>";
    append_xml_text(out, range_formula(*series.categories));
    out += scatter ? "</c:f></c:numRef></c:xVal>" : "</c:f></c:numRef></c:cat>";
  }
  out += scatter ? "<c:yVal><c:numRef><c:f>" : "<c:val><c:numRef><c:f>";
  append_xml_text(out, range_formula(series.values));
  out += scatter ? "</c:f></c:numRef></c:yVal>" : "</c:f></c:numRef></c:val>";
  if (scatter) out += "<c:smooth val=\"0\"/>";
  return out + "</c:ser>";
}

// One plot group (barChart, lineChart, ...) of the series whose secondary
// flag is `secondary`.
std::string plot_xml(const ChartDesign& chart, bool secondary) {
  std::string out;
  std::string_view element;
  switch (chart.type) {
    case ChartType::column:
    case ChartType::bar:
      element = "barChart";
      out += fmt::format("<c:barChart><c:barDir val=\"{}\"/><c:grouping val=\"clustered\"/>",
                         chart.type == ChartType::bar ? "bar" : "col");
      break;
    case ChartType::line: element = "lineChart"; out += "<c:lineChart><c:grouping val=\"standard\"/>"; break;
    case ChartType::area: element = "areaChart"; out += "<c:areaChart><c:grouping val=\"standard\"/>"; break;
    case ChartType::pie: element = "pieChart"; out += "<c:pieChart><c:varyColors val=\"1\"/>"; break;
    case ChartType::scatter:
    case ChartType::scatter_lines:
      element = "scatterChart";
      out += "<c:scatterChart><c:scatterStyle val=\"lineMarker\"/>";
      break;
  }
  for (size_t i = 0; i < chart.series.size(); ++i) {
    if (chart.series[i].secondary_axis == secondary) out += series_xml(chart.series[i], i, chart.type);
  }
  if (chart.type == ChartType::line) out += "<c:marker val=\"1\"/>";
  if (chart.type == ChartType::pie) {
    out += "<c:firstSliceAng val=\"0\"/>";
  } else if (secondary) {
    out += fmt::format("<c:axId val=\"{}\"/><c:axId val=\"{}\"/>", secondary_category_axis, secondary_value_axis);
  } else {
    out += fmt::format("<c:axId val=\"{}\"/><c:axId val=\"{}\"/>", category_axis, value_axis);
  }
  return out + fmt::format("</c:{}>", element);
}

// For bar charts the category axis is on the left and values at the bottom.
bool is_scatter(const ChartDesign& chart) {
  return chart.type == ChartType::scatter || chart.type == ChartType::scatter_lines;
}

std::string number_format(const AxisDesign& axis) {
  if (axis.num_format.empty()) return "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>";
  std::string out = "<c:numFmt formatCode=\"";
  append_xml_attribute(out, axis.num_format);
  return out + "\" sourceLinked=\"0\"/>";
}

std::string category_axis_xml(const ChartDesign& chart, unsigned id, unsigned cross, bool hidden) {
  const bool bar = chart.type == ChartType::bar;
  const bool scatter = is_scatter(chart);
  std::string out = scatter ? "<c:valAx>" : "<c:catAx>";
  out += fmt::format("<c:axId val=\"{}\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>", id);
  if (hidden) out += "<c:delete val=\"1\"/>";
  out += fmt::format("<c:axPos val=\"{}\"/>", bar ? "l" : "b");
  if (!hidden && !chart.x.name.empty()) out += rich_title(chart.x.name, chart.x.name_font, bar);
  out += number_format(chart.x);
  out += fmt::format("<c:tickLblPos val=\"{}\"/>", label_position(chart.x.label_position));
  out += num_font_xml(chart.x);
  out += fmt::format("<c:crossAx val=\"{}\"/><c:crosses val=\"autoZero\"/>", cross);
  out += scatter ? "<c:crossBetween val=\"midCat\"/></c:valAx>"
                 : "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/></c:catAx>";
  return out;
}

std::string value_axis_xml(const ChartDesign& chart, unsigned id, unsigned cross, bool secondary) {
  const bool bar = chart.type == ChartType::bar;
  std::string out = fmt::format(
      "<c:valAx><c:axId val=\"{}\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>", id);
  out += fmt::format("<c:axPos val=\"{}\"/>", secondary ? "r" : bar ? "b" : "l");
  if (!secondary) out += "<c:majorGridlines/>";
  if (secondary) {
    if (!chart.y2_name.empty()) out += rich_title(chart.y2_name, {}, !bar);
  } else if (!chart.y.name.empty()) {
    out += rich_title(chart.y.name, chart.y.name_font, !bar);
  }
  out += number_format(chart.y);
  out += fmt::format("<c:tickLblPos val=\"{}\"/>", label_position(chart.y.label_position));
  out += num_font_xml(chart.y);
  out += fmt::format("<c:crossAx val=\"{}\"/><c:crosses val=\"{}\"/><c:crossBetween val=\"{}\"/></c:valAx>",
                     cross, secondary ? "max" : "autoZero", is_scatter(chart) ? "midCat" : "between");
  return out;
}

std::string_view legend_position(LegendPosition position) {
  switch (position) {
    case LegendPosition::left: return "l";
    case LegendPosition::top: return "t";
    case LegendPosition::bottom: return "b";
    default: return "r";
  }
}

}  // namespace

std::string range_formula(const CellRange& range) {
  bool plain = !range.sheet.empty() && !(range.sheet.front() >= '0' && range.sheet.front() <= '9');
  for (char c : range.sheet) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!word) plain = false;
  }
  std::string out;
  if (plain) {
    out += range.sheet;
  } else {
    out += '\'';
    for (char c : range.sheet) {
      out += c;
      if (c == '\'') out += c;
    }
    out += '\'';
  }
  out += '!';
  out += absolute_cell_name(range.first_row, range.first_col);
  if (range.first_row != range.last_row || range.first_col != range.last_col) {
    out += ':';
    out += absolute_cell_name(range.last_row, range.last_col);
  }
  return out;
}

std::string chart_xml(const ChartDesign& chart) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><c:lang val=\"en-US\"/><c:chart>";
  if (chart.title) out += rich_title(*chart.title, chart.title_font, false);
  out += "<c:plotArea><c:layout/>";
  bool has_secondary = false;
  for (const auto& series : chart.series) has_secondary = has_secondary || series.secondary_axis;
  out += plot_xml(chart, false);
  if (has_secondary) out += plot_xml(chart, true);
  if (chart.type != ChartType::pie) {
    out += category_axis_xml(chart, category_axis, value_axis, false);
    out += value_axis_xml(chart, value_axis, category_axis, false);
    if (has_secondary) {
      out += value_axis_xml(chart, secondary_value_axis, secondary_category_axis, true);
      out += category_axis_xml(chart, secondary_category_axis, secondary_value_axis, true);
    }
  }
  out += "</c:plotArea>";
  if (chart.legend != LegendPosition::none) {
    out += fmt::format("<c:legend><c:legendPos val=\"{}\"/><c:layout/></c:legend>", legend_position(chart.legend));
  }
  out += "<c:plotVisOnly val=\"1\"/></c:chart><c:printSettings><c:headerFooter/><c:pageMargins b=\"0.75\" "
         "l=\"0.7\" r=\"0.7\" t=\"0.75\" header=\"0.3\" footer=\"0.3\"/><c:pageSetup/></c:printSettings></c:chartSpace>";
  return out;
}

}  // namespace tarnwick::xlsx
