#pragma once
// One frame as a capture reader hands it out, and the failure to open a
// capture file at all.
#include <cstdint>
#include <span>
#include <stdexcept>

namespace tarnwick {

class CaptureOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CapturedFrame {
  double time = 0;  // seconds since the Unix epoch
  // The captured bytes, a view into the reader's mapping or buffer: valid
  // until the reader's next call.
  std::span<const uint8_t> bytes;
  uint32_t original_length = 0;  // length on the wire; above bytes.size() when the frame was cut
  int link_type = 0;             // LINKTYPE_* of the frame's interface (127 radiotap, 105 802.11, ...)
};

}  // namespace tarnwick
