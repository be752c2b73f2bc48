#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "profiler/helpers.h"
#include "profiler/manufacturer_db.h"
#include "common/logging.h"
#include "test_environment.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// ---------------------------------------------------------------- helpers

TEST(GetBit, TestsOneBitCountingFromTheLeastSignificant) {
  struct Case {
    uint8_t byte;
    unsigned index;
    bool set;
  };
  const Case cases[] = {
      {0x01, 0, true},  {0x01, 1, false}, {0x10, 4, true}, {0xEF, 4, false},
      {0x80, 7, true},  {0x7F, 7, false}, {0x08, 3, true}, {0xFF, 8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_bit(c.byte, c.index), c.set) << "byte " << int(c.byte) << " bit " << c.index;
  }
}

TEST(IsRandomized, LooksAtTheSecondCharacterOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"da:a1:19:00:00:01", true},  {"d8:a1:19:00:00:01", false}, {"02:00:00:00:00:00", true},
      {"06:11:22:33:44:55", true},  {"0e:11:22:33:44:55", true},  {"DA:A1:19:00:00:01", true},
      {"0E:11:22:33:44:55", true},  {"00:11:22:33:44:55", false}, {"f3:11:22:33:44:55", false},
      {"a4:11:22:33:44:55", false}, {"", false},                  {"2", false},
  };
  for (const auto& [mac, randomized] : cases) EXPECT_EQ(is_randomized(mac), randomized) << mac;
}

TEST(FlagLastObject, FlagsTheLastElementOnly) {
  struct Case {
    std::vector<uint8_t> seq;
    std::vector<bool> flags;
  };
  const Case cases[] = {
      {{0x30, 0x14, 0x01}, {false, false, true}},
      {{0xDD}, {true}},
      {{0x00, 0x00}, {false, true}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> seen;
    std::vector<bool> flags;
    for (auto [octet, last] : flag_last_object(c.seq)) {
      seen.push_back(octet);
      flags.push_back(last);
    }
    EXPECT_EQ(seen, c.seq);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(Capability, ValueTextWritesNumbersInDecimal) {
  Capability channels{"Number of Channels", int64_t{14}, "", int64_t{14}};
  Capability power{"", int64_t{-10}, "min_power", int64_t{-10}};
  Capability text{"802.11n", std::string("Supported (2ss)"), "dot11n", int64_t{1}};
  EXPECT_EQ(channels.value_text(), "14");
  EXPECT_EQ(power.value_text(), "-10");
  EXPECT_EQ(text.value_text(), "Supported (2ss)");
  EXPECT_EQ(Capability{}.value_text(), "");
}

// ---------------------------------------------------------- test plumbing

// Points the table search at a directory of the test's own (or clears the
// override) for the life of the object.
class ScopedDataDir {
 public:
  explicit ScopedDataDir(const std::optional<std::filesystem::path>& dir) {
    if (const char* old = getenv(kVariable)) previous_ = old;
    if (dir) setenv(kVariable, dir->c_str(), 1);
    else unsetenv(kVariable);
  }
  ~ScopedDataDir() {
    if (previous_) setenv(kVariable, previous_->c_str(), 1);
    else unsetenv(kVariable);
  }

 private:
  static constexpr const char* kVariable = "TARNWICK_DATA_DIR";
  std::optional<std::string> previous_;
};

class LogCapture {
 public:
  LogCapture() {
    previous_ = Logger::set_sink([this](std::string_view channel, std::string_view line) {
      lines.emplace_back(std::string(channel), std::string(line));
    });
  }
  ~LogCapture() { Logger::set_sink(std::move(previous_)); }

  std::vector<std::pair<std::string, std::string>> lines;

 private:
  LogSink previous_;
};

class TableDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-mdb-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_table(const std::string& text) {
    std::ofstream(dir_ / manufacturer_db_file_name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

const char* const kErrorLine = "ERROR - *** Error importing manufacturer DB";
const char* const kSomeAddresses[] = {"00:03:93:12:34:56", "da:a1:19:00:00:01", "00:00:00:00:00:00"};

// ------------------------------------------------- tables the test writes

using ManufacturerDBTable = TableDir;

TEST_F(ManufacturerDBTable, LongestPrefixWinsAndCaseDoesNotMatter) {
  write_table(
      "# comment\n"
      "AA:BB:CC\tOui\n"
      "AA:BB:CC:D\tBlock28\n"
      "AA:BB:CC:DD:E\tBlock36\n"
      "11:22:33:44\tPlain32\n"
      "AA:BB:CC\tLater duplicate\n");
  ScopedDataDir data_dir(dir_);
  LogCapture log;
  ManufacturerDB db;
  ASSERT_TRUE(db.oui_db);
  EXPECT_TRUE(log.lines.empty());

  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"aa:bb:cc:dd:ef:01", "Block36"},  {"AA:BB:CC:DD:E0:00", "Block36"},
      {"AA:BB:CC:DD:F0:00", "Block28"},  {"AA:BB:CC:D0:00:00", "Block28"},
      {"aa:bb:cc:df:ff:ff", "Block28"},  {"AA:BB:CC:E0:00:00", "Oui"},
      {"aa:bb:cc:0d:de:ee", "Oui"},      {"11:22:33:44:55:66", "Plain32"},
      {"11:22:33:45:55:66", std::nullopt}, {"AA:BB:CD:DD:EE:FF", std::nullopt},
      {"AA-BB-CC-DD-EE-FF", std::nullopt}, {"AA:BB:CC:DD:EF:0", "Error"},
      {"AA:BB:CC:DD:EF:012", "Error"},   {"", "Error"},
  };
  for (const auto& [mac, name] : cases) EXPECT_EQ(db.get_manufacturer(mac), name) << mac;
}

TEST_F(ManufacturerDBTable, MissingTableLogsOnceAndEveryLookupIsError) {
  ScopedDataDir data_dir(dir_);
  LogCapture log;
  ManufacturerDB db;
  EXPECT_FALSE(db.oui_db);
  EXPECT_THAT(log.lines, ElementsAre(Pair(manufacturer_db_channel, kErrorLine)));
  for (const char* mac : kSomeAddresses) EXPECT_EQ(db.get_manufacturer(mac), "Error") << mac;
}

TEST_F(ManufacturerDBTable, LogsOnTheLoggerItIsGiven) {
  ScopedDataDir data_dir(dir_);
  LogCapture log;
  Logger own("profiler-under-test");
  ManufacturerDB db(&own);
  EXPECT_THAT(log.lines, ElementsAre(Pair("profiler-under-test", kErrorLine)));
}

TEST_F(ManufacturerDBTable, MalformedTableCountsAsMissing) {
  const char* const contents[] = {
      "00:03:93 Apple\n",          // no tab
      "00:03:9G\tApple\n",         // not hex
      "00:03:93:1\tX\n00:03\tY\n", // a key shorter than an OUI
      "00:03:93:12:34\tX\n",       // a key longer than 36 bits
      "00:03:93\t\n",              // no name
      "00-03-93\tApple\n",         // wrong separator
  };
  for (const char* text : contents) {
    write_table(text);
    ScopedDataDir data_dir(dir_);
    LogCapture log;
    ManufacturerDB db;
    EXPECT_FALSE(db.oui_db) << text;
    EXPECT_THAT(log.lines, ElementsAre(Pair(manufacturer_db_channel, kErrorLine))) << text;
    EXPECT_EQ(db.get_manufacturer("00:03:93:12:34:56"), "Error") << text;
  }
}

TEST_F(ManufacturerDBTable, EmptyTableLoadsButAnswersError) {
  write_table("# nothing but a comment\n\n");
  ScopedDataDir data_dir(dir_);
  LogCapture log;
  ManufacturerDB db;
  ASSERT_TRUE(db.oui_db);
  EXPECT_TRUE(log.lines.empty());
  for (const char* mac : kSomeAddresses) EXPECT_EQ(db.get_manufacturer(mac), "Error") << mac;
}

// ------------------------------------------------ the table the build made

class ManufacturerDBShipped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScopedDataDir default_search(std::nullopt);
    db_ = new ManufacturerDB();
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(db_->oui_db) << "the build's manufacturerdb was not found"; }

  static const ManufacturerDB* db_;
};
const ManufacturerDB* ManufacturerDBShipped::db_ = nullptr;

TEST_F(ManufacturerDBShipped, KnownPrefixesOfEachLength) {
  // Entries checked by hand in /usr/share/wireshark/manuf.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"00:03:93:12:34:56", "Apple"},     // 00:03:93
      {"00:12:f0:aa:bb:cc", "IntelCor"},  // 00:12:F0
      {"00:00:F0:00:00:01", "SamsungE"},  // 00:00:F0
      {"00:55:DA:00:00:01", "ShinkoTe"},  // 00:55:DA:00:00:00/28
      {"00:55:da:1f:ff:ff", "KoolPOS"},   // 00:55:DA:10:00:00/28
      {"00:1b:c5:00:0a:bc", "Convergi"},  // 00:1B:C5:00:00:00/36, inside OUI IEEERegi
      {"00:1B:C5:00:1F:FF", "OpenRBco"},  // 00:1B:C5:00:10:00/36
      {"00:1B:C5:FF:F0:00", "IEEERegi"},  // no 36-bit block there: the OUI's entry
      {"FE:DC:BA:98:76:54", std::nullopt},
      {"02:00:00:00:00:00", std::nullopt},
  };
  for (const auto& [mac, name] : cases) EXPECT_EQ(db_->get_manufacturer(mac), name) << mac;
}

// Reads manuf independently of the generator: every address of a 28- or
// 36-bit block must name that block's short name (no OUI in manuf holds
// blocks of both sizes, so nothing longer can shadow a 28-bit block).
TEST_F(ManufacturerDBShipped, AgreesWithManufOnEveryBlock) {
  std::ifstream manuf("/usr/share/wireshark/manuf");
  TARNWICK_REQUIRE_INSTALLED(manuf, "/usr/share/wireshark/manuf (Debian package libwireshark-data)");
  size_t blocks = 0;
  for (std::string line; std::getline(manuf, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    auto slash = line.find('/');
    if (slash == std::string::npos || slash > tab) continue;
    std::string first = line.substr(0, slash);  // the block's first address
    std::string name = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    std::string last = first;
    if (line.compare(slash, 3, "/28") == 0) last.replace(10, 7, "F:FF:FF");
    else last.replace(13, 4, "F:FF");
    EXPECT_EQ(db_->get_manufacturer(first), name) << line;
    EXPECT_EQ(db_->get_manufacturer(last), name) << line;
    ++blocks;
  }
  EXPECT_GT(blocks, 0u);
}

}  // namespace
}  // namespace tarnwick
