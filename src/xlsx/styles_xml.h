#pragma once
// The workbook's cell formats and the styles part that holds them: fonts,
// fills, borders and number formats shared between formats, one cell format
// (xf) per distinct style, and the differential formats of conditional rules.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlsx/xlsx_workbook.h"

namespace tarnwick::xlsx {

class StyleTable {
 public:
  // The cell format index of a style (1 and up; 0 is the default format).
  uint32_t cell_format(const CellStyle& style);
  // The format of link cells written without one (the "Hyperlink" cell style).
  uint32_t hyperlink_format();
  // The differential format index of a cell format used by a conditional rule.
  uint32_t differential_format(uint32_t cell_format);

  std::string xml() const;

 private:
  std::vector<CellStyle> styles_;  // by cell format index - 1
  std::unordered_map<CellStyle, uint32_t, CellStyleHash> indices_;
  uint32_t hyperlink_ = 0;
  std::vector<uint32_t> differential_;  // cell formats, by differential index
};

}  // namespace tarnwick::xlsx
