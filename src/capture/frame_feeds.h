#pragma once
// The feeds the analysis reads its frames from: one pcap or pcapng capture,
// several merged into one, or an OmniPeek capture. Each reads and unwraps a
// frame per call, on whichever thread the frame ring runs it.
#include <cstdint>

#include "capture/frame_ring.h"
#include "capture/unwrapped_frame.h"

namespace tarnwick {

class CaptureReader;
class MergedCaptures;
class OmnipeekReader;

class CaptureFeed final : public FrameFeed {
 public:
  // `lent`: the reader reads into blocks lent by a frame ring, or maps the file.
  CaptureFeed(CaptureReader& reader, int analysed_link_type, Unwrap unwrap, bool lent)
      : reader_(reader), link_type_(analysed_link_type), unwrap_(unwrap), lent_(lent) {}
  bool next(FedFrame& frame) override;
  uint64_t bytes_read() const override;
  bool lends_bytes() const override { return lent_; }

 private:
  CaptureReader& reader_;
  int link_type_;
  Unwrap unwrap_;
  bool lent_;
};

class MergedFeed final : public FrameFeed {
 public:
  MergedFeed(MergedCaptures& merged, int analysed_link_type, Unwrap unwrap)
      : merged_(merged), link_type_(analysed_link_type), unwrap_(unwrap) {}
  bool next(FedFrame& frame) override;
  uint64_t bytes_read() const override;
  bool lends_bytes() const override { return false; }  // the merge reuses its frames' buffers

 private:
  MergedCaptures& merged_;
  int link_type_;
  Unwrap unwrap_;
};

class OmnipeekFeed final : public FrameFeed {
 public:
  explicit OmnipeekFeed(OmnipeekReader& reader) : reader_(reader) {}
  bool next(FedFrame& frame) override;
  uint64_t bytes_read() const override;
  bool lends_bytes() const override { return false; }  // a record's views last until the next

 private:
  OmnipeekReader& reader_;
};

}  // namespace tarnwick
