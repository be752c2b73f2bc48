#include "capture/frame_feeds.h"

#include "capture/capture_reader.h"
#include "capture/merged_captures.h"
#include "capture/omnipeek.h"

namespace tarnwick {

bool CaptureFeed::next(FedFrame& frame) {
  if (reader_.next(frame.captured) != CaptureReader::Status::frame) return false;
  unwrap_captured(frame.captured, link_type_, unwrap_, frame.unwrapped);
  return true;
}

uint64_t CaptureFeed::bytes_read() const { return reader_.bytes_read(); }

bool MergedFeed::next(FedFrame& frame) {
  MergedFrame merged;
  if (!merged_.next(merged)) return false;
  frame.captured = merged.frame;
  frame.source = static_cast<uint8_t>(merged.source);
  unwrap_captured(frame.captured, link_type_, unwrap_, frame.unwrapped);
  return true;
}

uint64_t MergedFeed::bytes_read() const { return merged_.bytes_read(); }

bool OmnipeekFeed::next(FedFrame& frame) {
  const auto record = reader_.read_packet();
  if (!record) return false;
  frame.captured = CapturedFrame{};
  frame.captured.time = record->epoch_ts;
  frame.captured.bytes = record->payload;
  if (!record->invalid.empty()) {
    frame.unwrapped = UnwrappedFrame{};
    frame.unwrapped.outcome = UnwrappedFrame::Outcome::invalid;
    frame.unwrapped.invalid_reason = record->invalid;
  } else {
    unwrap_peektagged(*record, frame.unwrapped);
  }
  return true;
}

uint64_t OmnipeekFeed::bytes_read() const { return reader_.bytes_read(); }

}  // namespace tarnwick
