// Reading a capture on a thread of its own beside the analysis gives the
// analysis of reading it on the analysing thread: every capture of the corpus
// (../shared/captures; skipped where the folder is absent, failing when CI is
// set), a merged set made of a real capture's frames, and captures whose
// tail is damaged, compared document for document with the damage reports.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_reader.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "report/json_export.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Options reading(bool single_thread) {
  Options options;
  options.single_thread = single_thread;
  return options;
}

// The document without the run's own duration.
Json document_of(const WirelessCompanion& engine) {
  std::ostringstream out;
  write_json(engine, out);
  Json document = Json::parse(out.str());
  document["file"].erase("processing_time_s");
  return document;
}

template <class Input>
void expect_same_analysis(const Input& input, const std::string& name) {
  const WirelessCompanion one(input, reading(true));
  const WirelessCompanion two(input, reading(false));
  EXPECT_EQ(two.critical_error, one.critical_error) << name;
  EXPECT_EQ(two.context().frame.number, one.context().frame.number) << name;
  for (const auto stat : {RecordContext::invalid_frames_stat, RecordContext::non_parsed_frames_stat,
                           RecordContext::filtered_frames_stat, RecordContext::fcs_errors_stat}) {
    EXPECT_EQ(two.context().stat(stat), one.context().stat(stat)) << name << ": counter " << stat;
  }
  ASSERT_EQ(two.context().exceptions.size(), one.context().exceptions.size()) << name;
  for (size_t i = 0; i < one.context().exceptions.size(); ++i) {
    EXPECT_EQ(two.context().exceptions[i].frame, one.context().exceptions[i].frame) << name;
    EXPECT_EQ(two.context().exceptions[i].text, one.context().exceptions[i].text) << name;
  }
  if (one.critical_error) return;  // no document for a capture that could not be read
  EXPECT_EQ(document_of(two), document_of(one)) << name;
}

std::vector<fs::path> corpus_captures(const fs::path& root) {
  std::vector<fs::path> captures;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") captures.push_back(entry.path());
  }
  std::sort(captures.begin(), captures.end());
  return captures;
}

TEST(ReadingThreads, EveryCorpusCaptureAnalysedAlike) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  auto quiet = Logger::set_sink([](auto, auto) {});
  const auto captures = corpus_captures(root);
  for (const auto& capture : captures) expect_same_analysis(capture.string(), capture.string());
  Logger::set_sink(quiet);
  EXPECT_GT(captures.size(), 200u);
}

// The frames of a capture as records, to be written again in parts.
std::vector<PcapRecord> records_of(const fs::path& capture) {
  CaptureReader reader(capture.string());
  std::vector<PcapRecord> records;
  CapturedFrame frame;
  while (reader.next(frame) == CaptureReader::Status::frame) {
    records.push_back({frame.time, Bytes(frame.bytes.begin(), frame.bytes.end())});
  }
  return records;
}

TEST(ReadingThreads, MergedSetAnalysedAlike) {
  const auto capture = shared_capture("wireshark-wiki/wpa-Induction.pcap");
  TARNWICK_REQUIRE_SHARED(capture);
  auto quiet = Logger::set_sink([](auto, auto) {});
  const auto records = records_of(capture);
  ASSERT_GT(records.size(), 100u);
  // Two adapters: one heard every frame but each fifth, the other every
  // third, so that many frames are heard twice.
  std::vector<PcapRecord> first, second;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i % 5 != 0) first.push_back(records[i]);
    if (i % 3 == 0) second.push_back(records[i]);
  }
  TempDir dir;
  write_pcap(dir / "first.pcap", CaptureReader(capture.string()).link_type(), first);
  write_pcap(dir / "second.pcap", CaptureReader(capture.string()).link_type(), second);
  expect_same_analysis(std::vector<std::string>{(dir / "first.pcap").string(), (dir / "second.pcap").string()},
                       "merged set");
  Logger::set_sink(quiet);
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes gzipped(const Bytes& bytes) {
  uLongf size = compressBound(bytes.size()) + 32;
  Bytes out(size);
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(ReadingThreads, DamagedCapturesReportTheSameDamageAfterTheSameFrames) {
  const auto capture = shared_capture("wireshark-wiki/wpa-Induction.pcap");
  TARNWICK_REQUIRE_SHARED(capture);
  auto quiet = Logger::set_sink([](auto, auto) {});
  const Bytes whole = file_bytes(capture);
  Bytes inflated_wrong = gzipped(whole);
  inflated_wrong[inflated_wrong.size() / 2] ^= 0x5a;
  struct Damaged {
    const char* name;
    Bytes bytes;
  };
  const Damaged cases[] = {
      {"cut inside a frame", Bytes(whole.begin(), whole.begin() + whole.size() * 2 / 3)},
      {"gzip cut short", [&] { Bytes b = gzipped(whole); b.resize(b.size() / 2); return b; }()},
      {"gzip damaged inside", inflated_wrong},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "damaged.pcap";
    write_bytes(path, c.bytes);
    const WirelessCompanion one(path.string(), reading(true));
    const WirelessCompanion two(path.string(), reading(false));
    ASSERT_GT(one.context().frame.number, 0u) << c.name;
    EXPECT_EQ(two.context().frame.number, one.context().frame.number) << c.name;
    EXPECT_EQ(document_of(two), document_of(one)) << c.name;
    EXPECT_NE(document_of(two).dump().find("damaged after frame"), std::string::npos) << c.name;
  }
  Logger::set_sink(quiet);
}

}  // namespace
