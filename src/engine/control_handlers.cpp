// Control handlers: PS-Poll to the client's power-save tracking, RTS floods,
// CTS frames reserving the medium for too long, and VHT/HE NDP
// Announcements. Control frames keep the BSSID, Retry bit and sequence number
// of the frame before them; only PS-Poll names its BSSID (Address 1).
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "engine/handlers.h"

namespace tarnwick {

namespace {

constexpr std::string_view null_addresses = "Frame has null BSSID/destination. Either invalid or FCS error on reception";

// A CTS Duration above this (microseconds) is a long NAV; from 32768 on bit
// 15 is set and the field is no duration at all.
constexpr uint16_t long_nav_us = 15000;
constexpr uint16_t duration_limit = 32768;

// Counts one RTS; on the rts_flow + 1st the client gets the flood event and
// the count starts again.
void count_rts(Client& client, int& count, Client_Events_ID flood) {
  if (++count > rts_flow) {
    client.add_event(flood);
    count = 0;
  }
}

}  // namespace

void _parse_power_poll(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> bssid = frame.addr1(), station = frame.addr2();
  if (!bssid || !station) {
    context.stats_invalid_frame_inc(null_addresses);
    return;
  }
  context.frame.bssid = bssid;
  context.get_or_create_bssid(*bssid);
  if (Client* client = context.station_record(*station)) client->process_power_poll_from(frame);
}

void _parse_rts(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> receiver = frame.addr1(), transmitter = frame.addr2();
  if (receiver) {
    if (Client* client = context.find_client(*receiver)) {
      count_rts(*client, client->rts_rx_count, Client_Events_ID::rts_flow_to);
      return;
    }
  }
  if (transmitter) {
    if (Client* client = context.find_client(*transmitter))
      count_rts(*client, client->rts_tx_count, Client_Events_ID::rts_flow_from);
  }
}

void _parse_cts(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> receiver = frame.addr1();
  const std::optional<uint16_t> duration = frame.duration();
  if (!receiver || !duration) {
    context.stats_invalid_frame_inc(null_addresses);
    return;
  }
  const bool long_nav = *duration > long_nav_us && *duration < duration_limit;
  BSSID* bssid = long_nav ? context.find_bssid(*receiver) : nullptr;
  if (bssid) {
    bssid->add_event(BSSID_Events_ID::large_cts);
  } else if (Client* client = context.find_client(*receiver)) {
    if (long_nav) client->add_event(Client_Events_ID::large_cts);
    client->rts_tx_count = 0;  // its RTS was answered
  }
}

void _parse_ndp(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> receiver = frame.addr1();
  if (!receiver) {
    context.stats_invalid_frame_inc(null_addresses);
    return;
  }
  if (Client* client = context.station_record(*receiver)) client->add_event(Client_Events_ID::ndp_to);
}

}  // namespace tarnwick
