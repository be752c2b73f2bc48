#include "xlsx/styles_xml.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {
namespace {

constexpr std::string_view default_font_name = "Calibri";

std::string argb(uint32_t rgb) { return fmt::format("FF{:06X}", rgb & 0xFFFFFFu); }

// The built-in number formats a format text maps to.
constexpr std::array<std::string_view, 50> builtin_number_formats = {
    "General", "0", "0.00", "#,##0", "#,##0.00", "($#,##0_);($#,##0)", "($#,##0_);[Red]($#,##0)",
    "($#,##0.00_);($#,##0.00)", "($#,##0.00_);[Red]($#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?",
    "# ?\?/??", "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss",
    "m/d/yy h:mm", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "(#,##0_);(#,##0)",
    "(#,##0_);[Red](#,##0)", "(#,##0.00_);(#,##0.00)", "(#,##0.00_);[Red](#,##0.00)",
    "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",
    "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)",
    "mm:ss", "[h]:mm:ss", "mm:ss.0", "##0.0E+0", "@"};

constexpr std::array<std::string_view, 19> pattern_names = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};

constexpr std::array<std::string_view, 14> border_names = {
    "", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
    "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

constexpr std::array<std::string_view, 8> horizontal_names = {
    "", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 6> vertical_names = {"", "top", "bottom", "center", "justify",
                                                            "distributed"};

std::string font_xml(const CellStyle* s, bool hyperlink) {
  std::string out = "<font>";
  if (s && s->bold) out += "<b/>";
  if (s && s->italic) out += "<i/>";
  if (hyperlink || (s && s->underline == 1)) out += "<u/>";
  if (s && s->underline == 2) out += "<u val=\"double\"/>";
  out += fmt::format("<sz val=\"{}\"/>", s && s->font_size > 0 ? s->font_size : 11.0);
  if (hyperlink) {
    out += "<color theme=\"10\"/>";
  } else if (s && s->font_color) {
    out += fmt::format("<color rgb=\"{}\"/>", argb(*s->font_color));
  } else {
    out += "<color theme=\"1\"/>";
  }
  const std::string_view name = s && !s->font_name.empty() ? std::string_view(s->font_name) : default_font_name;
  out += "<name val=\"";
  append_xml_attribute(out, name);
  out += "\"/><family val=\"2\"/>";
  if (name == default_font_name && !hyperlink) out += "<scheme val=\"minor\"/>";
  return out + "</font>";
}

std::string fill_xml(const CellStyle& s) {
  uint8_t pattern = s.pattern;
  std::optional<uint32_t> fg = s.fg_color, bg = s.bg_color;
  // A solid fill shows its background colour as the pattern's foreground.
  if (pattern == 1 && bg && !fg) {
    fg = bg;
    bg.reset();
  }
  if (pattern == 0 && (bg || fg)) pattern = 1;
  if (pattern == 0) return {};
  std::string out = fmt::format("<fill><patternFill patternType=\"{}\">",
                                pattern_names[std::min<size_t>(pattern, pattern_names.size() - 1)]);
  if (fg) out += fmt::format("<fgColor rgb=\"{}\"/>", argb(*fg));
  out += bg ? fmt::format("<bgColor rgb=\"{}\"/>", argb(*bg)) : std::string("<bgColor indexed=\"64\"/>");
  return out + "</patternFill></fill>";
}

std::string border_xml(uint8_t style) {
  if (style == 0) return "<border><left/><right/><top/><bottom/><diagonal/></border>";
  const std::string_view name = border_names[std::min<size_t>(style, border_names.size() - 1)];
  std::string out = "<border>";
  for (std::string_view side : {"left", "right", "top", "bottom"}) {
    out += fmt::format("<{} style=\"{}\"><color auto=\"1\"/></{}>", side, name, side);
  }
  return out + "<diagonal/></border>";
}

// Indices of distinct items, in order of first use.
struct Interned {
  std::vector<std::string> items;
  std::map<std::string, uint32_t> index;
  uint32_t of(const std::string& item) {
    auto [at, added] = index.emplace(item, static_cast<uint32_t>(items.size()));
    if (added) items.push_back(item);
    return at->second;
  }
};

}  // namespace

uint32_t StyleTable::cell_format(const CellStyle& style) {
  auto found = indices_.find(style);
  if (found != indices_.end()) return found->second;
  styles_.push_back(style);
  const auto index = static_cast<uint32_t>(styles_.size());
  indices_.emplace(style, index);
  return index;
}

uint32_t StyleTable::hyperlink_format() {
  if (hyperlink_ == 0) {
    styles_.emplace_back();
    hyperlink_ = static_cast<uint32_t>(styles_.size());
  }
  return hyperlink_;
}

uint32_t StyleTable::differential_format(uint32_t cell_format) {
  auto found = std::find(differential_.begin(), differential_.end(), cell_format);
  if (found != differential_.end()) return static_cast<uint32_t>(found - differential_.begin());
  differential_.push_back(cell_format);
  return static_cast<uint32_t>(differential_.size() - 1);
}

std::string StyleTable::xml() const {
  Interned fonts, fills, borders;
  fonts.of(font_xml(nullptr, false));
  fills.of("<fill><patternFill patternType=\"none\"/></fill>");
  fills.of("<fill><patternFill patternType=\"gray125\"/></fill>");
  borders.of(border_xml(0));
  std::map<std::string, uint32_t> custom_formats;
  std::vector<std::string> xfs;
  // Fonts are numbered by first use, the hyperlink font after the others.
  for (size_t i = 0; i < styles_.size(); ++i) {
    if (i + 1 != hyperlink_) fonts.of(font_xml(&styles_[i], false));
  }
  const uint32_t hyperlink_font = hyperlink_ != 0 ? fonts.of(font_xml(nullptr, true)) : 0;
  xfs.push_back("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
  for (size_t i = 0; i < styles_.size(); ++i) {
    if (i + 1 == hyperlink_) {
      xfs.push_back(fmt::format("<xf numFmtId=\"0\" fontId=\"{}\" fillId=\"0\" borderId=\"0\" xfId=\"1\" "
                                "applyAlignment=\"1\" applyProtection=\"1\"/>",
                                hyperlink_font));
      continue;
    }
    const CellStyle& s = styles_[i];
    const uint32_t font = fonts.of(font_xml(&s, false));
    const std::string fill_text = fill_xml(s);
    const uint32_t fill = fill_text.empty() ? 0 : fills.of(fill_text);
    const uint32_t border = borders.of(border_xml(s.border));
    uint32_t number = 0;
    if (!s.num_format.empty()) {
      auto builtin = std::find(builtin_number_formats.begin(), builtin_number_formats.end(), s.num_format);
      if (builtin != builtin_number_formats.end()) {
        number = static_cast<uint32_t>(builtin - builtin_number_formats.begin());
      } else {
        number = custom_formats.emplace(s.num_format, 164 + custom_formats.size()).first->second;
      }
    }
    std::string xf = fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\" xfId=\"0\"",
                                 number, font, fill, border);
    if (number != 0) xf += " applyNumberFormat=\"1\"";
    if (font != 0) xf += " applyFont=\"1\"";
    if (fill != 0) xf += " applyFill=\"1\"";
    if (border != 0) xf += " applyBorder=\"1\"";
    std::string alignment;
    if (s.align != HAlign::general) {
      alignment += fmt::format(" horizontal=\"{}\"", horizontal_names[static_cast<size_t>(s.align)]);
    }
    if (s.valign != VAlign::general) {
      alignment += fmt::format(" vertical=\"{}\"", vertical_names[static_cast<size_t>(s.valign)]);
    }
    if (s.text_wrap) alignment += " wrapText=\"1\"";
    if (alignment.empty()) {
      xf += "/>";
    } else {
      xf += " applyAlignment=\"1\"><alignment" + alignment + "/></xf>";
    }
    xfs.push_back(std::move(xf));
  }

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  if (!custom_formats.empty()) {
    std::vector<std::pair<uint32_t, std::string>> ordered;
    for (const auto& [text, id] : custom_formats) ordered.emplace_back(id, text);
    std::sort(ordered.begin(), ordered.end());
    out += fmt::format("<numFmts count=\"{}\">", ordered.size());
    for (const auto& [id, text] : ordered) {
      out += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"", id);
      append_xml_attribute(out, text);
      out += "\"/>";
    }
    out += "</numFmts>";
  }
  auto list = [&](std::string_view name, const std::vector<std::string>& items) {
    out += fmt::format("<{} count=\"{}\">", name, items.size());
    for (const auto& item : items) out += item;
    out += fmt::format("</{}>", name);
  };
  list("fonts", fonts.items);
  list("fills", fills.items);
  list("borders", borders.items);
  if (hyperlink_ != 0) {
    out += fmt::format(
        "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"{}\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" "
        "applyBorder=\"0\" applyAlignment=\"0\" applyProtection=\"0\"><alignment vertical=\"top\"/>"
        "<protection locked=\"0\"/></xf></cellStyleXfs>",
        hyperlink_font);
  } else {
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  }
  list("cellXfs", xfs);
  if (hyperlink_ != 0) {
    out += "<cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/>"
           "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  } else {
    out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  }
  out += fmt::format("<dxfs count=\"{}\">", differential_.size());
  for (uint32_t xf : differential_) {
    const CellStyle& s = styles_[xf - 1];
    out += "<dxf>";
    if (s.bold || s.italic || s.underline || s.font_color) {
      out += "<font>";
      if (s.bold) out += "<b/>";
      if (s.italic) out += "<i/>";
      if (s.underline) out += "<u/>";
      if (s.font_color) out += fmt::format("<color rgb=\"{}\"/>", argb(*s.font_color));
      out += "</font>";
    }
    if (!s.num_format.empty()) {
      out += fmt::format("<numFmt numFmtId=\"164\" formatCode=\"");
      append_xml_attribute(out, s.num_format);
      out += "\"/>";
    }
    if (s.bg_color || s.fg_color) {
      out += "<fill><patternFill>";
      if (s.fg_color) out += fmt::format("<fgColor rgb=\"{}\"/>", argb(*s.fg_color));
      if (s.bg_color) out += fmt::format("<bgColor rgb=\"{}\"/>", argb(*s.bg_color));
      out += "</patternFill></fill>";
    }
    out += "</dxf>";
  }
  out += "</dxfs><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
  return out;
}

}  // namespace tarnwick::xlsx
