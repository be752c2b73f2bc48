#pragma once
// The manufacturer table: the start of a MAC address to the short manufacturer
// name of the IEEE assignment (IntelCor, SamsungE, Apple, ...).
//
// The map is keyed by upper-case colon text of three lengths: 13 characters
// (nine hex digits, the 36-bit MA-S / IAB blocks), 11 characters (eight hex
// digits) and 8 characters (the OUI). A lookup tries the longest key first.
//
// The table file `manufacturerdb` is made by the build from Wireshark's
// `manuf` file (data/make_manufacturerdb.py). Its lines are "KEY<TAB>NAME";
// '#' lines are comments. Every 11-character key of the map lies in a 28-bit
// MA-M block, so the file stores those blocks once as 10-character keys
// (seven hex digits, "AA:BB:CC:D") that stand for all sixteen 11-character keys
// under them, instead of sixteen identical lines per block.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging.h"

namespace tarnwick {

inline constexpr const char* manufacturer_db_channel = "manufacturer_db";
inline constexpr const char* manufacturer_db_file_name = "manufacturerdb";
// What every lookup answers when the table is not loaded.
inline constexpr std::string_view manufacturer_lookup_error = "Error";

// The loaded table: one buffer holding the file, and the keys sorted by
// (digit count, prefix value) with their names as spans of that buffer.
class OuiTable {
 public:
  // Parses the table file's text; nullopt when a line is malformed.
  static std::optional<OuiTable> parse(std::string text);

  // `key`: colon hex text of 8, 11 or 13 characters (either case).
  std::optional<std::string_view> find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    uint64_t code;  // digit count << 40 | prefix value
    uint32_t name_offset;
    uint32_t name_length;
  };

  std::optional<std::string_view> find_code(uint64_t code) const;

  std::string text_;
  std::vector<Entry> entries_;
};

class ManufacturerDB {
 public:
  // Loads the table at once. Without a logger, the table logs on its own
  // channel; a given logger must outlive this object.
  explicit ManufacturerDB(const Logger* logger = nullptr);

  // Around a table that is already loaded (nullptr: no table); reads no file
  // and logs nothing.
  static ManufacturerDB with_table(std::shared_ptr<const OuiTable> table, const Logger* logger = nullptr);

  // Reads the table file; nullptr (after logging the failure) when it is
  // missing or unreadable.
  std::shared_ptr<const OuiTable> load_db() const;

  // `mac`: MAC address text with colons, either case. The name of the longest
  // matching prefix, nullopt when no prefix is known, "Error" without a table
  // or for a text that is not 17 characters long. The name stays valid while
  // this object (or a copy of it) lives.
  std::optional<std::string_view> get_manufacturer(std::string_view mac) const;

  // Where the table file is: in $TARNWICK_DATA_DIR when that is set (and only
  // there, so tests can point it at a table of their own or at none), else the
  // first that exists of <program dir>/../share/tarnwick (an installed tree,
  // wherever its prefix was moved), the configured install directory, and the
  // build tree's data directory.
  static std::optional<std::filesystem::path> locate_db_file();

  // The loaded table, or nullptr when loading failed.
  std::shared_ptr<const OuiTable> oui_db;

 private:
  struct NoLoad {};
  ManufacturerDB(NoLoad, std::shared_ptr<const OuiTable> table, const Logger* logger);

  const Logger* logger_;
};

}  // namespace tarnwick
