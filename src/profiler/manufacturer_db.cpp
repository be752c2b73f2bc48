#include "profiler/manufacturer_db.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace tarnwick {
namespace {

constexpr size_t longest_key = 13;

struct ParsedKey {
  uint64_t value;
  unsigned digits;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "AA:BB:CC:D" style text: hex digits with a colon after every second one,
// never ending on a colon. Case does not matter, so a lower-case address finds
// the upper-case keys without being copied.
std::optional<ParsedKey> parse_key(std::string_view text) {
  const size_t size = text.size();
  if (size == 0 || size > longest_key || size % 3 == 0) return std::nullopt;
  const char* chars = text.data();
  ParsedKey key{0, 0};
  for (size_t i = 0; i < size; ++i) {
    if (i % 3 == 2) {
      if (chars[i] != ':') return std::nullopt;
      continue;
    }
    int digit = hex_digit(chars[i]);
    if (digit < 0) return std::nullopt;
    key.value = (key.value << 4) | static_cast<uint64_t>(digit);
    ++key.digits;
  }
  return key;
}

constexpr uint64_t make_code(unsigned digits, uint64_t value) {
  return (static_cast<uint64_t>(digits) << 40) | value;
}

bool is_stored_width(unsigned digits) { return digits >= 6 && digits <= 9; }

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0, std::ios::beg);
  if (!in.read(text.data(), size)) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> existing_table_in(const std::filesystem::path& dir) {
  std::error_code ec;
  auto file = dir / manufacturer_db_file_name;
  if (std::filesystem::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

std::optional<std::filesystem::path> program_share_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return (exe.parent_path() / ".." / "share" / "tarnwick").lexically_normal();
}

}  // namespace

std::optional<OuiTable> OuiTable::parse(std::string text) {
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
  OuiTable table;
  table.entries_.reserve(std::ranges::count(text, '\n'));
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* line = begin; line < end;) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (!line_end) line_end = end;
    const char* next_line = line_end + 1;
    if (line_end > line && line_end[-1] == '\r') --line_end;
    if (line == line_end || *line == '#') {
      line = next_line;
      continue;
    }
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', line_end - line));
    if (!tab || tab + 1 == line_end) return std::nullopt;
    auto key = parse_key(std::string_view(line, tab - line));
    if (!key || !is_stored_width(key->digits)) return std::nullopt;
    table.entries_.push_back({make_code(key->digits, key->value), static_cast<uint32_t>(tab + 1 - begin),
                              static_cast<uint32_t>(line_end - tab - 1)});
    line = next_line;
  }
  // The build writes the lines in key order, so the sort is only a fallback
  // for a table put together by hand. Stable, so that of two lines with one
  // key the first is the one found.
  auto by_code = [](const Entry& a, const Entry& b) { return a.code < b.code; };
  if (!std::is_sorted(table.entries_.begin(), table.entries_.end(), by_code)) {
    std::stable_sort(table.entries_.begin(), table.entries_.end(), by_code);
  }
  table.text_ = std::move(text);
  return table;
}

std::optional<std::string_view> OuiTable::find_code(uint64_t code) const {
  auto it = std::ranges::lower_bound(entries_, code, {}, &Entry::code);
  if (it == entries_.end() || it->code != code) return std::nullopt;
  return std::string_view(text_).substr(it->name_offset, it->name_length);
}

std::optional<std::string_view> OuiTable::find(std::string_view key) const {
  auto parsed = parse_key(key);
  if (!parsed) return std::nullopt;
  switch (parsed->digits) {
    case 6:
    case 9:
      return find_code(make_code(parsed->digits, parsed->value));
    case 8:
      // An eight-digit key is either stored as such or lies in a 28-bit block.
      if (auto name = find_code(make_code(8, parsed->value))) return name;
      return find_code(make_code(7, parsed->value >> 4));
    default:
      return std::nullopt;
  }
}

ManufacturerDB::ManufacturerDB(const Logger* logger)
    : logger_(logger ? logger : &Logger::channel(manufacturer_db_channel)) {
  oui_db = load_db();
}

ManufacturerDB::ManufacturerDB(NoLoad, std::shared_ptr<const OuiTable> table, const Logger* logger)
    : oui_db(std::move(table)), logger_(logger ? logger : &Logger::channel(manufacturer_db_channel)) {}

ManufacturerDB ManufacturerDB::with_table(std::shared_ptr<const OuiTable> table, const Logger* logger) {
  return ManufacturerDB(NoLoad{}, std::move(table), logger);
}

std::shared_ptr<const OuiTable> ManufacturerDB::load_db() const {
  std::optional<OuiTable> table;
  if (auto path = locate_db_file()) {
    if (auto text = read_whole_file(*path)) table = OuiTable::parse(std::move(*text));
  }
  if (!table) {
    logger_->error("*** Error importing manufacturer DB");
    return nullptr;
  }
  return std::make_shared<const OuiTable>(std::move(*table));
}

std::optional<std::string_view> ManufacturerDB::get_manufacturer(std::string_view mac) const {
  if (!oui_db || oui_db->empty() || mac.size() != 17) return manufacturer_lookup_error;
  for (size_t length : {13, 11, 8}) {
    if (auto name = oui_db->find(mac.substr(0, length))) return name;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> ManufacturerDB::locate_db_file() {
  if (const char* override_dir = std::getenv("TARNWICK_DATA_DIR")) {
    return existing_table_in(override_dir);
  }
  if (auto dir = program_share_dir()) {
    if (auto file = existing_table_in(*dir)) return file;
  }
  for (const char* dir : {TARNWICK_DATA_INSTALL_DIR, TARNWICK_BUILD_DATA_DIR}) {
    if (auto file = existing_table_in(dir)) return file;
  }
  return std::nullopt;
}

}  // namespace tarnwick
