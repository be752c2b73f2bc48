#pragma once
// What the analysis knows of the frame being processed: set once per frame by
// the engine (number and time from the reader, radio metadata from the
// encapsulation header, addressing from the 802.11 header) and read by every
// record operation that runs for it.
#include <cstdint>
#include <optional>

#include "common/mac_address.h"

namespace tarnwick {

struct FrameContext {
  uint64_t number = 0;  // running frame counter, first frame 1
  double time = 0;      // capture time, seconds since the Unix epoch
  std::optional<MacAddress> bssid;
  // Radio metadata; absent (or 0) means not known.
  std::optional<int> rssi;          // dBm
  std::optional<double> data_rate;  // Mb/s
  std::optional<int> frequency;     // MHz, or a channel number below 2400
  bool retry = false;
  uint16_t seq = 0;      // sequence number of the Sequence Control field
  uint8_t fragment = 0;  // fragment number of the Sequence Control field
  // Of several captures read as one, the index of the one the frame was
  // taken from; no_source for a single capture.
  static constexpr uint8_t no_source = 0xff;
  uint8_t source = no_source;
};

}  // namespace tarnwick
