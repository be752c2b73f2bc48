#pragma once
// Reading and analysing one capture on two cores: a reading thread reads,
// inflates and unwraps the frames (radio header, tunnel layers, FCS) and
// hands them to the analysing thread in batches through a bounded ring.
//
// The frames' bytes are not copied where the reader can lend them: the
// reader reads into blocks the ring lends it, and a block goes back to it only
// once the analysing side has passed every batch up to the one that retired
// it. A feed whose bytes cannot outlive the next frame (the merge of several
// captures, OmniPeek records) has them copied into its batch's own buffer.
// Nothing is allocated per frame: batches, blocks and copy buffers are
// allocated up front and reused.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/block_lender.h"
#include "capture/captured_frame.h"
#include "capture/unwrapped_frame.h"

namespace tarnwick {

// One frame as the analysis takes it: read, and unwrapped.
struct FedFrame {
  static constexpr uint8_t no_source = 0xff;
  CapturedFrame captured;
  UnwrappedFrame unwrapped;  // its views are into captured.bytes
  uint8_t source = no_source;  // the capture of a merged set it was taken from
};

// What the reading side reads: one capture, or several merged into one.
class FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  // Reads and unwraps the next frame; false when no frame follows.
  virtual bool next(FedFrame& frame) = 0;
  // How far into the file(s) the reading is, for progress display.
  virtual uint64_t bytes_read() const = 0;
  // Whether a frame's bytes stay valid after the next call (blocks lent by
  // the ring, a mapping of the file); otherwise the ring copies them.
  virtual bool lends_bytes() const = 0;
};

class FrameRing final : public BlockLender {
 public:
  struct Sizes {
    size_t batches = 4;
    size_t frames_per_batch = 512;
    size_t blocks = 8;                    // lent to the reader; two at the least
    size_t block_size = size_t{1} << 20;  // as the reader's default window: a larger record grows one
    size_t copy_buffer = size_t{1} << 20;  // per batch, for a feed that does not lend
  };

  struct Batch {
    std::vector<FedFrame> frames;  // the first `count` are filled
    size_t count = 0;
    uint64_t bytes_read = 0;  // of the feed after the batch's last frame
    std::vector<uint8_t> copies;
    size_t copied = 0;
    // Blocks the reader left before this batch was handed over: free once
    // it has been passed.
    std::vector<std::vector<uint8_t>*> releases;
  };

  explicit FrameRing(Sizes sizes);
  FrameRing() : FrameRing(Sizes{}) {}
  // Stops the reading thread, if it still runs, and waits for it.
  ~FrameRing() override;
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Reads `feed` on a thread of its own; the feed must outlive the ring's
  // reading (take() returning null, or the ring's end).
  void start(FrameFeed& feed);

  // The analysing side. The next batch, waiting for it; null once the feed
  // ended and every batch was taken. What stopped the reading thread (an
  // exception of the feed) is thrown here, after every frame before it.
  const Batch* take();
  // The batch taken last has been passed: its frames and blocks are free.
  void give_back();
  // Stops the reading thread, if it still runs, and waits for it.
  void stop();

  // BlockLender, for the feed's reader: on the reading thread once started.
  std::vector<uint8_t>& borrow_block(size_t size) override;
  void retire_block(std::vector<uint8_t>& block) override;

 private:
  struct Stopped {};  // unwinds the reading thread when the analysing side quit

  void read(FrameFeed& feed);
  void append(FedFrame& frame, bool copy);
  Batch& open_batch();  // the batch being filled, waiting for a free one
  void hand_over();     // of the batch being filled, with the blocks retired since the last
  void copy_bytes(FedFrame& frame, Batch& batch);

  const Sizes sizes_;
  std::vector<Batch> batches_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::thread reader_;

  // The reading side's own.
  FrameFeed* feed_ = nullptr;  // set when the reading thread starts
  bool batch_open_ = false;
  size_t fill_ = 0;  // index of the batch being filled
  std::vector<std::vector<uint8_t>*> retired_;  // left by the reader since the last hand-over

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable handed_over_;  // a batch is ready, or the feed ended
  std::condition_variable freed_;        // a batch or block is free, or the analysing side quit
  std::vector<std::vector<uint8_t>*> free_blocks_;
  size_t in_use_ = 0;  // batches handed over and not given back
  size_t ready_ = 0;   // of those, not yet taken
  size_t take_ = 0;    // index of the next batch to take
  bool ended_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace tarnwick
