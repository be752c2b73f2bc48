#pragma once
// A chart's part (chartSpace) from what the workbook's Chart collected.
#include <optional>
#include <string>
#include <vector>

#include "xlsx/xlsx_workbook.h"

namespace tarnwick::xlsx {

struct AxisDesign {
  std::string name{};
  ChartFont name_font{};
  std::optional<ChartFont> num_font{};
  LabelPosition label_position = LabelPosition::next_to;
  std::string num_format{};  // empty: "General", linked to the source cells
};

struct ChartDesign {
  ChartType type = ChartType::column;
  std::vector<SeriesRange> series{};
  std::optional<std::string> title{};
  ChartFont title_font{};
  LegendPosition legend = LegendPosition::right;
  AxisDesign x{}, y{};
  std::string y2_name{};
};

// "'data-1'!$B$2:$C$2": a range as a chart formula; the sheet name is quoted
// unless it is a plain word.
std::string range_formula(const CellRange& range);

std::string chart_xml(const ChartDesign& chart);

}  // namespace tarnwick::xlsx
