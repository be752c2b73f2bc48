#include "xlsx/xlsx_textbox.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace tarnwick::xlsx {
namespace {

constexpr const char* ns_spreadsheet_drawing =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr const char* ns_drawing_main = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* ns_chart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr const char* ns_relationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* ns_package_relationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* rel_office_document =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* rel_drawing =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
constexpr const char* content_type_drawing = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr const char* content_type_rels = "application/vnd.openxmlformats-package.relationships+xml";

constexpr int64_t emu_per_pixel = 9525;
// Default cell size in pixels; only used for the shape's advisory absolute offset,
// readers place the shape by its anchor cell.
constexpr int64_t default_col_pixels = 64;
constexpr int64_t default_row_pixels = 20;
// Window sizes are stored in twips; the screen is taken at 96 pixels per inch.
constexpr uint32_t twips_per_pixel = 1440 / 96;

std::string directory_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string{} : part.substr(0, slash + 1);
}

std::string rels_part_of(const std::string& part) {
  auto slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? std::string{} : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(start, slash - start);
    if (piece == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!piece.empty() && piece != ".") {
      out.emplace_back(piece);
    }
    start = slash + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string>& pieces, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < pieces.size(); ++i) {
    if (!out.empty()) out += '/';
    out += pieces[i];
  }
  return out;
}

// Part name (no leading slash) that a relationship target of `source` points at.
std::string resolve_target(const std::string& source, std::string_view target) {
  if (!target.empty() && target.front() == '/') return join_path(split_path(target));
  return join_path(split_path(directory_of(source) + std::string(target)));
}

// Relationship target from the part `source` to the part `part`.
std::string relative_target(const std::string& source, const std::string& part) {
  auto from = split_path(directory_of(source));
  auto to = split_path(part);
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (size_t i = common; i < from.size(); ++i) out += "../";
  return out + join_path(to, common);
}

constexpr zip_uint32_t fast_deflate_level = 1;

std::string zip_message(zip_t* zip) { return zip_error_strerror(zip_get_error(zip)); }

// The package opened for editing: parts are parsed on first use and written back
// on commit only when edited. A workbook has thousands of parts; `settle` turns
// the edited ones into bytes and drops every parsed part except the few that all
// edits share, so memory holds one sheet's parts at a time, not the package's.
class Package {
 public:
  explicit Package(const std::filesystem::path& path) : path_(path) {
    int error = 0;
    zip_ = zip_open(path.c_str(), 0, &error);
    if (zip_ == nullptr) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      std::string message = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw XlsxError(fmt::format("xlsx: cannot open {} as a package: {}", path.string(), message));
    }
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package() {
    if (zip_ != nullptr) zip_discard(zip_);
  }

  bool has(const std::string& part) const {
    return docs_.contains(part) || settled_.contains(part) || zip_name_locate(zip_, part.c_str(), 0) >= 0;
  }

  pugi::xml_document& xml(const std::string& part) {
    auto found = docs_.find(part);
    if (found != docs_.end()) return *found->second;
    // A part settled earlier is parsed again from its edited bytes, not the original.
    std::string bytes;
    if (auto settled = settled_.find(part); settled != settled_.end()) {
      bytes = std::move(settled->second);
      settled_.erase(settled);
      edited_.insert(part);
    } else {
      bytes = read(part);
    }
    auto doc = std::make_unique<pugi::xml_document>();
    auto parsed = doc->load_buffer(bytes.data(), bytes.size(),
                                   pugi::parse_default | pugi::parse_declaration);
    if (!parsed) {
      throw XlsxError(fmt::format("xlsx: part {} of {} is not well-formed XML: {}", part,
                                  path_.string(), parsed.description()));
    }
    return *docs_.emplace(part, std::move(doc)).first->second;
  }

  pugi::xml_document& edit(const std::string& part) {
    edited_.insert(part);
    return xml(part);
  }

  pugi::xml_document& create(const std::string& part) {
    auto doc = std::make_unique<pugi::xml_document>();
    auto decl = doc->append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    edited_.insert(part);
    settled_.erase(part);
    return *docs_.insert_or_assign(part, std::move(doc)).first->second;
  }

  // Serializes the edited parts and forgets every parsed part but `shared`.
  void settle(const std::set<std::string>& shared) {
    for (auto it = docs_.begin(); it != docs_.end();) {
      if (shared.contains(it->first)) {
        ++it;
        continue;
      }
      if (edited_.erase(it->first)) settled_.insert_or_assign(it->first, serialized(*it->second));
      it = docs_.erase(it);
    }
  }

  void commit() {
    settle({});
    for (auto& [part, bytes] : settled_) {
      // libzip reads the buffer only in zip_close; the map keeps it alive until then.
      zip_source_t* source = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
      const zip_int64_t index =
          source == nullptr ? -1 : zip_file_add(zip_, part.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        if (source != nullptr) zip_source_free(source);
        throw XlsxError(fmt::format("xlsx: cannot store part {} in {}: {}", part, path_.string(),
                                    zip_message(zip_)));
      }
      // The fastest deflate level: these parts are mostly repetitive markup,
      // where level 1 compresses nearly as well at a fraction of the time.
      zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, fast_deflate_level);
    }
    if (zip_close(zip_) != 0) {
      throw XlsxError(fmt::format("xlsx: cannot rewrite {}: {}", path_.string(), zip_message(zip_)));
    }
    zip_ = nullptr;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  static std::string serialized(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(out).str();
  }

  std::string read(const std::string& part) {
    zip_stat_t st;
    if (zip_stat(zip_, part.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      throw XlsxError(fmt::format("xlsx: {} has no part {}", path_.string(), part));
    }
    std::string bytes(st.size, '\0');
    zip_file_t* file = zip_fopen(zip_, part.c_str(), 0);
    zip_int64_t got = file == nullptr ? -1 : zip_fread(file, bytes.data(), bytes.size());
    if (file != nullptr) zip_fclose(file);
    if (got != static_cast<zip_int64_t>(bytes.size())) {
      throw XlsxError(fmt::format("xlsx: cannot read part {} of {}", part, path_.string()));
    }
    return bytes;
  }

  std::filesystem::path path_;
  zip_t* zip_ = nullptr;
  std::map<std::string, std::unique_ptr<pugi::xml_document>> docs_;
  std::set<std::string> edited_;
  std::map<std::string, std::string> settled_;  // edited parts already serialized
};

// Makes sure the root element binds `prefix` to `uri`, so that elements we add
// with that prefix mean what we intend.
void bind_prefix(pugi::xml_node root, const char* prefix, const char* uri, const Package& package) {
  std::string attribute = fmt::format("xmlns:{}", prefix);
  pugi::xml_attribute bound = root.attribute(attribute.c_str());
  if (!bound) {
    root.append_attribute(attribute.c_str()) = uri;
  } else if (std::string_view(bound.value()) != uri) {
    throw XlsxError(fmt::format("xlsx: {} binds prefix {} to an unexpected namespace in <{}>",
                                package.path().string(), prefix, root.name()));
  }
}

std::string relationship_target(Package& package, const std::string& source, const char* id) {
  std::string rels = rels_part_of(source);
  if (!package.has(rels)) return {};
  for (auto rel : package.xml(rels).document_element().children("Relationship")) {
    if (std::string_view(rel.attribute("Id").value()) == id) {
      return resolve_target(source, rel.attribute("Target").value());
    }
  }
  return {};
}

std::string workbook_part(Package& package) {
  for (auto rel : package.xml("_rels/.rels").document_element().children("Relationship")) {
    if (std::string_view(rel.attribute("Type").value()) == rel_office_document) {
      return resolve_target("", rel.attribute("Target").value());
    }
  }
  throw XlsxError(fmt::format("xlsx: {} has no workbook part", package.path().string()));
}

std::string sheet_part(Package& package, const std::string& sheet) {
  std::string workbook = workbook_part(package);
  auto sheets = package.xml(workbook).document_element().child("sheets");
  for (auto node : sheets.children("sheet")) {
    if (sheet == node.attribute("name").value()) {
      std::string part = relationship_target(package, workbook, node.attribute("r:id").value());
      if (!part.empty()) return part;
    }
  }
  throw XlsxError(fmt::format("xlsx: {} has no sheet named '{}'", package.path().string(), sheet));
}

std::string unused_relationship_id(const pugi::xml_node& relationships) {
  std::set<std::string> used;
  for (auto rel : relationships.children("Relationship")) used.insert(rel.attribute("Id").value());
  for (unsigned n = 1;; ++n) {
    std::string id = fmt::format("rId{}", n);
    if (!used.contains(id)) return id;
  }
}

pugi::xml_node relationships_of(Package& package, const std::string& source) {
  std::string rels = rels_part_of(source);
  if (package.has(rels)) return package.edit(rels).document_element();
  auto root = package.create(rels).append_child("Relationships");
  root.append_attribute("xmlns") = ns_package_relationships;
  return root;
}

void declare_content_type(Package& package, const std::string& part, const char* type) {
  auto types = package.edit("[Content_Types].xml").document_element();
  bool rels_default = false;
  for (auto d : types.children("Default")) {
    if (std::string_view(d.attribute("Extension").value()) == "rels") rels_default = true;
  }
  if (!rels_default) {
    auto d = types.prepend_child("Default");
    d.append_attribute("Extension") = "rels";
    d.append_attribute("ContentType") = content_type_rels;
  }
  std::string name = "/" + part;
  for (auto o : types.children("Override")) {
    if (name == o.attribute("PartName").value()) return;
  }
  auto o = types.append_child("Override");
  o.append_attribute("PartName") = name.c_str();
  o.append_attribute("ContentType") = type;
}

// The worksheet's children are ordered by the schema; <drawing> comes before these.
void insert_drawing_element(pugi::xml_node worksheet, const std::string& rel_id) {
  static constexpr std::array<std::string_view, 9> after_drawing = {
      "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects",
      "controls", "webPublishItems", "tableParts", "extLst"};
  pugi::xml_node before;
  for (auto child : worksheet.children()) {
    if (std::find(after_drawing.begin(), after_drawing.end(), child.name()) != after_drawing.end()) {
      before = child;
      break;
    }
  }
  auto drawing = before ? worksheet.insert_child_before("drawing", before)
                        : worksheet.append_child("drawing");
  drawing.append_attribute("r:id") = rel_id.c_str();
}

std::string existing_drawing_part(Package& package, const std::string& sheet) {
  std::string rels = rels_part_of(sheet);
  if (!package.has(rels)) return {};
  for (auto rel : package.xml(rels).document_element().children("Relationship")) {
    if (std::string_view(rel.attribute("Type").value()) == rel_drawing) {
      return resolve_target(sheet, rel.attribute("Target").value());
    }
  }
  return {};
}

// The sheet's drawing part, created with its relationship, the sheet's <drawing>
// element and its content type when the sheet has none yet.
std::string drawing_part_of(Package& package, const std::string& sheet) {
  std::string existing = existing_drawing_part(package, sheet);
  if (!existing.empty()) return existing;

  std::string part;
  for (unsigned n = 1; part.empty() || package.has(part); ++n) {
    part = fmt::format("xl/drawings/drawing{}.xml", n);
  }
  auto root = package.create(part).append_child("xdr:wsDr");
  root.append_attribute("xmlns:xdr") = ns_spreadsheet_drawing;
  root.append_attribute("xmlns:a") = ns_drawing_main;

  auto relationships = relationships_of(package, sheet);
  std::string id = unused_relationship_id(relationships);
  auto rel = relationships.append_child("Relationship");
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = rel_drawing;
  rel.append_attribute("Target") = relative_target(sheet, part).c_str();

  auto worksheet = package.edit(sheet).document_element();
  bind_prefix(worksheet, "r", ns_relationships, package);
  insert_drawing_element(worksheet, id);
  declare_content_type(package, part, content_type_drawing);
  return part;
}

unsigned next_shape_id(pugi::xml_node root) {
  unsigned highest = 1;
  for (auto node : root.select_nodes("//*[local-name()='cNvPr']")) {
    highest = std::max(highest, node.node().attribute("id").as_uint());
  }
  return highest + 1;
}

std::string hex_color(uint32_t rgb) { return fmt::format("{:06X}", rgb & 0xFFFFFFu); }

pugi::xml_node add_solid_fill(pugi::xml_node parent, uint32_t rgb) {
  auto fill = parent.append_child("a:solidFill");
  fill.append_child("a:srgbClr").append_attribute("val") = hex_color(rgb).c_str();
  return fill;
}

void add_run_properties(pugi::xml_node run_or_paragraph, const char* element, const TextBoxFont& font) {
  auto props = run_or_paragraph.append_child(element);
  props.append_attribute("lang") = "en-US";
  props.append_attribute("sz") = static_cast<int>(std::lround(font.size * 100));
  props.append_attribute("b") = font.bold ? 1 : 0;
  props.append_attribute("i") = font.italic ? 1 : 0;
  if (font.color) add_solid_fill(props, *font.color);
  if (!font.name.empty()) props.append_child("a:latin").append_attribute("typeface") = font.name.c_str();
}

void add_paragraphs(pugi::xml_node body, std::string_view text, const TextBoxFont& font) {
  std::string safe = xml_safe_text(text);
  std::string_view rest = safe;
  while (true) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto paragraph = body.append_child("a:p");
    if (line.empty()) {
      add_run_properties(paragraph, "a:endParaRPr", font);
    } else {
      auto run = paragraph.append_child("a:r");
      add_run_properties(run, "a:rPr", font);
      run.append_child("a:t").text().set(std::string(line).c_str());
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
}

pugi::xml_node add_value_child(pugi::xml_node parent, const char* name, int64_t value) {
  auto node = parent.append_child(name);
  node.text().set(static_cast<long long>(value));
  return node;
}

// A one-cell anchor keeps the box at its cell with a fixed size, so the shape does
// not depend on the column widths that were set on the sheet.
void append_text_box(pugi::xml_node root, const TextBox& box) {
  const TextBoxOptions& o = box.options;
  const int64_t cx = std::llround(o.width * o.x_scale * emu_per_pixel);
  const int64_t cy = std::llround(o.height * o.y_scale * emu_per_pixel);
  const unsigned id = next_shape_id(root);

  auto anchor = root.append_child("xdr:oneCellAnchor");
  auto from = anchor.append_child("xdr:from");
  add_value_child(from, "xdr:col", box.col);
  add_value_child(from, "xdr:colOff", int64_t{o.x_offset} * emu_per_pixel);
  add_value_child(from, "xdr:row", box.row);
  add_value_child(from, "xdr:rowOff", int64_t{o.y_offset} * emu_per_pixel);
  auto ext = anchor.append_child("xdr:ext");
  ext.append_attribute("cx") = static_cast<long long>(cx);
  ext.append_attribute("cy") = static_cast<long long>(cy);

  auto shape = anchor.append_child("xdr:sp");
  shape.append_attribute("macro") = "";
  shape.append_attribute("textlink") = "";
  auto nv = shape.append_child("xdr:nvSpPr");
  auto c_nv = nv.append_child("xdr:cNvPr");
  c_nv.append_attribute("id") = id;
  c_nv.append_attribute("name") = fmt::format("TextBox {}", id - 1).c_str();
  nv.append_child("xdr:cNvSpPr").append_attribute("txBox") = 1;

  auto props = shape.append_child("xdr:spPr");
  auto xfrm = props.append_child("a:xfrm");
  auto off = xfrm.append_child("a:off");
  off.append_attribute("x") =
      static_cast<long long>((box.col * default_col_pixels + o.x_offset) * emu_per_pixel);
  off.append_attribute("y") =
      static_cast<long long>((box.row * default_row_pixels + o.y_offset) * emu_per_pixel);
  auto size = xfrm.append_child("a:ext");
  size.append_attribute("cx") = static_cast<long long>(cx);
  size.append_attribute("cy") = static_cast<long long>(cy);
  auto geometry = props.append_child("a:prstGeom");
  geometry.append_attribute("prst") = "rect";
  geometry.append_child("a:avLst");
  add_solid_fill(props, 0xFFFFFF);
  auto line = props.append_child("a:ln");
  line.append_attribute("w") = 9525;
  line.append_attribute("cmpd") = "sng";
  add_solid_fill(line, 0x000000);

  auto body = shape.append_child("xdr:txBody");
  auto body_props = body.append_child("a:bodyPr");
  body_props.append_attribute("vertOverflow") = "clip";
  body_props.append_attribute("wrap") = "square";
  body_props.append_attribute("rtlCol") = 0;
  body_props.append_attribute("anchor") = "t";
  body.append_child("a:lstStyle");
  add_paragraphs(body, box.text, o.font);

  anchor.append_child("xdr:clientData");
}

void add_text_box(Package& package, const TextBox& box) {
  std::string sheet = sheet_part(package, box.sheet);
  std::string drawing = drawing_part_of(package, sheet);
  auto root = package.edit(drawing).document_element();
  bind_prefix(root, "xdr", ns_spreadsheet_drawing, package);
  bind_prefix(root, "a", ns_drawing_main, package);
  append_text_box(root, box);
}

void set_window_size(Package& package, const WindowSize& size) {
  std::string workbook = workbook_part(package);
  auto view = package.edit(workbook).document_element().child("bookViews").child("workbookView");
  if (!view) {
    throw XlsxError(fmt::format("xlsx: {} has no workbook view", package.path().string()));
  }
  auto set = [&](const char* name, uint32_t value) {
    auto attribute = view.attribute(name);
    if (!attribute) attribute = view.append_attribute(name);
    attribute = value;
  };
  set("windowWidth", size.width * twips_per_pixel);
  set("windowHeight", size.height * twips_per_pixel);
}

// ---- charts on a secondary axis --------------------------------------------------------

std::string chart_part(Package& package, const SecondaryAxisChart& request) {
  std::string sheet = sheet_part(package, request.sheet);
  std::string drawing = existing_drawing_part(package, sheet);
  if (!drawing.empty()) {
    size_t index = 0;
    for (auto frame : package.xml(drawing).select_nodes("//xdr:graphicFrame")) {
      if (index++ != request.chart_index) continue;
      auto chart = frame.node().select_node(".//c:chart").node();
      std::string part = relationship_target(package, drawing, chart.attribute("r:id").value());
      if (!part.empty()) return part;
    }
  }
  throw XlsxError(fmt::format("xlsx: sheet '{}' of {} has no chart number {}", request.sheet,
                              package.path().string(), request.chart_index + 1));
}

pugi::xml_node axis_with_id(pugi::xml_node plot_area, unsigned id) {
  for (auto axis : plot_area.children()) {
    std::string_view name = axis.name();
    if ((name == "c:catAx" || name == "c:valAx" || name == "c:dateAx") &&
        axis.child("c:axId").attribute("val").as_uint() == id) {
      return axis;
    }
  }
  return {};
}

void set_child_value(pugi::xml_node parent, const char* name, const char* value,
                     pugi::xml_node insert_after = {}) {
  auto child = parent.child(name);
  if (!child) {
    child = insert_after ? parent.insert_child_after(name, insert_after) : parent.append_child(name);
  }
  auto attribute = child.attribute("val");
  if (!attribute) attribute = child.append_attribute("val");
  attribute = value;
}

void add_axis_title(pugi::xml_node axis, pugi::xml_node after, const std::string& text) {
  auto title = axis.insert_child_after("c:title", after);
  auto rich = title.append_child("c:tx").append_child("c:rich");
  auto body = rich.append_child("a:bodyPr");
  body.append_attribute("rot") = "-5400000";
  body.append_attribute("vert") = "horz";
  rich.append_child("a:lstStyle");
  auto paragraph = rich.append_child("a:p");
  paragraph.append_child("a:pPr").append_child("a:defRPr");
  auto run = paragraph.append_child("a:r");
  run.append_child("a:rPr").append_attribute("lang") = "en-US";
  run.append_child("a:t").text().set(xml_safe_text(text).c_str());
  title.append_child("c:layout");
}

// The value axis on the right: a copy of the primary one without gridlines, crossing
// the hidden secondary category axis at its maximum.
pugi::xml_node add_secondary_value_axis(pugi::xml_node plot_area, pugi::xml_node primary,
                                        unsigned id, unsigned cross_id, const std::string& name) {
  auto axis = plot_area.append_copy(primary);
  axis.child("c:axId").attribute("val") = id;
  axis.child("c:crossAx").attribute("val") = cross_id;
  axis.remove_child("c:majorGridlines");
  axis.remove_child("c:title");
  set_child_value(axis, "c:axPos", "r");
  axis.remove_child("c:crossesAt");
  set_child_value(axis, "c:crosses", "max", axis.child("c:crossAx"));
  if (!name.empty()) {
    pugi::xml_node after = axis.child("c:axPos");
    if (axis.child("c:minorGridlines")) after = axis.child("c:minorGridlines");
    add_axis_title(axis, after, name);
  }
  return axis;
}

void add_secondary_category_axis(pugi::xml_node plot_area, pugi::xml_node primary, unsigned id,
                                 unsigned cross_id) {
  auto axis = plot_area.append_copy(primary);
  axis.child("c:axId").attribute("val") = id;
  axis.child("c:crossAx").attribute("val") = cross_id;
  axis.remove_child("c:title");
  axis.remove_child("c:majorGridlines");
  set_child_value(axis, "c:delete", "1", axis.child("c:scaling"));
}

void move_series_to_secondary_axis(Package& package, const SecondaryAxisChart& request) {
  std::string part = chart_part(package, request);
  auto space = package.edit(part).document_element();
  bind_prefix(space, "c", ns_chart, package);
  bind_prefix(space, "a", ns_drawing_main, package);
  auto plot_area = space.child("c:chart").child("c:plotArea");
  pugi::xml_node group;
  for (auto child : plot_area.children()) {
    std::string_view name = child.name();
    if (name == "c:lineChart" || name == "c:barChart" || name == "c:areaChart" || name == "c:scatterChart") {
      group = child;
      break;
    }
  }
  std::vector<pugi::xml_node> series;
  if (group) {
    for (auto s : group.children("c:ser")) series.push_back(s);
  }
  auto ax_ids = group.children("c:axId");
  auto first_id = ax_ids.begin();
  if (!group || first_id == ax_ids.end() || std::next(first_id) == ax_ids.end()) {
    throw XlsxError(fmt::format("xlsx: chart {} of {} has no line, column or scatter plot with axes", part,
                                package.path().string()));
  }
  const unsigned category_id = first_id->attribute("val").as_uint();
  const unsigned value_id = std::next(first_id)->attribute("val").as_uint();
  auto primary_category = axis_with_id(plot_area, category_id);
  auto primary_value = axis_with_id(plot_area, value_id);
  if (!primary_category || !primary_value) {
    throw XlsxError(fmt::format("xlsx: chart {} of {} lacks its axes", part, package.path().string()));
  }
  for (size_t index : request.series) {
    if (index >= series.size()) {
      throw XlsxError(fmt::format("xlsx: chart {} of {} has no series number {}", part,
                                  package.path().string(), index + 1));
    }
  }

  unsigned highest = 0;
  for (auto node : plot_area.select_nodes(".//c:axId")) {
    highest = std::max(highest, node.node().attribute("val").as_uint());
  }
  const unsigned secondary_category = highest + 1, secondary_value = highest + 2;

  auto secondary = plot_area.insert_copy_after(group, group);
  std::vector<pugi::xml_node> copies(secondary.children("c:ser").begin(), secondary.children("c:ser").end());
  for (size_t i = 0; i < series.size(); ++i) {
    bool moves = std::find(request.series.begin(), request.series.end(), i) != request.series.end();
    (moves ? group : secondary).remove_child(moves ? series[i] : copies[i]);
  }
  auto copy_ids = secondary.children("c:axId").begin();
  copy_ids->attribute("val") = secondary_category;
  std::next(copy_ids)->attribute("val") = secondary_value;

  add_secondary_value_axis(plot_area, primary_value, secondary_value, secondary_category,
                           request.axis_name);
  add_secondary_category_axis(plot_area, primary_category, secondary_category, secondary_value);
}

// Appends one UTF-8 sequence starting at text[i] to out (or U+FFFD when it is not
// well formed); returns the number of bytes consumed.
size_t copy_utf8_sequence(std::string_view text, size_t i, std::string& out) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) {
    out += replacement;
    return 1;
  }
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      out += replacement;
      return 1;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::array<uint32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  bool not_a_character = code == 0xFFFE || code == 0xFFFF;
  if (code < smallest[length] || code > 0x10FFFF || surrogate || not_a_character) {
    out += replacement;
    return 1;
  }
  out.append(text.substr(i, length));
  return length;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
    } else {
      i += copy_utf8_sequence(text, i, out);
    }
  }
  return out;
}

std::string xml_safe_text(std::string_view text) {
  std::string out = repair_utf8(text);
  std::erase_if(out, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
  return out;
}

void apply_package_edits(const std::filesystem::path& xlsx, const PackageEdits& edits) {
  if (edits.empty()) return;
  Package package(xlsx);
  if (edits.window) set_window_size(package, *edits.window);
  // The parts every sheet's edits touch stay parsed; a sheet's own parts are
  // settled once its edits are done. Edits come sheet by sheet, in the order
  // the sheets were written.
  const std::string workbook = workbook_part(package);
  const std::set<std::string> shared{"[Content_Types].xml", "_rels/.rels", workbook, rels_part_of(workbook)};
  auto settle_on_sheet_change = [&, last = std::string()](const std::string& sheet) mutable {
    if (!last.empty() && sheet != last) package.settle(shared);
    last = sheet;
  };
  for (const auto& request : edits.secondary_axes) {
    settle_on_sheet_change(request.sheet);
    move_series_to_secondary_axis(package, request);
  }
  for (const auto& box : edits.text_boxes) {
    settle_on_sheet_change(box.sheet);
    add_text_box(package, box);
  }
  package.commit();
}

void add_text_boxes(const std::filesystem::path& xlsx, std::span<const TextBox> boxes) {
  PackageEdits edits;
  edits.text_boxes.assign(boxes.begin(), boxes.end());
  apply_package_edits(xlsx, edits);
}

}  // namespace tarnwick::xlsx
