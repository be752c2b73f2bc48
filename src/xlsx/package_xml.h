#pragma once
// The package's own parts: content types, relationships, the workbook part
// with its sheets and window, and the document properties.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::xlsx {

extern const std::string_view office_theme_xml;

struct SheetListing {
  std::string name;
  bool hidden = false;
  std::string print_titles{};  // "'Sheet'!$1:$2", empty when none
};

struct PackageListing {
  std::vector<SheetListing> sheets;
  size_t charts = 0, drawings = 0;
  std::optional<std::pair<uint32_t, uint32_t>> window{};  // pixels
};

std::string content_types_xml(const PackageListing& package);
std::string root_relationships_xml();
std::string workbook_relationships_xml(const PackageListing& package);
std::string workbook_xml(const PackageListing& package);
std::string app_xml(const PackageListing& package);
std::string core_xml();

}  // namespace tarnwick::xlsx
