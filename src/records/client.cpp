// Client record: construction, timeline operations, traffic registration and
// the small read-outs. The connection state machine is in
// client_state_machine.cpp.
#include "records/client.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "profiler/manufacturer_db.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

std::optional<std::string> manufacturer_of(const RecordContext& context, const MacAddress& address) {
  if (!context.manufacturer_db) return std::nullopt;
  auto name = context.manufacturer_db->get_manufacturer(address.to_string());
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

SignalLevel current_signal(const RecordContext& context) {
  return context.frame.rssi ? SignalLevel(*context.frame.rssi) : SignalLevel::absent();
}

}  // namespace

std::string RetryKey::to_string() const {
  if (null_frame) return "0";
  return fmt::format("{}:{}", tid, seq);
}

Client::Client(RecordContext& context, const MacAddress& mac)
    : parent(&context),
      address(mac),
      manufacturer(manufacturer_of(context, mac)),
      flood_tracking(context, [this](std::string info) { add_folded_event(Client_Events_ID::error, info); }) {}

void Client::add_folded_event(Client_Events_ID event_id, std::string_view info) {
  if (Event* recent = foldable_event(events, static_cast<int>(event_id), info)) {
    recent->add_repeat();
    return;
  }
  add_event(event_id, std::string(info));
}

Event& Client::add_event(Client_Events_ID event_id, std::string info) {
  const RecordContext& context = *parent;
  make_room_for_event(events);
  events.emplace_back(FrameNumber(static_cast<int64_t>(context.frame.number)), context.frame.time,
                      EventBssid(context.frame.bssid), static_cast<int>(event_id), current_signal(context),
                      parent->event_texts.intern(std::move(info)))
      .set_source(context.frame.source);
  // The counts at every event where they moved, so that an attempt's stretch
  // of frames ends at the first event after it, not at the capture's end.
  if (sequence_marks.empty() || sequence_marks.back().count.seen != sequences.total().seen)
    sequence_marks.push_back({static_cast<int64_t>(context.frame.number), sequences.total()});
  return events.back();
}

void Client::insert_event(Client_Events_ID event_id, const Event& event, size_t index, std::string info) {
  // The copied time is a text, so the new event has no time stamp of its own;
  // a time that never converted stays unconvertible (NaN does not convert).
  std::optional<std::string> time = event.time();
  EventTime when = time ? EventTime(std::move(*time)) : EventTime(std::numeric_limits<double>::quiet_NaN());
  Event inserted(event.frame_num(), std::move(when), event.bssid_value(), static_cast<int>(event_id), event.rssi(),
                 std::move(info));
  index = std::min(index, events.size());
  events.insert(events.begin() + static_cast<std::ptrdiff_t>(index), std::move(inserted));
}

void Client::set_probing() {
  if (highest_state < client_state_probing) highest_state = client_state_probing;
  last_state = client_state_probing;
}

void Client::register_tx_data() {
  if (tx_data_registered_) return;
  tx_data_registered_ = true;
  register_direction(client_traffic_tx);
}

void Client::register_rx_data() {
  if (rx_data_registered_) return;
  rx_data_registered_ = true;
  register_direction(client_traffic_rx);
}

void Client::register_direction(int direction) {
  traffic_state += direction;
  if (traffic_state == client_traffic_bidirectional) {
    add_event(Client_Events_ID::traffic_bidirectional).set_mark({.kind = EventMark::Kind::data_both_ways});
    send_state_machine(client_state_traffic_bidirectional);
  }
}

void Client::reset_traffic_registration() {
  tx_data_registered_ = false;
  rx_data_registered_ = false;
  traffic_state = client_traffic_none;
}

Client::PmkidCount& Client::pmkids_of(const MacAddress& bssid) {
  for (PmkidCount& count : pmkids)
    if (count.bssid == bssid) return count;
  return pmkids.emplace_back(PmkidCount{bssid});
}

std::string Client::pmkid_text() const {
  std::string text;
  for (const PmkidCount& count : pmkids) {
    if (count.association == 0 && count.m1 == 0) continue;
    if (!text.empty()) text += "; ";
    std::string part;
    if (count.association > 0) part = fmt::format("{} in association requests", count.association);
    if (count.m1 > 0) part += fmt::format("{}{} in M1", part.empty() ? "" : ", ", count.m1);
    text += fmt::format("{} (to {})", part, count.bssid.to_string());
  }
  return text;
}

void Client::reset_tid_tables() {
  tid_to_count.fill(0);
  tid_from_count.fill(0);
  tid_bidirectional.fill(false);
  tid_data_to.fill(false);
  tid_data_from.fill(false);
  tid_seq_from.fill(std::nullopt);
  // Stations number their frames anew after an association.
  sequences.restart_all();
}

uint64_t Client::get_total_tx_frames() const {
  return static_cast<uint64_t>(probe_count + assoc_tx_count + reassoc_tx_count) + stats_data_from_client;
}

uint64_t Client::get_total_rx_frames() const {
  return static_cast<uint64_t>(assoc_rx_count + reassoc_rx_count) + stats_data_to_client;
}

std::string Client::get_stats_print() const {
  return fmt::format(
      "\tData Frames from client: {}\n\tData frames to client: {}\n\tRetransmissions to client: {}\n"
      "\tRetransmissions from client: {}\n\tInvalid Frames: {}",
      stats_data_from_client, stats_data_to_client, stats_data_retrans_to_client, stats_data_retrans_from_client,
      stats_invalid_frame);
}

}  // namespace tarnwick
