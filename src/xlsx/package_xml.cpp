#include "xlsx/package_xml.h"

#include <ctime>

#include <fmt/format.h>

#include "xlsx/xml_escape.h"

namespace tarnwick::xlsx {
namespace {

constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view relationships_open =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
constexpr std::string_view office_relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Window sizes are stored in twips; the screen is taken at 96 pixels per inch.
constexpr uint32_t twips_per_pixel = 1440 / 96;

void override_type(std::string& out, std::string_view part, std::string_view type) {
  out += fmt::format("<Override PartName=\"/{}\" ContentType=\"application/{}\"/>", part, type);
}

}  // namespace

std::string content_types_xml(const PackageListing& p) {
  std::string out(declaration);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  override_type(out, "docProps/app.xml", "vnd.openxmlformats-officedocument.extended-properties+xml");
  override_type(out, "docProps/core.xml", "vnd.openxmlformats-package.core-properties+xml");
  override_type(out, "xl/styles.xml", "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  override_type(out, "xl/theme/theme1.xml", "vnd.openxmlformats-officedocument.theme+xml");
  override_type(out, "xl/workbook.xml", "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  for (size_t i = 1; i <= p.sheets.size(); ++i) {
    override_type(out, fmt::format("xl/worksheets/sheet{}.xml", i),
                  "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  }
  for (size_t i = 1; i <= p.charts; ++i) {
    override_type(out, fmt::format("xl/charts/chart{}.xml", i), "vnd.openxmlformats-officedocument.drawingml.chart+xml");
  }
  for (size_t i = 1; i <= p.drawings; ++i) {
    override_type(out, fmt::format("xl/drawings/drawing{}.xml", i), "vnd.openxmlformats-officedocument.drawing+xml");
  }
  return out + "</Types>";
}

std::string root_relationships_xml() {
  std::string out(declaration);
  out += relationships_open;
  out += fmt::format("<Relationship Id=\"rId1\" Type=\"{}officeDocument\" Target=\"xl/workbook.xml\"/>",
                     office_relationships);
  out += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
         "core-properties\" Target=\"docProps/core.xml\"/>";
  out += fmt::format("<Relationship Id=\"rId3\" Type=\"{}extended-properties\" Target=\"docProps/app.xml\"/>",
                     office_relationships);
  return out + "</Relationships>";
}

std::string workbook_relationships_xml(const PackageListing& p) {
  std::string out(declaration);
  out += relationships_open;
  size_t id = 1;
  for (size_t i = 1; i <= p.sheets.size(); ++i) {
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}worksheet\" Target=\"worksheets/sheet{}.xml\"/>", id++,
                       office_relationships, i);
  }
  out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}theme\" Target=\"theme/theme1.xml\"/>", id++,
                     office_relationships);
  out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}styles\" Target=\"styles.xml\"/>", id++,
                     office_relationships);
  return out + "</Relationships>";
}

std::string workbook_xml(const PackageListing& p) {
  std::string out(declaration);
  out += "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
         "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" ";
  const auto [width, height] = p.window.value_or(std::pair<uint32_t, uint32_t>{1073, 644});
  out += fmt::format("windowWidth=\"{}\" windowHeight=\"{}\"/></bookViews><sheets>", width * twips_per_pixel,
                     height * twips_per_pixel);
  for (size_t i = 0; i < p.sheets.size(); ++i) {
    out += "<sheet name=\"";
    append_xml_attribute(out, p.sheets[i].name);
    out += fmt::format("\" sheetId=\"{}\"{} r:id=\"rId{}\"/>", i + 1, p.sheets[i].hidden ? " state=\"hidden\"" : "",
                       i + 1);
  }
  out += "</sheets>";
  bool names = false;
  for (size_t i = 0; i < p.sheets.size(); ++i) {
    if (p.sheets[i].print_titles.empty()) continue;
    if (!names) out += "<definedNames>";
    names = true;
    out += fmt::format("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"{}\">", i);
    append_xml_text(out, p.sheets[i].print_titles);
    out += "</definedName>";
  }
  if (names) out += "</definedNames>";
  return out + "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

std::string app_xml(const PackageListing& p) {
  std::string out(declaration);
  out += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Application>Microsoft "
         "Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs>"
         "<vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>";
  out += fmt::format("<vt:variant><vt:i4>{}</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
                     "<vt:vector size=\"{}\" baseType=\"lpstr\">",
                     p.sheets.size(), p.sheets.size());
  for (const auto& sheet : p.sheets) {
    out += "<vt:lpstr>";
    append_xml_text(out, sheet.name);
    out += "</vt:lpstr>";
  }
  out += "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false"
         "</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";
  return out;
}

std::string core_xml() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(declaration);
  out += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>";
  out += fmt::format("<dcterms:created xsi:type=\"dcterms:W3CDTF\">{0}</dcterms:created>"
                     "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">{0}</dcterms:modified></cp:coreProperties>",
                     stamp);
  return out;
}

}  // namespace tarnwick::xlsx
