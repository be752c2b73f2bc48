// The frame ring between the reading and the analysing thread: every frame
// arrives once, in order, with its own bytes, whether the reader lends its
// blocks (plain and gzip captures, blocks far smaller than the frames in
// flight so that they are reused all the time) or the feed's bytes last only
// until its next frame and the ring copies them; what stops the reading
// thread reaches the analysing side after the frames before it; and an
// analysing side that quits early stops the reading thread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/frame_feeds.h"
#include "capture/frame_ring.h"
#include "capture/unwrapped_frame.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using fixtures::Bytes;
using fixtures::TempDir;

namespace {

constexpr int lt_dot11 = 105;

// A distinct payload per frame (its number in the first bytes), of sizes
// that cross block boundaries in every way.
Bytes payload(size_t index, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(index * 7 + i * 13);
  for (size_t i = 0; i < 4 && i < size; ++i) bytes[i] = static_cast<uint8_t>(index >> (8 * i));
  return bytes;
}

std::vector<Bytes> payloads(size_t count, size_t largest) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(payload(i, 24 + (i * 977) % largest));
  return frames;
}

void gzip_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  gzFile out = gzopen(to.c_str(), "wb");
  char buffer[8192];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, in)) gzwrite(out, buffer, static_cast<unsigned>(n));
  gzclose(out);
  std::fclose(in);
}

// Takes every batch, checking each frame's bytes only once the whole batch
// was taken, when the reading side has long moved on.
std::vector<Bytes> drain(FrameRing& ring) {
  std::vector<Bytes> seen;
  while (const auto* batch = ring.take()) {
    for (size_t i = 0; i < batch->count; ++i) {
      const auto& frame = batch->frames[i];
      seen.emplace_back(frame.captured.bytes.begin(), frame.captured.bytes.end());
      EXPECT_EQ(frame.unwrapped.dot11.data(), frame.captured.bytes.data());
    }
    for (size_t i = 0; i < batch->count; ++i) {
      const auto bytes = batch->frames[i].captured.bytes;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), seen[seen.size() - batch->count + i].begin()))
          << "frame " << seen.size() - batch->count + i << " was overwritten while its batch was held";
    }
    ring.give_back();
  }
  return seen;
}

struct LentCase {
  const char* name;
  size_t frames;
  size_t largest;      // frame size
  size_t block_size;   // of the reader's blocks
  FrameRing::Sizes sizes;
  bool gzip;
};

void PrintTo(const LentCase& c, std::ostream* out) { *out << c.name; }

class LentBlocks : public ::testing::TestWithParam<LentCase> {};

TEST_P(LentBlocks, EveryFrameOnceInOrderWithItsBytes) {
  const auto& c = GetParam();
  TempDir dir;
  const auto frames = payloads(c.frames, c.largest);
  auto path = dir / "capture.pcap";
  fixtures::write_pcap(path, lt_dot11, frames);
  if (c.gzip) {
    gzip_file(path, dir / "capture.pcap.gz");
    path = dir / "capture.pcap.gz";
  }
  FrameRing ring(c.sizes);
  CaptureInput::Options input;
  input.buffer_size = c.block_size;
  input.lender = &ring;
  CaptureReader reader(path.string(), input);
  CaptureFeed feed(reader, lt_dot11, &unwrap_native_dot11, true);
  ring.start(feed);
  const auto seen = drain(ring);
  EXPECT_TRUE(reader.error().empty()) << reader.error();
  ASSERT_EQ(seen.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(seen[i], frames[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LentBlocks,
    ::testing::Values(LentCase{"blocks_smaller_than_a_batch", 3000, 1500, 4096, {2, 8, 3, 4096, 4096}, false},
                      LentCase{"frames_larger_than_a_block", 400, 20000, 4096, {3, 4, 2, 4096, 4096}, false},
                      LentCase{"one_frame_per_batch", 500, 700, 2048, {2, 1, 2, 2048, 4096}, false},
                      LentCase{"default_sizes", 20000, 1600, size_t{1} << 20, {}, false},
                      LentCase{"inflated_into_lent_blocks", 3000, 1500, 4096, {2, 8, 3, 4096, 4096}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Hands out frames whose bytes live in one buffer it overwrites for the
// next, as the merge does; optionally fails after `fail_after` frames.
class OverwritingFeed : public FrameFeed {
 public:
  OverwritingFeed(std::vector<Bytes> frames, size_t fail_after) : frames_(std::move(frames)), fail_after_(fail_after) {}
  bool next(FedFrame& frame) override {
    if (index_ == fail_after_) throw std::runtime_error("read error in frame " + std::to_string(index_ + 1));
    if (index_ == frames_.size()) return false;
    buffer_ = frames_[index_++];
    frame.captured.bytes = buffer_;
    frame.captured.time = static_cast<double>(index_);
    unwrap_native_dot11(frame.captured.bytes, false, frame.unwrapped);
    return true;
  }
  uint64_t bytes_read() const override { return index_; }
  bool lends_bytes() const override { return false; }

 private:
  std::vector<Bytes> frames_;
  size_t fail_after_;
  size_t index_ = 0;
  Bytes buffer_;
};

TEST(CopiedFrames, BytesThatDoNotOutliveTheNextFrameAreCopied) {
  // Copy buffers smaller than some frames, so that batches close early and
  // the buffers grow.
  for (const FrameRing::Sizes sizes : {FrameRing::Sizes{2, 16, 2, 4096, 3000}, FrameRing::Sizes{}}) {
    const auto frames = payloads(2000, 5000);
    OverwritingFeed feed(frames, frames.size() + 1);
    FrameRing ring(sizes);
    ring.start(feed);
    const auto seen = drain(ring);
    ASSERT_EQ(seen.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(seen[i], frames[i]) << "frame " << i;
  }
}

TEST(ReadingFailure, ReachesTheAnalysisAfterTheFramesBeforeIt) {
  const auto frames = payloads(100, 300);
  OverwritingFeed feed(frames, 37);
  FrameRing ring(FrameRing::Sizes{2, 8, 2, 4096, 4096});
  ring.start(feed);
  size_t taken = 0;
  try {
    while (const auto* batch = ring.take()) {
      taken += batch->count;
      ring.give_back();
    }
    ADD_FAILURE() << "the failure was not passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "read error in frame 38");
  }
  EXPECT_EQ(taken, 37u);
}

TEST(EarlyEnd, AnAnalysisThatQuitsStopsTheReadingThread) {
  TempDir dir;
  fixtures::write_pcap(dir / "capture.pcap", lt_dot11, payloads(5000, 1500));
  for (size_t batches_taken : {0, 1, 3}) {
    FrameRing ring(FrameRing::Sizes{2, 8, 2, 4096, 4096});
    CaptureInput::Options input;
    input.buffer_size = 4096;
    input.lender = &ring;
    CaptureReader reader((dir / "capture.pcap").string(), input);
    CaptureFeed feed(reader, lt_dot11, &unwrap_native_dot11, true);
    ring.start(feed);
    for (size_t i = 0; i < batches_taken; ++i) {
      ASSERT_NE(ring.take(), nullptr);
      ring.give_back();
    }
    ring.stop();  // returns although the reading thread waits for room: the test ends
  }
}

}  // namespace
