// Discovery and association handlers: beacons, probes and (re)association
// exchanges.
#include <algorithm>
#include <array>
#include <string_view>

#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"
#include "engine/handlers.h"

namespace tarnwick {

namespace {

// The address checks of a beacon, then its BSSID.
std::optional<MacAddress> checked_beacon_bssid(RecordContext& context, const Dot11Frame& frame) {
  if (frame.flags() != 0) {
    context.stats_invalid_frame_inc("Beacon frame with control field  different from zero, probably bad FCS");
    return std::nullopt;
  }
  const std::optional<MacAddress> bssid = frame.addr3();
  if (!bssid) context.stats_invalid_frame_inc("Beacon with BSSID null");
  return bssid;
}

void beacon_to_record(RecordContext& context, const Dot11Frame& frame, const MacAddress& address) {
  BSSID& bssid = context.get_or_create_bssid(address);
  if (bssid.valid)
    bssid.update_beacon(frame);
  else
    bssid.process_first_beacon(frame);
}

void assoc_request_to_records(RecordContext& context, const Dot11Frame& frame, const MacAddress& bssid,
                              const MacAddress& station, bool reassoc) {
  // The station first: a request to itself must not make an AP of it.
  Client* client = context.station_record(station);
  context.get_or_create_bssid(bssid);
  if (!client) return;
  client->process_assoc_request(frame, reassoc);
  client->flood_tracking.evaluate_frame_single(frame.subtype());
}

void assoc_response_to_records(RecordContext& context, const Dot11Frame& frame, bool reassoc) {
  const auto destination = frame.addr1(), source = frame.addr2();
  if (!destination || !source || !frame.addr3()) {
    context.stats_invalid_frame_inc("Frame has null BSSID/destination mac. Either invalid or FCS error on reception");
    return;
  }
  Client* client = context.station_record(*destination);
  if (!client) return;
  context.get_or_create_bssid(*source).process_assoc_response(frame, reassoc);
  if (client->mld) mlo_assoc_response(*client, frame);
}

}  // namespace

// With an AP radio selected in the options (the first 16 characters of its
// MAC text), only beacons of that radio are analysed.
void _parse_beacon(RecordContext& context, const Dot11Frame& frame) {
  const auto bssid = checked_beacon_bssid(context, frame);
  if (!bssid) return;
  const auto& selected = context.options.ap_radio_mac;
  if (selected && !selected->empty()) {
    const auto text = bssid->to_chars();
    if (selected->find(std::string_view(text.data(), 16)) == std::string::npos) {
      context._stats_filtered_inc();
      return;
    }
  }
  beacon_to_record(context, frame, *bssid);
}

void _parse_probe_request(RecordContext& context, const Dot11Frame& frame) {
  const auto source = frame.addr2();
  if (!frame.addr3() || !source) {
    context.stats_invalid_frame_inc(
        "Frame has either null source or BSSID mac. Either invalid or FCS error on reception");
    return;
  }
  if (Client* client = context.station_record(*source)) client->process_probe(frame);
}

void _parse_probe_response(RecordContext& context, const Dot11Frame& frame) {
  const auto destination = frame.addr1(), bssid = frame.addr3();
  if (!bssid || !destination || frame.addr2() != bssid) {
    context.stats_invalid_frame_inc(
        "Frame has either null source or destination mac. Either invalid or FCS error on reception");
    return;
  }
  context.station_record(*destination);  // none for another AP scanning: the BSSID is read all the same
  bool first = false;
  BSSID& record = context.get_or_create_bssid(*bssid, &first);
  record.process_probe_response(frame, first);
}

void _parse_assoc_request(RecordContext& context, const Dot11Frame& frame) {
  const auto destination = frame.addr1(), source = frame.addr2();
  if (!frame.addr3() || !destination || !source) {
    context.stats_invalid_frame_inc(
        "Frame has either null BSSID/destination mac. Either invalid or FCS error on reception");
    return;
  }
  if (*destination == *source) {
    context.stats_invalid_frame_inc("Frame has same source and destination mac. Either invalid or FCS error on reception");
    return;
  }
  assoc_request_to_records(context, frame, *destination, *source, false);
}

// Unlike an association request, equal source and destination are accepted.
void _parse_reassoc_request(RecordContext& context, const Dot11Frame& frame) {
  const auto destination = frame.addr1(), source = frame.addr2();
  if (!frame.addr3() || !destination || !source) {
    context.stats_invalid_frame_inc("Frame has null BSSID/destination mac. Either invalid or FCS error on reception");
    return;
  }
  assoc_request_to_records(context, frame, *destination, *source, true);
}

void _parse_assoc_response(RecordContext& context, const Dot11Frame& frame) {
  assoc_response_to_records(context, frame, false);
}

void _parse_reassoc_response(RecordContext& context, const Dot11Frame& frame) {
  assoc_response_to_records(context, frame, true);
}

}  // namespace tarnwick
