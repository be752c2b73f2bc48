#pragma once
// Radio metadata of the frame being processed, as the encapsulation header
// gives it: signal level (dBm), data rate (Mb/s) and frequency (MHz) or
// channel number (values below 2400). Each extraction replaces all three; a
// value the header lacks becomes absent. 0 counts as "not known" downstream.
#include <optional>

#include "dissector/ppi_avs.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"
#include "capture/peekremote.h"

namespace tarnwick {

struct Peektagged;

struct RadioFacts {
  std::optional<int> rssi;          // dBm
  std::optional<double> data_rate;  // Mb/s
  std::optional<int> frequency;     // MHz, or a channel number below 2400
};

// Writes the radio metadata of each frame into the facts it was made with.
class GetPhysical {
 public:
  explicit GetPhysical(RadioFacts& frame) : frame_(frame) {}

  void get_rf_frame_data_rt(const RadiotapHeader& header);
  void get_rf_frame_data_prism(const PrismHeader& header);
  void get_rf_frame_data_peekremote(const PeekRemote& header);
  void get_rf_frame_data_omnipeek(const Peektagged& record);
  void get_rf_frame_data_ppi(const PpiHeader& header);
  void get_rf_frame_data_avs(const AvsHeader& header);

 private:
  RadioFacts& frame_;
};

}  // namespace tarnwick
