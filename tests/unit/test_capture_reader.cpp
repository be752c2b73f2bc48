// The capture reader over crafted pcap, pcapng and gzip bytes (every layout
// and every kind of damage it must tell), and over every shared capture
// against libpcap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "capture/capture_reader.h"
#include "fixtures/capture_builder.h"
#include "test_environment.h"

using namespace tarnwick;
using fixtures::Bytes;
using fixtures::TempDir;
namespace fs = std::filesystem;

// Counts heap allocations, to show that reading frames makes none.
namespace {
std::atomic<size_t> allocations{0};
}
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int lt_ethernet = 1, lt_dot11 = 105, lt_radiotap = 127;

// ---- fixture builders -------------------------------------------------------

// Appends fields in one byte order.
struct Writer {
  Bytes& out;
  bool big;
  void u8(uint8_t v) { out.push_back(v); }
  void u16(uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(uint8_t(v >> (big ? 8 * (1 - i) : 8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (big ? 8 * (3 - i) : 8 * i)));
  }
  void u64(uint64_t v) {
    if (big) { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
    else { u32(uint32_t(v)); u32(uint32_t(v >> 32)); }
  }
  void raw(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void pad4() { while (out.size() % 4) out.push_back(0); }
};

// A distinct payload per frame, so a mix-up shows.
Bytes payload(uint8_t tag, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(tag * 31 + i);
  return b;
}

struct PcapRecord {
  uint32_t seconds, fraction;
  Bytes data;
  uint32_t original = 0;  // 0: the captured length
};

Bytes pcap_file(bool big, bool nano, int link_type, const std::vector<PcapRecord>& records) {
  Bytes out;
  Writer w{out, big};
  w.u32(nano ? 0xa1b23c4d : 0xa1b2c3d4);
  w.u16(2);
  w.u16(4);
  w.u32(0);
  w.u32(0);
  w.u32(65535);
  w.u32(uint32_t(link_type));
  for (const auto& r : records) {
    w.u32(r.seconds);
    w.u32(r.fraction);
    w.u32(uint32_t(r.data.size()));
    w.u32(r.original ? r.original : uint32_t(r.data.size()));
    w.raw(r.data);
  }
  return out;
}

// pcapng blocks, each in the byte order of the section being written.
struct Pcapng {
  Bytes out;
  bool big = false;

  void block(uint32_t type, const Bytes& body) {
    Writer w{out, big};
    const uint32_t total = uint32_t(12 + (body.size() + 3) / 4 * 4);
    w.u32(type);
    w.u32(total);
    w.raw(body);
    w.pad4();
    w.u32(total);
  }
  Pcapng& section(bool big_endian) {
    big = big_endian;
    Bytes body;
    Writer w{body, big};
    w.u32(0x1a2b3c4d);
    w.u16(1);
    w.u16(0);
    w.u64(~uint64_t{0});  // section length not given
    block(0x0a0d0d0a, body);
    return *this;
  }
  // tsresol: the raw if_tsresol byte; tsoffset in seconds.
  Pcapng& interface(int link_type, std::optional<uint8_t> tsresol = {}, std::optional<int64_t> tsoffset = {},
                    uint32_t snap = 0) {
    Bytes body;
    Writer w{body, big};
    w.u16(uint16_t(link_type));
    w.u16(0);
    w.u32(snap);
    if (tsresol) { w.u16(9); w.u16(1); w.u8(*tsresol); w.pad4(); }
    if (tsoffset) { w.u16(14); w.u16(8); w.u64(uint64_t(*tsoffset)); }
    if (tsresol || tsoffset) { w.u16(0); w.u16(0); }
    block(1, body);
    return *this;
  }
  Pcapng& enhanced(uint32_t id, uint64_t stamp, const Bytes& data, uint32_t original = 0) {
    Bytes body;
    Writer w{body, big};
    w.u32(id);
    w.u32(uint32_t(stamp >> 32));
    w.u32(uint32_t(stamp));
    w.u32(uint32_t(data.size()));
    w.u32(original ? original : uint32_t(data.size()));
    w.raw(data);
    block(6, body);
    return *this;
  }
  Pcapng& obsolete_packet(uint16_t id, uint64_t stamp, const Bytes& data) {
    Bytes body;
    Writer w{body, big};
    w.u16(id);
    w.u16(0);
    w.u32(uint32_t(stamp >> 32));
    w.u32(uint32_t(stamp));
    w.u32(uint32_t(data.size()));
    w.u32(uint32_t(data.size()));
    w.raw(data);
    block(2, body);
    return *this;
  }
  Pcapng& simple(const Bytes& data, uint32_t original) {
    Bytes body;
    Writer w{body, big};
    w.u32(original);
    w.raw(data);
    block(3, body);
    return *this;
  }
  Pcapng& unknown(uint32_t type) {
    block(type, payload(0xee, 13));
    return *this;
  }
};

Bytes gzip(const Bytes& plain, size_t members = 1) {
  Bytes out;
  const size_t step = (plain.size() + members - 1) / members;
  for (size_t start = 0; start < plain.size() || start == 0; start += step) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const size_t n = std::min(step, plain.size() - start);
    Bytes member(deflateBound(&z, uLong(n)) + 32);
    z.next_in = const_cast<Bytef*>(plain.data() + start);
    z.avail_in = uInt(n);
    z.next_out = member.data();
    z.avail_out = uInt(member.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    member.resize(z.total_out);
    deflateEnd(&z);
    out.insert(out.end(), member.begin(), member.end());
    if (plain.empty()) break;
  }
  return out;
}

// A gzip member of stored deflate blocks holding `plain`, then a block of the
// reserved type: an inflater hands out every stored byte, then fails.
Bytes gzip_stored_then_invalid(const Bytes& plain) {
  Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  for (size_t start = 0; start < plain.size(); start += 1000) {
    const uint16_t n = uint16_t(std::min<size_t>(1000, plain.size() - start));
    out.push_back(0x00);  // not final, stored
    fixtures::append_le16(out, n);
    fixtures::append_le16(out, uint16_t(~n));
    out.insert(out.end(), plain.begin() + long(start), plain.begin() + long(start + n));
  }
  out.push_back(0x07);  // final, reserved block type
  out.insert(out.end(), 8, 0);
  return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

struct Frame {
  double time;
  Bytes bytes;
  uint32_t original;
  int link_type;
};

struct Reading {
  std::vector<Frame> frames;
  CaptureReader::Status status = CaptureReader::Status::end;
  std::string error;
  uint64_t frames_without_time = 0;
  std::string time_note;
};

Reading read_all(const std::string& path, CaptureInput::Options options = {}) {
  Reading r;
  CaptureReader reader(path, options);
  CapturedFrame f;
  while ((r.status = reader.next(f)) == CaptureReader::Status::frame)
    r.frames.push_back({f.time, Bytes(f.bytes.begin(), f.bytes.end()), f.original_length, f.link_type});
  r.error = reader.error();
  r.frames_without_time = reader.frames_without_time();
  r.time_note = reader.time_note();
  // The end is final.
  EXPECT_EQ(reader.next(f), r.status);
  return r;
}

// How the reader gets at the bytes: a mapped file, a file read into its
// buffer, or a pipe (one pass, nothing to map or seek).
enum class Source { mapped, read, piped };
const Source all_sources[] = {Source::mapped, Source::read, Source::piped};
const char* name_of(Source s) { return s == Source::mapped ? "mapped" : s == Source::read ? "read" : "piped"; }

Reading read_bytes(const Bytes& bytes, Source source = Source::read, CaptureInput::Options options = {}) {
  options.map_file = source == Source::mapped;
  TempDir dir;
  if (source != Source::piped) {
    write_file(dir / "capture", bytes);
    return read_all((dir / "capture").string(), options);
  }
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<size_t>(bytes.size() - done, 4099));
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fds[1]);
  });
  Reading r;
  try {
    r = read_all("/dev/fd/" + std::to_string(fds[0]), options);
  } catch (...) {
    writer.join();
    ::close(fds[0]);
    throw;
  }
  writer.join();
  ::close(fds[0]);
  return r;
}

void expect_frame(const Frame& f, double time, const Bytes& bytes, int link_type, uint32_t original = 0) {
  EXPECT_NEAR(f.time, time, 1e-6);
  EXPECT_EQ(f.bytes, bytes);
  EXPECT_EQ(f.original, original ? original : bytes.size());
  EXPECT_EQ(f.link_type, link_type);
}

// ---- layouts ----------------------------------------------------------------

struct PcapCase {
  const char* name;
  bool big, nano;
};

class PcapLayout : public ::testing::TestWithParam<PcapCase> {};

TEST_P(PcapLayout, ReadsTimesLengthsAndBytes) {
  const auto& c = GetParam();
  const uint32_t fraction = c.nano ? 123456789 : 123456;
  const Bytes a = payload(1, 60), b = payload(2, 33);
  const Bytes file = pcap_file(c.big, c.nano, lt_radiotap, {{1700000000, fraction, a, 1500}, {1700000001, 0, b}});
  for (Source source : all_sources) {
    SCOPED_TRACE(name_of(source));
    const Reading r = read_bytes(file, source);
    ASSERT_EQ(r.frames.size(), 2u) << r.error;
    EXPECT_EQ(r.status, CaptureReader::Status::end);
    expect_frame(r.frames[0], 1700000000 + (c.nano ? 0.123456789 : 0.123456), a, lt_radiotap, 1500);
    expect_frame(r.frames[1], 1700000001, b, lt_radiotap);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrderAndResolution, PcapLayout,
                         ::testing::Values(PcapCase{"little_micro", false, false}, PcapCase{"big_micro", true, false},
                                           PcapCase{"little_nano", false, true}, PcapCase{"big_nano", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two sections in both byte orders; interfaces of three link types with
// their own resolutions and offsets; every kind of packet block; blocks the
// reader does not know in between.
Pcapng mixed_pcapng() {
  Pcapng p;
  p.section(false)
      .interface(lt_radiotap)  // default microseconds
      .unknown(0x00000bad)
      .enhanced(0, 1700000000123456ull, payload(1, 40))
      .section(true)  // interface numbers start again
      .interface(lt_dot11, 0x94, 100)    // 2^-20 s, offset 100 s
      .interface(lt_ethernet, 9, -10)    // nanoseconds, offset -10 s
      .unknown(5)                        // statistics
      .enhanced(1, 1700000002000000001ull, payload(2, 64), 1514)
      .enhanced(0, (uint64_t{1700000000} << 20) | (1u << 19), payload(3, 24))
      .obsolete_packet(1, 1700000003500000000ull, payload(4, 17))
      .simple(payload(5, 30), 30)
      .section(false)
      .interface(lt_radiotap, 3, {}, 20)  // milliseconds, snap length 20
      .enhanced(0, 1700000004250ull, payload(6, 20))
      .simple(payload(7, 28), 28);  // cut at the snap length
  return p;
}

void expect_mixed(const Reading& r) {
  ASSERT_EQ(r.frames.size(), 7u) << r.error;
  EXPECT_EQ(r.status, CaptureReader::Status::end) << r.error;
  expect_frame(r.frames[0], 1700000000.123456, payload(1, 40), lt_radiotap);
  expect_frame(r.frames[1], 1700000002.000000001 - 10, payload(2, 64), lt_ethernet, 1514);
  expect_frame(r.frames[2], 1700000000.5 + 100, payload(3, 24), lt_dot11);
  expect_frame(r.frames[3], 1700000003.5 - 10, payload(4, 17), lt_ethernet);
  expect_frame(r.frames[4], 0, payload(5, 30), lt_dot11);  // a simple block has no time and takes interface 0
  expect_frame(r.frames[5], 1700000004.25, payload(6, 20), lt_radiotap);
  Bytes snapped = payload(7, 28);
  snapped.resize(20);
  expect_frame(r.frames[6], 0, snapped, lt_radiotap, 28);
}

TEST(PcapngLayout, SectionsInterfacesResolutionsAndBlockKinds) {
  const Bytes file = mixed_pcapng().out;
  TempDir dir;
  write_file(dir / "mixed.pcapng", file);
  CaptureReader reader((dir / "mixed.pcapng").string());
  EXPECT_EQ(reader.format(), CaptureReader::Format::pcapng);
  EXPECT_EQ(reader.link_type(), lt_radiotap);  // the first interface, known before the first frame
  for (Source source : all_sources) {
    SCOPED_TRACE(name_of(source));
    expect_mixed(read_bytes(file, source));
  }
  // A window smaller than a block grows to hold it.
  expect_mixed(read_bytes(file, Source::piped, {.buffer_size = 16}));
  expect_mixed(read_bytes(file, Source::read, {.buffer_size = 16}));
}

TEST(PcapngLayout, LinkTypeFromTheFirstInterfaceAfterOtherBlocks) {
  Pcapng p;
  p.section(true).unknown(4).interface(lt_dot11).enhanced(0, 1, payload(1, 10));
  TempDir dir;
  write_file(dir / "c.pcapng", p.out);
  CaptureReader reader((dir / "c.pcapng").string());
  EXPECT_EQ(reader.link_type(), lt_dot11);
  CapturedFrame f;
  ASSERT_EQ(reader.next(f), CaptureReader::Status::frame);
  EXPECT_EQ(f.link_type, lt_dot11);
  EXPECT_NEAR(f.time, 1e-6, 1e-12);
  EXPECT_EQ(reader.next(f), CaptureReader::Status::end);
}

TEST(PcapngLayout, InterfaceDeclaredAfterFramesOfAnother) {
  Pcapng p;
  p.section(false).interface(lt_radiotap);
  for (uint8_t i = 0; i < 5; ++i) p.enhanced(0, i, payload(i, 20));
  p.interface(lt_ethernet).enhanced(1, 10, payload(10, 60)).enhanced(0, 11, payload(11, 20));
  const Reading r = read_bytes(p.out);
  ASSERT_EQ(r.frames.size(), 7u) << r.error;
  EXPECT_EQ(r.status, CaptureReader::Status::end);
  for (size_t i = 0; i < 5; ++i) expect_frame(r.frames[i], double(i) * 1e-6, payload(uint8_t(i), 20), lt_radiotap);
  expect_frame(r.frames[5], 10e-6, payload(10, 60), lt_ethernet);
  expect_frame(r.frames[6], 11e-6, payload(11, 20), lt_radiotap);
}

// ---- damage -----------------------------------------------------------------

Bytes two_frame_pcap() { return pcap_file(false, false, lt_dot11, {{1, 0, payload(1, 50)}, {2, 0, payload(2, 50)}}); }

Bytes set_le32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  return b;
}
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// One sound frame, then the block under test.
Bytes pcapng_then(const std::function<void(Pcapng&)>& add) {
  Pcapng p;
  p.section(false).interface(lt_radiotap).enhanced(0, 5, payload(1, 30));
  add(p);
  return p.out;
}
const size_t pcapng_sound_size = pcapng_then([](Pcapng&) {}).size();

struct DamageCase {
  const char* name;
  Bytes file;
  size_t frames_before;  // frames handed out before the damage
  const char* error;     // part of the message
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, FramesBeforeAreKeptAndTheDamageIsReported) {
  const auto& c = GetParam();
  for (Source source : all_sources) {
    SCOPED_TRACE(name_of(source));
    const Reading r = read_bytes(c.file, source);
    EXPECT_EQ(r.frames.size(), c.frames_before);
    EXPECT_EQ(r.status, CaptureReader::Status::damaged);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    if (!r.frames.empty()) {
      EXPECT_EQ(r.frames[0].bytes, payload(1, r.frames[0].bytes.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Damage,
    ::testing::Values(
        DamageCase{"pcap_record_header_cut", cut(two_frame_pcap(), 24 + 66 + 7), 1, "has 7 of 16 bytes"},
        DamageCase{"pcap_frame_cut", cut(two_frame_pcap(), 24 + 66 + 16 + 20), 1, "declares 50 captured bytes"},
        DamageCase{"pcap_length_impossible", set_le32(two_frame_pcap(), 24 + 66 + 8, 0xfffffff0), 1,
                   "captured length 4294967280"},
        DamageCase{"pcapng_block_cut", cut(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }),
                                           pcapng_sound_size + 30),
                   1, "declares 64 bytes"},
        DamageCase{"pcapng_header_cut", cut(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }),
                                            pcapng_sound_size + 5),
                   1, "has 5 of 8 bytes"},
        DamageCase{"pcapng_length_not_multiple_of_4",
                   set_le32(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }), pcapng_sound_size + 4,
                            61),
                   1, "declares a length of 61"},
        DamageCase{"pcapng_length_below_minimum",
                   set_le32(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }), pcapng_sound_size + 4,
                            8),
                   1, "declares a length of 8"},
        DamageCase{"pcapng_trailing_length_differs",
                   set_le32(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }),
                            pcapng_sound_size + 60, 68),
                   1, "64 at the start and 68 at the end"},
        DamageCase{"pcapng_captured_length_beyond_block",
                   set_le32(pcapng_then([](Pcapng& p) { p.enhanced(0, 6, payload(2, 30)); }),
                            pcapng_sound_size + 8 + 12, 45),
                   1, "captured length 45 exceeds"},
        DamageCase{"pcapng_undescribed_interface",
                   pcapng_then([](Pcapng& p) { p.enhanced(3, 6, payload(2, 30)); }), 1, "names interface 3"},
        DamageCase{"pcapng_simple_block_without_interface",
                   [] {
                     Pcapng p;
                     p.section(false).simple(payload(1, 10), 10);
                     return p.out;
                   }(),
                   0, "before any interface block"},
        DamageCase{"pcapng_option_past_block",
                   set_le32(pcapng_then([](Pcapng& p) { p.interface(lt_dot11, {}, 7); }), pcapng_sound_size + 16,
                            0x00ff000e),
                   1, "option 14 of 255 bytes"},
        DamageCase{"pcapng_section_byte_order_unknown",
                   set_le32(pcapng_then([](Pcapng& p) { p.section(true); }), pcapng_sound_size + 8, 0x12345678), 1,
                   "unknown byte-order magic 12345678"}),
    [](const auto& info) { return std::string(info.param.name); });

// Times the report cannot show: a resolution finer than 64 bits can count
// (Wireshark reads such frames at time 0), or a resolution or offset that
// puts a frame outside years 1 to 9999. Such frames are read at time 0,
// counted, and the first is described; the others keep their times.
TEST(PcapngTimes, FramesWithoutAUsableTimeAreReadAtZeroAndNoted) {
  struct Case {
    const char* name;
    std::optional<uint8_t> tsresol;
    std::optional<int64_t> tsoffset;
    uint64_t stamp;
    double time;  // of the frame of the interface under test
    const char* note;  // part of the note; "" when every time is usable
  };
  const Case cases[] = {
      {"10^-20 s", 0x14, {}, 1700000000, 0, "if_tsresol 0x14 counts units finer than 64 bits"},
      {"10^-63 s", 0x3f, {}, 1700000000, 0, "if_tsresol 0x3f"},
      {"2^-127 s", 0xff, {}, 1700000000, 0, "if_tsresol 0xff"},
      {"seconds of a microsecond stamp", 0x00, {}, 1671952163132645ull, 0, "outside years 1 to 9999"},
      {"2^0 s of a microsecond stamp", 0x80, {}, 1671952163132645ull, 0, "if_tsresol 0x80"},
      {"offset past year 9999", {}, int64_t{300000000000}, 5, 0, "outside years 1 to 9999"},
      {"offset before year 1", {}, int64_t{-70000000000}, 5, 0, "outside years 1 to 9999"},
      {"seconds within the years", 0x00, {}, 1700000000, 1700000000, ""},
      {"2^-63 s", 0xbf, {}, uint64_t{3} << 62, 1.5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcapng p;
    p.section(false)
        .interface(lt_radiotap)
        .interface(lt_dot11, c.tsresol, c.tsoffset)
        .enhanced(0, 1700000000123456ull, payload(1, 20))
        .enhanced(1, c.stamp, payload(2, 20))
        .enhanced(1, c.stamp, payload(3, 20))
        .enhanced(0, 1700000001000000ull, payload(4, 20));
    const Reading r = read_bytes(p.out);
    ASSERT_EQ(r.frames.size(), 4u) << r.error;
    EXPECT_EQ(r.status, CaptureReader::Status::end) << r.error;
    EXPECT_DOUBLE_EQ(r.frames[0].time, 1700000000.123456);
    EXPECT_DOUBLE_EQ(r.frames[1].time, c.time);
    EXPECT_DOUBLE_EQ(r.frames[2].time, c.time);
    EXPECT_DOUBLE_EQ(r.frames[3].time, 1700000001.0);
    const bool noted = *c.note != '\0';
    EXPECT_EQ(r.frames_without_time, noted ? 2u : 0u);
    if (noted) {
      EXPECT_THAT(r.time_note, ::testing::StartsWith("frame 2"));
    }
    EXPECT_THAT(r.time_note, ::testing::HasSubstr(c.note));
  }
}

// Plain files of some size are read on a thread of their own, into a ring of
// blocks: frames straddle the blocks, and damage found after the last block
// still comes after every frame before it.
TEST(LargePlainFile, EveryFrameAcrossTheReadAheadBlocks) {
  std::vector<PcapRecord> records;
  size_t size = 24;
  for (uint32_t i = 0; size < (size_t{20} << 20); ++i) {
    records.push_back({i, i, payload(uint8_t(i), 700 + i % 1500)});
    size += 16 + records.back().data.size();
  }
  const Bytes file = pcap_file(false, true, lt_radiotap, records);
  const size_t last_record = file.size() - 16 - records.back().data.size();
  struct Case {
    const char* name;
    Bytes bytes;
    size_t frames;
    const char* error;  // part of the damage message; empty when the file is sound
  };
  const Case cases[] = {
      {"whole", file, records.size(), ""},
      {"cut inside the last frame", cut(file, file.size() - 5), records.size() - 1, "declares"},
      {"cut inside the last record header", cut(file, last_record + 9), records.size() - 1, "has 9 of 16 bytes"},
  };
  for (const auto& c : cases) {
    for (Source source : all_sources) {
      SCOPED_TRACE(std::string(c.name) + ", " + name_of(source));
      const Reading r = read_bytes(c.bytes, source);
      ASSERT_EQ(r.frames.size(), c.frames);
      EXPECT_EQ(r.status, *c.error ? CaptureReader::Status::damaged : CaptureReader::Status::end);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      for (size_t i = 0; i < r.frames.size(); i += 997) {
        EXPECT_EQ(r.frames[i].bytes, records[i].data) << i;
        EXPECT_NEAR(r.frames[i].time, i + i * 1e-9, 1e-6) << i;
      }
      EXPECT_EQ(r.frames.back().bytes, records[r.frames.size() - 1].data);
    }
  }
}

TEST(OpenFailure, NotACaptureEmptyOrMissing) {
  TempDir dir;
  write_file(dir / "text", Bytes{'#', ' ', 'T', 'a', 'r', 'n', 'w', 'i', 'c', 'k'});
  write_file(dir / "empty", {});
  write_file(dir / "pcap_header_cut", cut(two_frame_pcap(), 20));
  for (const char* name : {"text", "empty", "pcap_header_cut", "missing"})
    EXPECT_THROW(CaptureReader((dir / name).string()), CaptureOpenError) << name;
  // A pcap with no frames opens and ends at once.
  write_file(dir / "header_only", cut(two_frame_pcap(), 24));
  EXPECT_TRUE(read_all((dir / "header_only").string()).frames.empty());
}

// ---- gzip -------------------------------------------------------------------

struct GzipCase {
  const char* name;
  GzipInflater inflater;
  Source source;
};

class Gzip : public ::testing::TestWithParam<GzipCase> {
 protected:
  Reading read(const Bytes& compressed) {
    return read_bytes(compressed, GetParam().source, {.inflater = GetParam().inflater});
  }
  // 300 frames of 200 to 700 bytes.
  static std::vector<PcapRecord> records() {
    std::vector<PcapRecord> v;
    for (uint32_t i = 0; i < 300; ++i) v.push_back({1700000000 + i, i, payload(uint8_t(i), 200 + i * 5 % 500)});
    return v;
  }
  static void expect_prefix(const Reading& r, const std::vector<PcapRecord>& all) {
    ASSERT_LE(r.frames.size(), all.size());
    for (size_t i = 0; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i].bytes, all[i].data) << "frame " << i;
  }
};

TEST_P(Gzip, WholeStreamsInOneOrSeveralMembers) {
  const auto all = records();
  const Bytes plain = pcap_file(false, false, lt_radiotap, all);
  for (size_t members : {1, 3}) {
    const Reading r = read(gzip(plain, members));
    EXPECT_EQ(r.status, CaptureReader::Status::end) << r.error;
    EXPECT_EQ(r.frames.size(), all.size());
    expect_prefix(r, all);
  }
  // pcapng inside gzip too.
  expect_mixed(read(gzip(mixed_pcapng().out)));
  // Compressed data larger than every buffer, barely compressible.
  std::vector<PcapRecord> noise;
  uint32_t state = 1;
  for (uint32_t i = 0; i < 3000; ++i) {
    Bytes b(700);
    for (auto& byte : b) byte = uint8_t((state = state * 1103515245 + 12345) >> 24);
    noise.push_back({i, 0, b});
  }
  const Reading r = read(gzip(pcap_file(true, false, lt_dot11, noise)));
  EXPECT_EQ(r.status, CaptureReader::Status::end) << r.error;
  EXPECT_EQ(r.frames.size(), noise.size());
  expect_prefix(r, noise);
}

TEST_P(Gzip, DamagedTrailerKeepsEveryFrame) {
  const auto all = records();
  Bytes z = gzip(pcap_file(false, false, lt_radiotap, all));
  z[z.size() - 6] ^= 0x5a;  // inside the CRC-32
  const Reading r = read(z);
  EXPECT_EQ(r.frames.size(), all.size());
  expect_prefix(r, all);
  EXPECT_EQ(r.status, CaptureReader::Status::damaged);
  EXPECT_NE(r.error.find("gzip trailer damaged"), std::string::npos) << r.error;
}

TEST_P(Gzip, StreamCutShortKeepsEveryFrameBeforeTheCut) {
  const auto all = records();
  const Bytes z = gzip(pcap_file(false, false, lt_radiotap, all));
  const Reading r = read(cut(z, z.size() / 2));
  EXPECT_GT(r.frames.size(), 50u);
  EXPECT_LT(r.frames.size(), all.size());
  expect_prefix(r, all);
  EXPECT_EQ(r.status, CaptureReader::Status::damaged);
  EXPECT_NE(r.error.find("gzip stream cut short"), std::string::npos) << r.error;
}

TEST_P(Gzip, InvalidBlockKeepsEveryFrameBeforeIt) {
  auto all = records();
  all.resize(40);
  const Bytes plain = pcap_file(false, false, lt_radiotap, all);
  const Reading r = read(gzip_stored_then_invalid(plain));
  EXPECT_EQ(r.frames.size(), all.size());
  expect_prefix(r, all);
  EXPECT_EQ(r.status, CaptureReader::Status::damaged);
  EXPECT_NE(r.error.find("gzip stream damaged"), std::string::npos) << r.error;
  // Damage inside a frame: the frames before it are kept, the cut one is not handed out.
  const Reading inside = read(gzip_stored_then_invalid(cut(plain, plain.size() - 100)));
  EXPECT_EQ(inside.frames.size(), all.size() - 1);
  EXPECT_NE(inside.error.find("gzip stream damaged"), std::string::npos) << inside.error;
}

INSTANTIATE_TEST_SUITE_P(Inflaters, Gzip,
                         ::testing::Values(GzipCase{"isal_mapped", GzipInflater::isal, Source::mapped},
                                           GzipCase{"isal_read", GzipInflater::isal, Source::read},
                                           GzipCase{"isal_piped", GzipInflater::isal, Source::piped},
                                           GzipCase{"zlib_mapped", GzipInflater::zlib, Source::mapped},
                                           GzipCase{"zlib_read", GzipInflater::zlib, Source::read},
                                           GzipCase{"zlib_piped", GzipInflater::zlib, Source::piped}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- no allocation per frame ------------------------------------------------

TEST(Allocation, NoneWhileReadingFrames) {
  std::vector<PcapRecord> records;
  for (uint32_t i = 0; i < 2000; ++i) records.push_back({i, 0, payload(uint8_t(i), 60 + i % 900)});
  Pcapng p;
  p.section(false).interface(lt_radiotap).interface(lt_dot11, 9);
  for (uint32_t i = 0; i < 2000; ++i) p.enhanced(i % 2, i, records[i].data);
  TempDir dir;
  write_file(dir / "plain.pcap", pcap_file(true, true, lt_radiotap, records));
  write_file(dir / "plain.pcapng", p.out);
  write_file(dir / "packed.pcapng.gz", gzip(p.out));
  for (const char* name : {"plain.pcap", "plain.pcapng", "packed.pcapng.gz"}) {
    CaptureReader reader((dir / name).string(), {.buffer_size = 4096});
    CapturedFrame f;
    size_t frames = 0;
    const size_t before = allocations.load();
    while (reader.next(f) == CaptureReader::Status::frame) ++frames;
    EXPECT_EQ(frames, 2000u) << name;
    // The window grows once, for the largest frame, and never again.
    EXPECT_LE(allocations.load() - before, 1u) << name;
  }
}

// ---- every shared capture against libpcap -----------------------------------

ssize_t gz_read(void* cookie, char* buffer, size_t size) {
  const int n = gzread(static_cast<gzFile>(cookie), buffer, unsigned(size));
  return n < 0 ? -1 : n;
}
int gz_close(void* cookie) { return gzclose(static_cast<gzFile>(cookie)) == Z_OK ? 0 : -1; }

// libpcap on the file, through zlib when it is compressed.
pcap_t* open_with_libpcap(const fs::path& path, std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  unsigned char magic[2] = {};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(magic), 2);
  FILE* file = nullptr;
  if (magic[0] == 0x1f && magic[1] == 0x8b) {
    gzFile gz = gzopen(path.c_str(), "rb");
    file = fopencookie(gz, "rb", cookie_io_functions_t{gz_read, nullptr, nullptr, gz_close});
  } else {
    file = std::fopen(path.c_str(), "rb");
  }
  pcap_t* p = file ? pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, errbuf) : nullptr;
  if (!p) {
    error = errbuf;
    if (file) std::fclose(file);
  }
  return p;
}

struct TsharkFrame {
  uint32_t captured, original;
  double time;
};
struct TsharkReading {
  std::vector<TsharkFrame> frames;
  bool damaged = false;  // tshark stopped at something it calls damage
};

// tshark's frames of the file; nullopt when tshark is not installed.
std::optional<TsharkReading> read_with_tshark(const fs::path& path) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) return std::nullopt;
  const TempDir dir;
  const std::string errors = (dir / "stderr").string();
  const std::string command = "tshark -r '" + path.string() +
                              "' -T fields -e frame.cap_len -e frame.len -e frame.time_epoch 2>'" + errors + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  TsharkReading r;
  TsharkFrame f{};
  while (std::fscanf(out, "%u %u %lf", &f.captured, &f.original, &f.time) == 3) r.frames.push_back(f);
  ::pclose(out);
  std::ifstream err(errors);
  const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  r.damaged = text.find("damaged or corrupt") != std::string::npos;
  return r;
}

TEST(SharedCaptures, SameFramesAsLibpcap) {
  const char* shared = std::getenv("TARNWICK_SHARED_DIR");
  const fs::path root = fs::path(shared ? shared : "") / "captures";
  if (!fs::exists(root)) {
    if (std::getenv("CI")) FAIL() << root << " is missing";
    GTEST_SKIP() << root << " not available";
  }
  size_t files = 0, frames = 0, read_on = 0, snap_cut = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path path = entry.path();
    SCOPED_TRACE(path.string());
    std::string libpcap_error;
    pcap_t* ref = open_with_libpcap(path, libpcap_error);
    std::optional<CaptureReader> mine;
    std::string open_error;
    try {
      mine.emplace(path.string());
    } catch (const CaptureOpenError& e) {
      open_error = e.what();
    }
    if (!ref) {
      // Not a capture for either (notes, OmniPeek files).
      EXPECT_FALSE(mine) << "libpcap: " << libpcap_error;
      continue;
    }
    ASSERT_TRUE(mine) << open_error;
    ++files;
    EXPECT_EQ(mine->link_type(), pcap_datalink(ref));
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    CapturedFrame f;
    size_t n = 0;
    int rc = 0;
    while ((rc = pcap_next_ex(ref, &header, &data)) == 1) {
      ASSERT_EQ(mine->next(f), CaptureReader::Status::frame) << "frame " << n + 1 << ": " << mine->error();
      ++n;
      const double time = double(header->ts.tv_sec) + double(header->ts.tv_usec) * 1e-9;
      ASSERT_NEAR(f.time, time, 1e-6) << "frame " << n;
      if (f.bytes.size() > header->caplen && header->caplen == uint32_t(pcap_snapshot(ref))) {
        // libpcap cuts a record longer than the file's snap length; this
        // reader keeps every byte the record holds.
        ++snap_cut;
      } else {
        ASSERT_EQ(f.bytes.size(), header->caplen) << "frame " << n;
      }
      ASSERT_EQ(f.original_length, header->len) << "frame " << n;
      ASSERT_EQ(f.link_type, pcap_datalink(ref)) << "frame " << n;
      ASSERT_TRUE(std::equal(data, data + header->caplen, f.bytes.begin())) << "frame " << n;
    }
    const std::string ref_error = rc == -1 ? pcap_geterr(ref) : "";
    pcap_close(ref);
    frames += n;
    const auto status = mine->next(f);
    if (rc == PCAP_ERROR_BREAK) {
      EXPECT_EQ(status, CaptureReader::Status::end) << mine->error();
      continue;
    }
    if (ref_error.find("different from the type of the first interface") == std::string::npos) {
      // Both stop at the same damage.
      EXPECT_EQ(status, CaptureReader::Status::damaged) << "libpcap: " << ref_error;
      continue;
    }
    // libpcap stops at an interface of another link type; this reader reads
    // on, and tshark shows what lies beyond.
    std::vector<TsharkFrame> rest;
    for (auto s = status; s == CaptureReader::Status::frame; s = mine->next(f))
      rest.push_back({uint32_t(f.bytes.size()), f.original_length, f.time});
    EXPECT_EQ(mine->next(f), CaptureReader::Status::end) << mine->error();
    EXPECT_FALSE(rest.empty());
    read_on += rest.size();
    const auto tshark = read_with_tshark(path);
    if (!tshark) {
      if (::tarnwick::testing::corpus_required())
        ADD_FAILURE() << "tshark (Debian package tshark) is missing and CI is set: scripts/deps installs it";
      std::printf("[  NOTE    ] %s: libpcap stops after %zu frames, %zu read; tshark absent, the rest not checked\n",
                  path.filename().c_str(), n, n + rest.size());
      continue;
    }
    // tshark also refuses frames too short for their link type's pseudo-header,
    // as damage; such frames are handed out here and left to the analysis.
    if (tshark->damaged) {
      EXPECT_LE(tshark->frames.size(), n + rest.size());
    } else {
      EXPECT_EQ(tshark->frames.size(), n + rest.size());
    }
    for (size_t i = n; i < std::min(tshark->frames.size(), n + rest.size()); ++i) {
      const auto& t = tshark->frames[i];
      const auto& m = rest[i - n];
      EXPECT_EQ(m.captured, t.captured) << "frame " << i + 1;
      EXPECT_EQ(m.original, t.original) << "frame " << i + 1;
      EXPECT_NEAR(m.time, t.time, 1e-6) << "frame " << i + 1;
    }
  }
  EXPECT_GT(files, 0u);
  std::printf(
      "[  NOTE    ] %zu captures, %zu frames as libpcap gives them (%zu longer than the snap length, which libpcap "
      "cuts), %zu more read past its stop\n",
      files, frames, snap_cut, read_on);
}

}  // namespace
