#include "capture/merged_captures.h"

#include <algorithm>
#include <bit>
#include <utility>

#include <fmt/format.h>

#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

constexpr size_t max_sources = 64;  // one bit each in Pending::heard_by
constexpr size_t initial_pending = 256;

uint64_t bit_of(size_t source) { return uint64_t{1} << source; }

bool better_signal(const HeardFrame& candidate, const HeardFrame& kept) {
  return candidate.signal_dbm && (!kept.signal_dbm || *candidate.signal_dbm > *kept.signal_dbm);
}

// The reader's own message does not always name the file; in a set it must.
std::unique_ptr<CaptureReader> open_named(const std::string& file) {
  try {
    return std::make_unique<CaptureReader>(file);
  } catch (const CaptureOpenError& e) {
    const std::string message = e.what();
    if (message.find(file) != std::string::npos) throw;
    throw CaptureOpenError(file + ": " + message);
  }
}

}  // namespace

std::vector<int> MergeSource::channels() const {
  std::vector<int> numbers;
  for (int frequency : frequencies) {
    const int channel = get_channel_from_frequency(frequency);
    if (channel > 0) numbers.push_back(channel);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

MergedCaptures::MergedCaptures(const std::vector<std::string>& files, const std::vector<ClockOffset>& offsets,
                               DuplicateWindow window)
    : heads_(files.size()),
      head_ready_(files.size(), false),
      ended_(files.size(), false),
      window_(window),
      ring_(initial_pending),
      pending_in_bucket_(hash_buckets, 0) {
  if (files.size() > max_sources) {
    throw CaptureOpenError(fmt::format("at most {} captures can be merged, not {}", max_sources, files.size()));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    readers_.push_back(open_named(files[i]));
    MergeSource source;
    source.file = files[i];
    if (i < offsets.size()) source.clock = offsets[i];
    sources_.push_back(std::move(source));
  }
}

uint64_t MergedCaptures::bytes_read() const {
  uint64_t total = 0;
  for (const auto& reader : readers_) total += reader->bytes_read();
  return total;
}

uint64_t MergedCaptures::file_size() const {
  uint64_t total = 0;
  for (const auto& reader : readers_) total += reader->file_size();
  return total;
}

void MergedCaptures::fill_heads() {
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (head_ready_[i] || ended_[i]) continue;
    const auto status = readers_[i]->next(heads_[i]);
    if (status == CaptureReader::Status::frame) {
      heads_[i].time = sources_[i].clock.aligned(heads_[i].time);
      head_ready_[i] = true;
      continue;
    }
    ended_[i] = true;
    if (status == CaptureReader::Status::damaged) sources_[i].damage = readers_[i]->error();
  }
}

std::optional<size_t> MergedCaptures::earliest_head() const {
  std::optional<size_t> earliest;
  for (size_t i = 0; i < heads_.size(); ++i) {
    if (head_ready_[i] && (!earliest || heads_[i].time < heads_[*earliest].time)) earliest = i;
  }
  return earliest;
}

double MergedCaptures::window_for(const HeardFrame& heard) const {
  return heard.sequenced ? window_.sequenced_s : window_.control_s;
}

MergedCaptures::Pending* MergedCaptures::matching_pending(const HeardFrame& heard, double time, size_t source) {
  const double window = window_for(heard);
  for (size_t back = count_; back > 0; --back) {
    Pending& candidate = ring_[(first_ + back - 1) % ring_.size()];
    if (time - candidate.frame.time > window) break;
    if (candidate.heard.identified && candidate.heard.hash == heard.hash && !(candidate.heard_by & bit_of(source))) {
      return &candidate;
    }
  }
  return nullptr;
}

MergedCaptures::Pending& MergedCaptures::push_pending() {
  if (count_ == ring_.size()) {
    // Grows rarely (a burst denser than any before): the order is kept.
    std::vector<Pending> larger(ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(first_ + i) % ring_.size()]);
    ring_ = std::move(larger);
    first_ = 0;
  }
  ++count_;
  return ring_[(first_ + count_ - 1) % ring_.size()];
}

void MergedCaptures::take_head(size_t index) {
  const CapturedFrame& head = heads_[index];
  MergeSource& source = sources_[index];
  ++source.frames;
  if (!source.first_time) source.first_time = head.time;
  source.last_time = head.time;
  const auto heard =
      identify_heard_frame(head.link_type, head.bytes, head.original_length > head.bytes.size());
  if (heard.frequency && !source.frequencies.contains(*heard.frequency)) source.frequencies.insert(*heard.frequency);

  const bool may_be_pending = heard.identified && pending_in_bucket_[bucket_of(heard.hash)] > 0;
  Pending* kept = may_be_pending ? matching_pending(heard, head.time, index) : nullptr;
  if (kept) {
    ++duplicates_;
    kept->heard_by |= bit_of(index);
    if (better_signal(heard, kept->heard)) {
      // The better copy's bytes and radio facts; the first copy's time keeps the order.
      const double time = kept->frame.time;
      kept->bytes.assign(head.bytes.begin(), head.bytes.end());
      kept->frame = head;
      kept->frame.time = time;
      kept->frame.bytes = kept->bytes;
      kept->heard = heard;
      kept->source = index;
    }
  } else {
    Pending& pending = push_pending();
    pending.bytes.assign(head.bytes.begin(), head.bytes.end());
    pending.frame = head;
    pending.frame.bytes = pending.bytes;
    pending.heard = heard;
    pending.source = index;
    pending.heard_by = bit_of(index);
    if (heard.identified) ++pending_in_bucket_[bucket_of(heard.hash)];
  }
  head_ready_[index] = false;
}

void MergedCaptures::hand_out(MergedFrame& out) {
  std::swap(handed_out_, ring_[first_]);
  first_ = (first_ + 1) % ring_.size();
  --count_;
  if (handed_out_.heard.identified) --pending_in_bucket_[bucket_of(handed_out_.heard.hash)];
  if (std::popcount(handed_out_.heard_by) == 1) ++sources_[handed_out_.source].frames_only_here;
  out.frame = handed_out_.frame;
  out.source = handed_out_.source;
}

bool MergedCaptures::next(MergedFrame& out) {
  for (;;) {
    fill_heads();
    const auto earliest = earliest_head();
    if (count_ > 0) {
      const Pending& oldest = ring_[first_];
      const bool window_closed =
          !earliest || count_ >= max_pending || heads_[*earliest].time - oldest.frame.time > window_for(oldest.heard);
      if (window_closed) {
        hand_out(out);
        return true;
      }
    }
    if (!earliest) return false;
    take_head(*earliest);
  }
}

}  // namespace tarnwick
