// OmniPeek .pkt reading: sections, tag lists and their derived attributes,
// gzip, truncation and the failure texts.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixtures/omnipeek_writer.h"
#include "test_environment.h"
#include "capture/omnipeek.h"

// Counts the allocations of the whole test program, so a test can tell
// whether a stretch of reading allocated.
namespace {
std::atomic<size_t> allocation_count{0};
}  // namespace

void* operator new(size_t size) {
  ++allocation_count;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace tarnwick;
using namespace tarnwick::fixtures;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr PktCompression BOTH_COMPRESSIONS[] = {PktCompression::none, PktCompression::gzip};

const char* compression_name(PktCompression c) { return c == PktCompression::gzip ? "gzip" : "plain"; }

// A record copied out of the reader's views, comparable as a whole.
struct ReadRecord {
  std::vector<std::pair<uint16_t, int64_t>> tags;
  uint32_t wirelen;
  double Rate;
  int32_t signal_dbm;
  uint32_t channel;
  uint32_t frequency;
  bool fcs_error;
  std::optional<uint32_t> mcs;
  int bandwidth;
  double epoch_ts;
  std::vector<uint8_t> payload;
  bool operator==(const ReadRecord&) const = default;
};

ReadRecord copy_record(const Peektagged& p) {
  ReadRecord r{{}, p.wirelen, p.Rate, p.signal_dbm, p.channel, p.frequency, p.fcs_error, p.mcs, p.bandwidth,
               p.epoch_ts, {p.payload.begin(), p.payload.end()}};
  for (const PeekAttribute& a : p.taglist) r.tags.emplace_back(a.tag_type, a.tag_value);
  return r;
}

std::vector<ReadRecord> read_all(OmnipeekReader& reader) {
  std::vector<ReadRecord> out;
  for (const Peektagged& p : reader) out.push_back(copy_record(p));
  return out;
}

std::vector<uint8_t> pseudo_random_octets(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

class OmnipeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("tarnwick_omnipeek_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const PktFileBuilder& file, PktCompression c, const std::string& stem = "capture") {
    return file.write(dir_ / (stem + "_" + compression_name(c) + ".pkt"), c).string();
  }

  // The message of the OmnipeekError that opening the file throws ("" when it opens).
  static std::string opening_failure(const std::string& path) {
    try {
      OmnipeekReader reader(path);
    } catch (const OmnipeekError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

// --- opening --------------------------------------------------------------------------------

struct OpeningFailureCase {
  const char* name;
  std::function<PktFileBuilder()> build;
  std::string message;
};

TEST_F(OmnipeekTest, OpeningFailuresGiveTheirTexts) {
  const auto with_media = [](std::optional<std::string_view> media) {
    return [media] { return PktFileBuilder().version_section().session_section(media).packets_section(); };
  };
  const std::vector<OpeningFailureCase> cases = {
      {"first tag is sess", [] { return PktFileBuilder().session_section("2").packets_section(); },
       "Not a pkt  capture file (bad magic: b'sess')"},
      {"root is not VersionInfo",
       [] { return PktFileBuilder().version_section("Version").session_section("2").packets_section(); },
       "Not a pcap capture file (bad magic: b'\\x7fver')"},
      {"no session section", [] { return PktFileBuilder().version_section().packets_section(); },
       "Not a pkt  capture file (invalid session area)"},
      {"no packet section", [] { return PktFileBuilder().version_section().session_section("2").section("pkt ", ""); },
       "Not a pkt  capture file (invalid packet area)"},
      {"media subtype 0", with_media("0"), "Not a supported media type"},
      {"media subtype 4", with_media("4"), "Media type without valid mapping"},
      {"media subtype huge", with_media("123456789012345678901234"), "Media type without valid mapping"},
      {"media subtype abc", with_media("abc"), "Invalid media type value"},
      {"media subtype empty", with_media(""), "Invalid media type value"},
      {"media subtype 1__2", with_media("1__2"), "Invalid media type value"},
      {"media subtype missing", with_media(std::nullopt), "Invalid media type value"},
      {"empty file", [] { return PktFileBuilder(); }, "Short read bytes, excect 12, got 0"},
      {"five octets", [] { return PktFileBuilder().raw(std::vector<uint8_t>{0x7F, 'v', 'e', 'r', 1}); },
       "Short read bytes, excect 12, got 5"},
      {"ends after the version", [] { return PktFileBuilder().version_section(); },
       "Short read bytes, excect 12, got 0"},
  };
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (const OpeningFailureCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + ", " + compression_name(c));
      EXPECT_EQ(opening_failure(write(tc.build(), c)), tc.message);
    }
  }
}

TEST_F(OmnipeekTest, MalformedSectionXmlFailsTheOpening) {
  const std::vector<PktFileBuilder> files = {
      PktFileBuilder().section("\x7fver", "<VersionInfo><FileVersion>9</VersionInfo>").session_section().packets_section(),
      PktFileBuilder().section("\x7fver", "").session_section().packets_section(),
      PktFileBuilder().version_section().section("sess", "<Session><MediaSubType>2</MediaSubType>").packets_section(),
  };
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + ", " + compression_name(c));
      EXPECT_THAT(opening_failure(write(files[i], c)), HasSubstr("is not well-formed XML"));
    }
  }
}

TEST_F(OmnipeekTest, SectionLengthBeyondTheFileIsRefusedBeforeAllocating) {
  struct Case {
    uint32_t len;
    PktCompression compression;
    std::string message;
  };
  const std::string xml = pkt_version_xml();
  const std::vector<Case> cases = {
      {0xFFFFFFF0u, PktCompression::none, "Section b'\\x7fver' announces 4294967280 octets but only "},
      {5000, PktCompression::none, "Section b'\\x7fver' announces 5000 octets but only "},
      {0xFFFFFFF0u, PktCompression::gzip,
       "Section b'\\x7fver' announces 4294967280 octets, more than the 16777216 a section may hold"},
      {5000, PktCompression::gzip, "Section b'\\x7fver' announces 5000 octets but only "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.len) + ", " + compression_name(tc.compression));
    const PktFileBuilder file = PktFileBuilder().section("\x7fver", xml, tc.len).session_section().packets_section();
    EXPECT_THAT(opening_failure(write(file, tc.compression)), StartsWith(tc.message));
  }
}

TEST_F(OmnipeekTest, MissingFileNamesTheErrno) {
  const std::string path = (dir_ / "absent.pkt").string();
  EXPECT_EQ(opening_failure(path), "[Errno 2] No such file or directory: '" + path + "'");
}

TEST_F(OmnipeekTest, OpensValidFilesAndKeepsTheirSections) {
  struct Case {
    std::string media;
    long long subtype;
    int linktype;
  };
  const std::vector<Case> cases = {{"1", 1, 801}, {"2", 2, 801}, {"3", 3, 105}, {" 3\n", 3, 105}, {"+0_2", 2, 801}};
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (const Case& tc : cases) {
      SCOPED_TRACE("media '" + tc.media + "', " + compression_name(c));
      const std::string path = write(PktFileBuilder().standard_sections(tc.media), c);
      OmnipeekReader reader(path);
      EXPECT_EQ(reader.name(), path);
      EXPECT_EQ(reader.media_subtype(), tc.subtype);
      EXPECT_EQ(reader.linktype(), tc.linktype);
      EXPECT_EQ(reader.compressed(), c == PktCompression::gzip);
      EXPECT_EQ(reader.version_info().at("FileVersion"), "9");
      EXPECT_EQ(reader.version_info().at("AppVersion"), "9.1.0.49");
      EXPECT_FALSE(reader.read_packet().has_value());
    }
  }
}

TEST_F(OmnipeekTest, OpenPeeksWithoutConsuming) {
  const std::string path = write(PktFileBuilder().standard_sections(), PktCompression::gzip);
  OmnipeekReader::OpenedFile opened = OmnipeekReader::open(path);
  ASSERT_EQ(opened.head_size, 4u);
  EXPECT_EQ(opened.head, PEEKTAGGED_FILE_MAGIC);
  std::array<uint8_t, 4> again{};
  ASSERT_EQ(gzread(opened.file.get(), again.data(), 4), 4);
  EXPECT_EQ(again, PEEKTAGGED_FILE_MAGIC);
}

// --- records --------------------------------------------------------------------------------

struct RecordCase {
  const char* name;
  std::vector<PktTag> tags;
  uint32_t frame_octets;
  uint32_t wirelen;
  double rate;
  std::optional<uint32_t> mcs;
  int bandwidth;
  int32_t signal_dbm;
  uint32_t frequency;
  bool fcs_error;
  double epoch_ts;
};

std::vector<PktTag> with_ext_flags(PktRecordValues v, uint32_t ext_flags) {
  v.ext_flags = ext_flags;
  return pkt_tags(v);
}

TEST_F(OmnipeekTest, RecordAttributesDeriveFromTheTags) {
  const uint32_t minus_40 = static_cast<uint32_t>(-40);
  const std::vector<PktTag> fcs_record = {{0, 60}, {1, 0}, {2, 0}, {3, 2}, {4, 6}, {5, 108}, {7, minus_40},
                                          {13, 2437}, {65535, 60}};
  const PktRecordValues base{.len = 60, .tslow = 0, .tshigh = 0, .rate = 7, .signal_dbm = -40};
  const double windows_epoch = -11644473600.0;
  const std::vector<RecordCase> cases = {
      {"legacy rate, FCS error", fcs_record, 60, 60, 54.0, std::nullopt, 20, -40, 2437, true, windows_epoch},
      {"MCS 7, 40 MHz, long GI", with_ext_flags(base, 0x0114), 60, 60, 135.0, 7u, 40, -40, 2437, false,
       windows_epoch},
      {"MCS 7, 20 MHz, short GI", with_ext_flags(base, 0x0100), 60, 60, 72.2, 7u, 20, -40, 2437, false,
       windows_epoch},
      {"40 MHz without MCS bit", with_ext_flags(base, 0x0004), 60, 60, 3.5, std::nullopt, 40, -40, 2437, false,
       windows_epoch},
      {"flags bit 0 only", pkt_tags({.len = 14, .flags = 1, .rate = 11}), 14, 14, 5.5, std::nullopt, 20, -50, 2437,
       false, windows_epoch},
      {"unknown tags kept, later duplicate wins",
       {{0, 20}, {1, 0}, {2, 1}, {3, 0}, {4, 36}, {5, 12}, {99, 7}, {7, 10}, {13, 5180}, {5, 24}, {65535, 20}}, 20, 20,
       12.0, std::nullopt, 20, 10, 5180, false, windows_epoch + 4.294967296},
      {"empty frame", pkt_tags({.len = 0, .tslow = 1000000000}), 0, 0, 1.0, std::nullopt, 20, -50, 2437, false,
       windows_epoch + 1.0},
  };
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (const RecordCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + ", " + compression_name(c));
      const std::vector<uint8_t> frame = pseudo_random_octets(tc.frame_octets, tc.frame_octets);
      const std::string path = write(PktFileBuilder().standard_sections().record(tc.tags, frame), c);
      OmnipeekReader reader(path);
      const std::optional<Peektagged> rec = reader.read_packet();
      ASSERT_TRUE(rec.has_value());
      EXPECT_EQ(rec->wirelen, tc.wirelen);
      EXPECT_DOUBLE_EQ(rec->Rate, tc.rate);
      EXPECT_EQ(rec->mcs, tc.mcs);
      EXPECT_EQ(rec->bandwidth, tc.bandwidth);
      EXPECT_EQ(rec->signal_dbm, tc.signal_dbm);
      EXPECT_EQ(rec->frequency, tc.frequency);
      EXPECT_EQ(rec->fcs_error, tc.fcs_error);
      EXPECT_DOUBLE_EQ(rec->epoch_ts, tc.epoch_ts);
      EXPECT_EQ(std::vector<uint8_t>(rec->payload.begin(), rec->payload.end()), frame);
      ASSERT_EQ(rec->taglist.size(), tc.tags.size());
      EXPECT_EQ(rec->taglist.back().tag_type, tag_wirelen);
      EXPECT_FALSE(reader.read_packet().has_value());
    }
  }
}

TEST(PeekAttribute, SignalAndNoiseAreSignedOtherValuesUnsigned) {
  struct Case {
    std::array<uint8_t, 6> item;
    uint16_t tag;
    int64_t value;
  };
  const Case cases[] = {
      {{7, 0, 0xD8, 0xFF, 0xFF, 0xFF}, 7, -40},
      {{9, 0, 0xA5, 0xFF, 0xFF, 0xFF}, 9, -91},
      {{6, 0, 0xD8, 0xFF, 0xFF, 0xFF}, 6, 0xFFFFFFD8},
      {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFF},
      {{0xFF, 0xFF, 0x3C, 0, 0, 0}, 65535, 60},
  };
  for (const Case& tc : cases) {
    const PeekAttribute a = PeekAttribute::decode(tc.item);
    EXPECT_EQ(a.tag_type, tc.tag);
    EXPECT_EQ(a.tag_value, tc.value);
  }
  EXPECT_EQ(peek_tag_name(13), "freq_mhz");
  EXPECT_EQ(peek_tag_name(65535), "wirelen");
  EXPECT_EQ(peek_tag_name(14), "");
}

TEST(WinTimestamp, ConvertsToUnixSeconds) {
  constexpr uint64_t unix_epoch_ns = 11644473600ULL * 1000000000ULL;
  constexpr uint64_t one_day_later_ns = unix_epoch_ns + 86400ULL * 1000000000ULL + 500000000ULL;
  struct Case {
    uint64_t ns;
    double seconds;
  };
  const Case cases[] = {{0, -11644473600.0}, {unix_epoch_ns, 0.0}, {one_day_later_ns, 86400.5}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.ns);
    EXPECT_NEAR(win_ts_to_unix_epoch(static_cast<uint32_t>(tc.ns >> 32), static_cast<uint32_t>(tc.ns)), tc.seconds,
                1e-6);
  }
  EXPECT_EQ(win_ts_to_unix_epoch(0, 0), -11644473600.0);
}

PktFileBuilder mixed_records(int count) {
  PktFileBuilder file;
  file.standard_sections();
  for (int i = 0; i < count; ++i) {
    const auto len = static_cast<uint32_t>(14 + (i * 397) % 3000);
    PktRecordValues v{.len = len, .tslow = 1000u * i, .tshigh = 30000000, .flags = (i % 5 == 0) ? 2u : 0u,
                      .channel = 36, .rate = 12u + i % 100, .signal_dbm = -30 - i % 60, .frequency = 5180};
    if (i % 3 == 0) {
      v.ext_flags = 0x0114;
      v.rate = static_cast<uint32_t>(i % 16);  // an MCS index
    }
    file.record(pkt_tags(v), pseudo_random_octets(len, static_cast<uint32_t>(i)));
  }
  return file;
}

TEST_F(OmnipeekTest, GzipReadsExactlyLikePlain) {
  const PktFileBuilder file = mixed_records(300);
  OmnipeekReader plain(write(file, PktCompression::none));
  OmnipeekReader gzip(write(file, PktCompression::gzip));
  EXPECT_FALSE(plain.compressed());
  EXPECT_TRUE(gzip.compressed());
  const std::vector<ReadRecord> from_plain = read_all(plain);
  EXPECT_EQ(from_plain.size(), 300u);
  EXPECT_EQ(from_plain, read_all(gzip));
}

TEST_F(OmnipeekTest, OpenDescriptorReadsLikeAPath) {
  const std::string path = write(mixed_records(20), PktCompression::gzip);
  OmnipeekReader by_path(path);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    OmnipeekReader by_fd(fd, "");
    EXPECT_EQ(by_fd.name(), "No name");
    EXPECT_EQ(read_all(by_fd), read_all(by_path));
  }
  EXPECT_EQ(::close(fd), 0);  // ours to close: the reader worked on a duplicate
}

// What follows two whole records in a file that ends badly.
struct TruncationCase {
  const char* name;
  std::function<void(PktFileBuilder&)> tail;
};

TEST_F(OmnipeekTest, TruncatedOrOversizedLastRecordEndsQuietly) {
  const PktRecordValues good{.len = 60, .rate = 108};
  const std::vector<TruncationCase> cases = {
      {"ends in a tag item",
       [](PktFileBuilder& f) { f.raw(std::vector<uint8_t>{0, 0, 60}); }},
      {"ends before tag 65535",
       [](PktFileBuilder& f) {
         auto tags = pkt_tags({.len = 60});
         tags.pop_back();
         f.record(tags, {});
       }},
      {"ends in the frame data",
       [](PktFileBuilder& f) { f.record(pkt_tags({.len = 60}), std::vector<uint8_t>(10, 1)); }},
      {"tag 0 larger than the file",
       [](PktFileBuilder& f) { f.record(pkt_tags({.len = 0xFFFFFFF0u}), std::vector<uint8_t>(100, 1)); }},
      {"frame longer than any 802.11 frame",
       [](PktFileBuilder& f) { f.record(PktRecordValues{.len = 70000}); }},
  };
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (const TruncationCase& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + ", " + compression_name(c));
      PktFileBuilder file;
      file.standard_sections().record(good, 1).record(good, 2);
      tc.tail(file);
      OmnipeekReader reader(write(file, c));
      const std::vector<ReadRecord> records = read_all(reader);
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].payload, std::vector<uint8_t>(60, 2));
      EXPECT_FALSE(reader.read_packet().has_value());
    }
  }
}

TEST_F(OmnipeekTest, CutGzipStreamYieldsTheWholeRecordsBeforeTheCut) {
  const PktFileBuilder file = mixed_records(200);
  const std::string full = write(file, PktCompression::gzip, "full");
  OmnipeekReader whole(full);
  const std::vector<ReadRecord> all = read_all(whole);

  std::vector<uint8_t> compressed(fs::file_size(full));
  FILE* in = std::fopen(full.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fread(compressed.data(), 1, compressed.size(), in), compressed.size());
  std::fclose(in);
  compressed.resize(compressed.size() / 2);
  const fs::path cut = dir_ / "cut.pkt.gz";
  write_file(cut, compressed, PktCompression::none);

  OmnipeekReader reader(cut.string());
  ASSERT_TRUE(reader.compressed());
  const std::vector<ReadRecord> partial = read_all(reader);
  ASSERT_GT(partial.size(), 0u);
  ASSERT_LT(partial.size(), all.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), all.begin()));
  EXPECT_NE(reader.damage().find("cut short"), std::string::npos) << reader.damage();
}

// Every record of a gzip stream whose trailer is damaged or cut is whole:
// all of them are read, and the damage is said.
TEST_F(OmnipeekTest, DamagedGzipTrailerKeepsEveryRecord) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* said;
  };
  const Case cases[] = {
      {"CRC-32 changed", [](std::vector<uint8_t>& z) { z[z.size() - 8] ^= 0x55; }, "gzip trailer damaged"},
      {"length changed", [](std::vector<uint8_t>& z) { z[z.size() - 1] ^= 0x01; }, "gzip trailer damaged"},
      {"cut inside the trailer", [](std::vector<uint8_t>& z) { z.resize(z.size() - 3); }, "cut short"},
  };
  const std::string full = write(mixed_records(120), PktCompression::gzip, "full");
  OmnipeekReader whole(full);
  const std::vector<ReadRecord> all = read_all(whole);
  ASSERT_EQ(all.size(), 120u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> compressed = read_file(full);
    c.damage(compressed);
    const fs::path damaged = dir_ / "damaged.pkt.gz";
    write_file(damaged, compressed, PktCompression::none);
    OmnipeekReader reader(damaged.string());
    EXPECT_EQ(read_all(reader), all);
    EXPECT_THAT(reader.damage(), HasSubstr(c.said));
  }
}

// A file cut inside a record, or a record longer than any frame, ends the
// reading with the damage said; the records before it are read.
TEST_F(OmnipeekTest, DamageEndsTheReadingAndIsReported) {
  struct Case {
    const char* name;
    size_t cut_octets;  // taken off the end of the file
    uint32_t last_len;
    const char* damage;
  };
  const Case cases[] = {
      {"whole file", 0, 20, ""},
      {"cut in the last frame", 5, 20, "cut short in the frame"},
      {"cut in the last tag list", 20 + 20, 20, "cut short in the tag list"},
      {"record longer than a frame", 0, 70000, "more than the 65536 a frame may hold"},
  };
  for (const Case& c : cases) {
    PktFileBuilder file;
    file.standard_sections().record(PktRecordValues{.len = 20});
    if (c.last_len > 65536)
      file.record(pkt_tags({.len = c.last_len}), std::vector<uint8_t>(16, 0));
    else
      file.record(PktRecordValues{.len = c.last_len});
    const std::string path = write(file, PktCompression::none, c.name[0] == 'w' ? "whole" : "damaged");
    std::vector<uint8_t> octets = read_file(path);
    octets.resize(octets.size() - c.cut_octets);
    write_file(path, octets, PktCompression::none);
    OmnipeekReader reader(path);
    size_t records = 0;
    while (reader.read_packet()) ++records;
    EXPECT_EQ(records, std::string_view(c.damage).empty() ? 2u : 1u) << c.name;
    if (std::string_view(c.damage).empty())
      EXPECT_TRUE(reader.damage().empty()) << c.name << ": " << reader.damage();
    else
      EXPECT_NE(reader.damage().find(c.damage), std::string::npos) << c.name << ": " << reader.damage();
  }
}

// A record without a mandatory tag costs that record only: it comes back
// marked, and the record after it is read as usual.
TEST_F(OmnipeekTest, RecordWithoutAMandatoryTagIsMarkedAndTheNextOneRead) {
  const std::vector<std::pair<uint16_t, std::string>> mandatory = {
      {0, "len"}, {1, "tslow"}, {2, "tshigh"}, {3, "flags"}, {4, "channel"}, {5, "Rate"}, {7, "signal_dbm"},
      {13, "freq_mhz"}};
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    for (const auto& [tag, name] : mandatory) {
      SCOPED_TRACE(name + ", " + compression_name(c));
      std::vector<PktTag> tags = pkt_tags({.len = 20});
      std::erase_if(tags, [tag = tag](const PktTag& t) { return t.tag == tag; });
      PktFileBuilder file;
      file.standard_sections()
          .record(PktRecordValues{.len = 20})
          .record(tags, std::vector<uint8_t>(20, 0))
          .record(PktRecordValues{.len = 24, .channel = 11});
      OmnipeekReader reader(write(file, c));
      const auto first = reader.read_packet();
      ASSERT_TRUE(first.has_value());
      EXPECT_TRUE(first->invalid.empty());
      const auto marked = reader.read_packet();
      ASSERT_TRUE(marked.has_value());
      EXPECT_FALSE(marked->invalid.empty());
      EXPECT_EQ(marked->payload.size(), 20u);
      const auto next = reader.read_packet();
      ASSERT_TRUE(next.has_value());
      EXPECT_TRUE(next->invalid.empty());
      EXPECT_EQ(next->channel, 11u);
      EXPECT_EQ(next->payload.size(), 24u);
      EXPECT_FALSE(reader.read_packet().has_value());
      EXPECT_TRUE(reader.damage().empty());
    }
  }
}

TEST_F(OmnipeekTest, EndlessTagListIsRefused) {
  PktFileBuilder file;
  file.standard_sections();
  const std::vector<PktTag> filler(OmnipeekReader::max_tag_items + 1, PktTag{6, 40});
  file.record(filler, {});
  OmnipeekReader reader(write(file, PktCompression::none));
  EXPECT_THROW(reader.read_packet(), OmnipeekError);
}

TEST_F(OmnipeekTest, SliceLengthOptionReadsSlicedRecords) {
  struct Case {
    const char* name;
    uint32_t len;
    uint32_t slice;
    size_t frame_octets;
    bool invalid;
  };
  // A slice past tag 0 is what the file holds (tshark reads it so), but a
  // frame longer on file than on the air cannot be: that record alone is
  // not analysed.
  const std::vector<Case> cases = {{"sliced", 450, 60, 60, false},
                                   {"slice 0 means whole frame", 80, 0, 80, false},
                                   {"slice past tag 0", 30, 40, 40, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<PktTag> tags = pkt_tags({.len = tc.len});
    tags.back().value = tc.slice;
    PktFileBuilder file;
    file.standard_sections().record(tags, std::vector<uint8_t>(tc.frame_octets, 7)).record(PktRecordValues{.len = 14});
    OmnipeekReader reader(write(file, PktCompression::none), OmnipeekReader::Options{.use_slice_length = true});
    const auto first = reader.read_packet();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->wirelen, tc.len);
    EXPECT_EQ(first->payload.size(), tc.frame_octets);
    EXPECT_EQ(first->invalid.empty(), !tc.invalid);
    const auto second = reader.read_packet();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->wirelen, 14u);
    EXPECT_TRUE(second->invalid.empty());
    EXPECT_FALSE(reader.read_packet().has_value());
    EXPECT_TRUE(reader.damage().empty()) << reader.damage();
  }
}

TEST_F(OmnipeekTest, ProgressFollowsTheFileAndCloseEndsReading) {
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    SCOPED_TRACE(compression_name(c));
    const std::string path = write(mixed_records(600), c);
    OmnipeekReader reader(path);
    EXPECT_EQ(reader.file_size(), fs::file_size(path));
    ASSERT_TRUE(reader.read_packet().has_value());
    const uint64_t early = reader.bytes_read();
    EXPECT_GT(early, 0u);
    // A gzip file's progress is what the inflating thread took, and it runs
    // some megabytes ahead of the reader: past the end of this small file.
    if (c == PktCompression::none) {
      EXPECT_LT(early, reader.file_size());
    }
    while (reader.read_packet()) {
    }
    EXPECT_EQ(reader.bytes_read(), reader.file_size());
    reader.close();
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.bytes_read(), reader.file_size());
    EXPECT_FALSE(reader.read_packet().has_value());
  }
}

TEST_F(OmnipeekTest, ReadingRecordsAllocatesNothingOnceWarm) {
  for (const PktCompression c : BOTH_COMPRESSIONS) {
    SCOPED_TRACE(compression_name(c));
    OmnipeekReader reader(write(mixed_records(300), c));
    ASSERT_TRUE(reader.read_packet().has_value());
    const size_t before = allocation_count.load();
    size_t records = 0;
    size_t octets = 0;
    while (const std::optional<Peektagged> rec = reader.read_packet()) {
      ++records;
      octets += rec->payload.size() + rec->taglist.size();
    }
    EXPECT_EQ(allocation_count.load() - before, 0u);
    EXPECT_EQ(records, 299u);
    EXPECT_GT(octets, 0u);
  }
}

TEST_F(OmnipeekTest, CloseBeforeTheEndStopsTheIteration) {
  OmnipeekReader reader(write(mixed_records(5), PktCompression::none));
  ASSERT_TRUE(reader.read_packet().has_value());
  reader.close();
  EXPECT_FALSE(reader.read_packet().has_value());
}

// The one real OmniPeek capture at hand: OmniPeek 9.1, data frames sliced to
// 60 octets (tag 0 holds their length on the air), ACKs whole.
TEST(OmnipeekCapture, RealSlicedCapture) {
  const char* shared = std::getenv("TARNWICK_SHARED_DIR");
  const fs::path path = fs::path(shared ? shared : "../shared") / "captures/wltrace/trace.pkt";
  TARNWICK_REQUIRE_SHARED(path);

  OmnipeekReader sliced(path.string(), OmnipeekReader::Options{.use_slice_length = true});
  EXPECT_EQ(sliced.linktype(), 105);
  EXPECT_EQ(sliced.version_info().at("AppVersion"), "9.1.0.49");
  const std::vector<ReadRecord> records = read_all(sliced);
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0].wirelen, 450u);
  EXPECT_EQ(records[0].payload.size(), 60u);
  EXPECT_EQ(records[0].frequency, 5825u);
  EXPECT_EQ(records[0].channel, 165u);
  EXPECT_EQ(records[0].signal_dbm, -77);
  EXPECT_DOUBLE_EQ(records[0].Rate, 65.0);
  EXPECT_EQ(records[1].payload.size(), 14u);
  EXPECT_EQ(sliced.bytes_read(), sliced.file_size());

  // Read as tag 0 octets, the first frame swallows the records after it and
  // what follows is not read as the records it was.
  OmnipeekReader by_tag0(path.string());
  ASSERT_TRUE(by_tag0.read_packet().has_value());
  size_t whole_records = 1;
  try {
    while (auto record = by_tag0.read_packet())
      if (record->invalid.empty()) ++whole_records;
  } catch (const OmnipeekError&) {
  }
  EXPECT_LT(whole_records, 10u);
}

TEST(BytesRepr, ShowsOctetsAsPythonDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sess", "b'sess'"},
      {"\x7fver", "b'\\x7fver'"},
      {std::string("a\0\tb\n\r\\", 7), "b'a\\x00\\tb\\n\\r\\\\'"},
      {"it's", "b\"it's\""},
      {"'\"", "b'\\'\"'"},
      {"\xff\x80~ ", "b'\\xff\\x80~ '"},
  };
  for (const auto& [octets, repr] : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(octets.data());
    EXPECT_EQ(bytes_repr({p, octets.size()}), repr);
  }
}

}  // namespace
