#include "capture/radio_metadata.h"

#include "capture/peektagged.h"

#include <cstdint>
#include <limits>

namespace tarnwick {
namespace {

// The Prism rssi item is a level above -95 dBm; 0 means the driver gave none.
constexpr int prism_rssi_floor_dbm = -95;

}  // namespace

void GetPhysical::get_rf_frame_data_rt(const RadiotapHeader& h) {
  frame_.rssi.reset();
  frame_.data_rate.reset();
  frame_.frequency.reset();
  if (h.antenna_signal_dbm) frame_.rssi = *h.antenna_signal_dbm;
  if (auto eht = h.eht_rate_mbps()) {
    frame_.data_rate = *eht;
  } else if (h.rate) {
    frame_.data_rate = *h.rate / 2.0;
  }
  if (h.channel_frequency) frame_.frequency = *h.channel_frequency;
}

void GetPhysical::get_rf_frame_data_prism(const PrismHeader& h) {
  frame_.rssi.reset();
  frame_.data_rate.reset();
  frame_.frequency.reset();
  if (h.rssi) {
    // The item is 32 bits wide: a damaged header can hold a value that no
    // signal level fits; such a level is left absent.
    const int64_t dbm = *h.rssi != 0 ? int64_t{*h.rssi} + prism_rssi_floor_dbm : 0;
    if (dbm <= std::numeric_limits<int>::max()) frame_.rssi = static_cast<int>(dbm);
  }
  if (h.rate && *h.rate != 0) frame_.data_rate = *h.rate / 2.0;
  if (h.channel) frame_.frequency = static_cast<int>(*h.channel);
}

void GetPhysical::get_rf_frame_data_peekremote(const PeekRemote& p) {
  frame_.rssi.reset();
  frame_.data_rate.reset();
  frame_.frequency.reset();
  if (p.legacy) {
    const auto& h = *p.legacy;
    if (h.signal_dbm != 0) frame_.rssi = h.signal_dbm;
    if (h.data_rate_500kHz != 0) frame_.data_rate = h.data_rate_500kHz / 2.0;
    frame_.frequency = h.channel;
  } else if (p.modern) {
    const auto& h = *p.modern;
    if (h.signal_dbm != 0) frame_.rssi = h.signal_dbm;
    frame_.data_rate = h.Rate;
    frame_.frequency = h.frequency != 0 ? static_cast<int>(h.frequency) : static_cast<int>(h.channel);
  }
}

void GetPhysical::get_rf_frame_data_omnipeek(const Peektagged& record) {
  frame_.rssi = record.signal_dbm;
  frame_.data_rate = record.Rate;
  frame_.frequency = static_cast<int>(record.frequency);
}

void GetPhysical::get_rf_frame_data_ppi(const PpiHeader& h) {
  frame_.rssi.reset();
  frame_.data_rate.reset();
  frame_.frequency.reset();
  if (h.signal_dbm) frame_.rssi = *h.signal_dbm;
  if (h.rate_500kbps) frame_.data_rate = *h.rate_500kbps / 2.0;
  if (h.frequency) frame_.frequency = *h.frequency;
}

// AVS gives a channel number and a rate in 100 kb/s; its signal is a level in
// dBm only when the header says so.
void GetPhysical::get_rf_frame_data_avs(const AvsHeader& h) {
  frame_.rssi.reset();
  frame_.data_rate.reset();
  frame_.frequency.reset();
  if (h.signal && h.signal_is_dbm && *h.signal >= -128 && *h.signal <= 127) frame_.rssi = static_cast<int>(*h.signal);
  if (h.rate_100kbps) frame_.data_rate = *h.rate_100kbps / 10.0;
  if (h.channel && *h.channel < 2400) frame_.frequency = static_cast<int>(*h.channel);
}

}  // namespace tarnwick
