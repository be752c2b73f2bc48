#pragma once
// The analysis engine: one object per capture file. The whole analysis runs
// inside the constructor: taste the file, read every frame once, unwrap its
// encapsulation, read its radio metadata, and dispatch the 802.11 frame by
// type and subtype to one handler. Afterwards the engine is read-only data
// for the report and the console summary.
#include <atomic>
#include <functional>
#include <iosfwd>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "capture/merged_captures.h"
#include "capture/radio_metadata.h"
#include "common/logging.h"
#include "dissector/dot11.h"
#include "records/options.h"
#include "records/record_context.h"

namespace tarnwick {

class FrameFeed;
class FrameRing;
class Profiler;
struct FedFrame;
struct Peektagged;
struct UnwrappedFrame;

// How far the frame loop has read, for a progress bar on another thread:
// frames, and bytes of the file (compressed bytes of a gzip file). `total` is
// 0 when the size is unknown (standard input).
struct Progress {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> finished{false};
};

class WirelessCompanion {
 public:
  using Stat = RecordContext::Stat;

  WirelessCompanion(const std::string& file, Options options, Logger* logger = nullptr,
                    Progress* progress = nullptr);
  // Several captures of one site analysed as one (wireless_companion_merge.cpp):
  // clocks aligned, frames interleaved by time, a frame heard twice analysed
  // once. `file` is the first capture.
  WirelessCompanion(const std::vector<std::string>& files, Options options, Logger* logger = nullptr,
                    Progress* progress = nullptr);
  // An engine that has read nothing: processing steps and handlers can be
  // driven frame by frame (tests, the fuzzer).
  explicit WirelessCompanion(Options options, Logger* logger = nullptr);
  ~WirelessCompanion();
  WirelessCompanion(const WirelessCompanion&) = delete;
  WirelessCompanion& operator=(const WirelessCompanion&) = delete;

  Logger* logger;
  std::string file;
  double start_time = 0;
  double end_time = 0;
  bool critical_error = false;
  // Capture times of the first and the last frame read; absent before the first.
  std::optional<double> first_frame_time;
  std::optional<double> last_frame_time;
  std::optional<int> type;  // capture type code; nullopt when the taste found no type
  // The captures of a merged set, with their clocks and coverage; empty for one capture.
  std::vector<MergeSource> sources;
  // The capture of a merged set that stopped it (unreadable, another kind of
  // capture); `type` is then that capture's.
  std::string failed_source;
  // How a source's clock was set: "reference" (the first capture), "common
  // frames" (measured on frames it shares), "own time stamps" (none shared).
  std::string clock_kind(const MergeSource& source) const;
  // One line per capture of a merged set, for the console summary.
  std::vector<std::string> source_lines() const;
  // Of a merged set: the index in `sources` of the capture that heard the
  // client's join (its last association or reassociation request, in the
  // copy kept); nullopt for one capture or a client that sent none.
  std::optional<size_t> join_source(const Client& client) const;

  // Records, counters and the current frame.
  RecordContext& context() { return *context_; }
  const RecordContext& context() const { return *context_; }
  const Options& options() const { return context_->options; }

  std::string get_file_type() const;

  // Plain-text summary of the results on standard output: file statistics,
  // the BSSIDs with enough beacons and the clients with enough frames or
  // events, under the engine's options (console_summary.cpp). The second form
  // writes to `out` under the thresholds, debug and verbose of `shown`.
  void print_results() const;
  void print_results(std::ostream& out, const Options& shown) const;

  // Processing steps per encapsulation; each takes one frame as read.
  void _process_radiotap(std::span<const uint8_t> bytes);
  void _process_nativedot11(std::span<const uint8_t> bytes);
  void _process_snifferap(std::span<const uint8_t> bytes);
  void _process_capwap_peekremote(std::span<const uint8_t> bytes);
  void _process_pellarin_prism(std::span<const uint8_t> bytes);
  void _process_peektagged(const Peektagged& record);
  void _process_ppi(std::span<const uint8_t> bytes);
  void _process_avs(std::span<const uint8_t> bytes);
  void _process_capwap_dot11(std::span<const uint8_t> bytes);

  // Counts a frame and sets its capture time, as the frame loop does.
  void begin_frame(double time);

 private:
  using Unwrap = void (*)(std::span<const uint8_t>, bool, UnwrappedFrame&);
  // Progress is published every this many frames: often enough for a smooth
  // bar, rarely enough to cost nothing.
  static constexpr uint64_t progress_interval = 4096;
  static double wall_clock_now();

  void analyse();
  void run_pcap_loop(Unwrap unwrap);
  void run_omnipeek_loop();
  void run_guarded(const std::function<void()>& analysis);
  void analyse_set(const std::vector<std::string>& files);
  std::optional<int> taste_set(const std::vector<std::string>& files);
  void run_merged_loop(const std::vector<std::string>& files, const std::vector<ClockOffset>& offsets,
                       Unwrap unwrap);
  void note_set_coverage();
  // A ring for reading on a thread of its own beside the analysis, unless
  // the options or the machine want one thread.
  std::unique_ptr<FrameRing> reading_ring() const;
  // Analyses every frame of the feed: read on the ring's thread when there
  // is a ring, else in line.
  void analyse_feed(FrameFeed& feed, FrameRing* ring);
  void analyse_fed(const FedFrame& frame);
  void analyse_unwrapped(const UnwrappedFrame& unwrapped);
  void process_in_line(Unwrap unwrap, std::span<const uint8_t> bytes);
  // How many clients' joins each capture of the set heard.
  std::vector<size_t> joins_heard_per_source() const;
  void set_progress_total(uint64_t total);
  void report_progress(uint64_t done);
  std::span<const uint8_t> untwist_tunneled_frame(std::span<const uint8_t> tunneled);
  void post_process();

  // Profiles association requests; its manufacturer table also serves the
  // client records' plain lookup.
  std::unique_ptr<Profiler> profiler_;
  std::unique_ptr<RecordContext> context_;
  Progress* progress_ = nullptr;
  bool frame_cut_short_ = false;  // captured length below the length on the air: no FCS to check
  std::vector<uint8_t> scratch_;  // reused copy of a tunneled frame with its FC octets swapped back
};

}  // namespace tarnwick
