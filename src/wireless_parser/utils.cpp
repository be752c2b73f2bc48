#include "wireless_parser/utils.h"

#include "wireless_parser/peektagged.h"

#include <cstdint>
#include <limits>

namespace tarnwick {
namespace {

// The Prism rssi item is a level above -95 dBm; 0 means the driver gave none.
constexpr int prism_rssi_floor_dbm = -95;

}  // namespace

void GetPhysical::get_rf_frame_data_rt(const RadiotapHeader& h) {
  current_packet_rssi.reset();
  current_packet_data_rate.reset();
  current_packet_frequency.reset();
  if (h.antenna_signal_dbm) current_packet_rssi = *h.antenna_signal_dbm;
  if (h.rate) current_packet_data_rate = *h.rate / 2.0;
  if (h.channel_frequency) current_packet_frequency = *h.channel_frequency;
}

void GetPhysical::get_rf_frame_data_prism(const PrismHeader& h) {
  current_packet_rssi.reset();
  current_packet_data_rate.reset();
  current_packet_frequency.reset();
  if (h.rssi) {
    // The item is 32 bits wide: a damaged header can hold a value that no
    // signal level fits; such a level is left absent.
    const int64_t dbm = *h.rssi != 0 ? int64_t{*h.rssi} + prism_rssi_floor_dbm : 0;
    if (dbm <= std::numeric_limits<int>::max()) current_packet_rssi = static_cast<int>(dbm);
  }
  if (h.rate && *h.rate != 0) current_packet_data_rate = *h.rate / 2.0;
  if (h.channel) current_packet_frequency = static_cast<int>(*h.channel);
}

void GetPhysical::get_rf_frame_data_peekremote(const PeekRemote& p) {
  current_packet_rssi.reset();
  current_packet_data_rate.reset();
  current_packet_frequency.reset();
  if (p.legacy) {
    const auto& h = *p.legacy;
    if (h.signal_dbm != 0) current_packet_rssi = h.signal_dbm;
    if (h.data_rate_500kHz != 0) current_packet_data_rate = h.data_rate_500kHz / 2.0;
    current_packet_frequency = h.channel;
  } else if (p.modern) {
    const auto& h = *p.modern;
    if (h.signal_dbm != 0) current_packet_rssi = h.signal_dbm;
    current_packet_data_rate = h.Rate;
    current_packet_frequency = h.frequency != 0 ? static_cast<int>(h.frequency) : static_cast<int>(h.channel);
  }
}

void GetPhysical::get_rf_frame_data_omnipeek(const Peektagged& record) {
  current_packet_rssi = record.signal_dbm;
  current_packet_data_rate = record.Rate;
  current_packet_frequency = static_cast<int>(record.frequency);
}

}  // namespace tarnwick
