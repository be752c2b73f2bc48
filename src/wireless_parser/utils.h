#pragma once
// Radio metadata of the frame being processed, as the encapsulation header
// gives it: signal level (dBm), data rate (Mb/s) and frequency (MHz) or
// channel number (values below 2400). Each extraction replaces all three; a
// value the header lacks becomes absent. 0 counts as "not known" downstream.
#include <optional>

#include "dissector/prism.h"
#include "dissector/radiotap.h"
#include "wireless_parser/peekremote.h"

namespace tarnwick {

struct Peektagged;

class GetPhysical {
 public:
  std::optional<int> current_packet_rssi;
  std::optional<double> current_packet_data_rate;
  std::optional<int> current_packet_frequency;

  void get_rf_frame_data_rt(const RadiotapHeader& header);
  void get_rf_frame_data_prism(const PrismHeader& header);
  void get_rf_frame_data_peekremote(const PeekRemote& header);
  void get_rf_frame_data_omnipeek(const Peektagged& record);
};

}  // namespace tarnwick
