#pragma once
// Text boxes of a worksheet, and the error every failure of the workbook layer
// throws.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {

// Every failure of the workbook layer, with a message that names the file or
// cell involved. `code` is the system's error number when a write failed.
class XlsxError : public std::runtime_error {
 public:
  explicit XlsxError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Size of a text box before scaling, in pixels (the usual spreadsheet default).
inline constexpr uint32_t default_text_box_width = 192;
inline constexpr uint32_t default_text_box_height = 120;

struct TextBoxFont {
  std::string name{};  // empty: the reader's default font
  double size = 11;
  bool bold = false;
  bool italic = false;
  std::optional<uint32_t> color{};  // 0xRRGGBB
};

struct TextBoxOptions {
  double x_scale = 1;
  double y_scale = 1;
  uint32_t width = default_text_box_width;    // pixels, before x_scale
  uint32_t height = default_text_box_height;  // pixels, before y_scale
  uint32_t x_offset = 0;                      // pixels from the anchor cell's corner
  uint32_t y_offset = 0;
  TextBoxFont font{};
};

// One text box anchored at a zero-based cell of a sheet. Lines of `text` become
// paragraphs.
struct TextBox {
  std::string sheet{};
  uint32_t row = 0;
  uint16_t col = 0;
  std::string text{};
  TextBoxOptions options{};
};

}  // namespace tarnwick::xlsx
