#pragma once
// Several captures of one site read as one: their frames interleaved by
// aligned time in one pass (a k-way merge over the readers, no merged file
// written), each capture's clock shifted by its offset to the first, and a
// frame that two adapters heard handed out once, in the copy with the best
// signal. Memory is a reader buffer per capture plus the frames of a short
// look-ahead window, whatever the captures' sizes.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/clock_alignment.h"
#include "capture/heard_frame.h"

namespace tarnwick {

// What the merge learnt of one capture.
struct MergeSource {
  std::string file;
  ClockOffset clock;
  uint64_t frames = 0;            // frames read from it, those heard elsewhere too included
  uint64_t frames_only_here = 0;  // frames handed out that no other capture heard
  std::set<int> frequencies;      // MHz, from the radio headers
  std::optional<double> first_time;  // aligned
  std::optional<double> last_time;
  std::string damage;             // why its reading ended early; empty when it ended cleanly

  // The channel numbers of `frequencies`, ascending.
  std::vector<int> channels() const;
};

struct MergedFrame {
  CapturedFrame frame;  // aligned time; bytes valid until the next call
  size_t source = 0;    // index of the capture it is handed out from
};

// Two copies of one transmission from different captures are one frame when
// their aligned times are this close: sequenced frames (management, data)
// allow for the host time-stamping jitter of USB adapters; identical control
// frames (an ACK to one station is the same octets every time) must be much
// closer.
struct DuplicateWindow {
  double sequenced_s = 0.020;
  double control_s = 0.001;
};

class MergedCaptures {
 public:
  // Opens every capture; throws CaptureOpenError naming the one that cannot
  // be opened. `offsets` (one per file) bring each capture's times onto the first's clock.
  MergedCaptures(const std::vector<std::string>& files, const std::vector<ClockOffset>& offsets,
                 DuplicateWindow window = {});

  // The next frame in aligned time order; false when every capture ended.
  bool next(MergedFrame& out);

  const std::vector<MergeSource>& sources() const { return sources_; }
  // Copies of a frame already handed out from another capture, left out.
  uint64_t duplicates() const { return duplicates_; }
  uint64_t bytes_read() const;
  uint64_t file_size() const;

  // Pending frames are never more than this: past it the oldest is handed
  // out before its window closed (a burst no real site produces).
  static constexpr size_t max_pending = 65536;

 private:
  struct Pending {
    std::vector<uint8_t> bytes;  // reused from slot to slot: grows, never shrinks
    CapturedFrame frame;         // bytes point into `bytes`
    size_t source = 0;
    HeardFrame heard;
    uint64_t heard_by = 0;       // bit per capture (the first 64)
  };

  void fill_heads();
  // Index of the capture whose next frame comes first; nullopt when all ended.
  std::optional<size_t> earliest_head() const;
  void take_head(size_t source);
  Pending* matching_pending(const HeardFrame& heard, double time, size_t source);
  Pending& push_pending();
  void hand_out(MergedFrame& out);
  double window_for(const HeardFrame& heard) const;

  std::vector<std::unique_ptr<CaptureReader>> readers_;
  std::vector<CapturedFrame> heads_;
  std::vector<bool> head_ready_;
  std::vector<bool> ended_;
  std::vector<MergeSource> sources_;
  DuplicateWindow window_;
  // A ring of pending frames in aligned time order.
  std::vector<Pending> ring_;
  size_t first_ = 0;
  size_t count_ = 0;
  Pending handed_out_;  // the last frame handed out; its bytes stay valid until the next call
  // How many pending frames have a hash in each bucket: most frames have no
  // copy pending, and a zero here spares them the scan of the window (a
  // thousand frames on a busy site).
  static constexpr size_t hash_buckets = size_t{1} << 16;
  std::vector<uint32_t> pending_in_bucket_;
  static size_t bucket_of(uint64_t hash) { return hash & (hash_buckets - 1); }
  uint64_t duplicates_ = 0;
};

}  // namespace tarnwick
