#pragma once
// A sheet's drawing part: its charts (anchored over two cells, from the sheet's
// column widths) and its text boxes (anchored at one cell, of a fixed size),
// and the drawing's relationships to the charts' parts.
#include <string>
#include <vector>

#include "xlsx/xlsx_textbox.h"
#include "xlsx/xlsx_workbook.h"

namespace tarnwick::xlsx {

struct ChartAnchor {
  Row row;
  Col col;
  double x_scale, y_scale;
  std::string chart_part;  // "xl/charts/chart3.xml"
};

// Column widths in pixels, for the anchors' far corners.
class ColumnPixels {
 public:
  virtual ~ColumnPixels() = default;
  virtual uint32_t column(Col col) const = 0;
  virtual uint32_t row(Row row) const = 0;
};

std::string drawing_xml(const std::vector<ChartAnchor>& charts, const std::vector<TextBox>& boxes,
                        const ColumnPixels& pixels);
std::string drawing_relationships(const std::vector<ChartAnchor>& charts);

}  // namespace tarnwick::xlsx
