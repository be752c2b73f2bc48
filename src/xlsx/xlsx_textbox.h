#pragma once
// Edits applied to a written XLSX package after libxlsxwriter has closed it.
// Debian's libxlsxwriter 1.1.4 has no text boxes, no window-size setting and no
// secondary chart axis, so those are added here by rewriting the package's XML
// parts (libzip + pugixml). The Workbook layer applies them to its temporary
// file before renaming it over the target, so a report is complete or absent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::xlsx {

// Every failure of the workbook layer, with a message that names the file or
// cell involved. `code` is libxlsxwriter's error number when it came from there.
class XlsxError : public std::runtime_error {
 public:
  explicit XlsxError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // The zip container outgrew 4 GB: the workbook must be rebuilt with ZIP64 on.
  bool needs_zip64() const;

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

// Moves series of a line, column or scatter chart onto a secondary value axis at the
// right. The chart is the `chart_index`-th one inserted into `sheet`.
struct SecondaryAxisChart {
  std::string sheet{};
  size_t chart_index = 0;
  std::vector<size_t> series{};  // zero-based series positions
  std::string axis_name{};       // empty: no axis title
};

struct WindowSize {
  uint32_t width = 0;  // pixels
  uint32_t height = 0;
};

struct PackageEdits {
  std::optional<WindowSize> window{};
  std::vector<TextBox> text_boxes{};
  std::vector<SecondaryAxisChart> secondary_axes{};

  bool empty() const { return !window && text_boxes.empty() && secondary_axes.empty(); }
};

// Rewrites the package at `xlsx` in place (libzip writes a sibling temporary and
// renames it). Throws XlsxError when the package or a named sheet is not found,
// or the file cannot be rewritten; the file is then left as it was.
void apply_package_edits(const std::filesystem::path& xlsx, const PackageEdits& edits);

void add_text_boxes(const std::filesystem::path& xlsx, std::span<const TextBox> boxes);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// Text safe for an XML text node: invalid UTF-8 becomes U+FFFD, control
// characters other than tab and line feed are dropped.
std::string xml_safe_text(std::string_view text);

}  // namespace tarnwick::xlsx
