// The dispatch table and the one guard around every handler call.
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "engine/handlers.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

constexpr size_t row(uint8_t type, uint8_t subtype) { return size_t{type} * 16 + subtype; }

constexpr HandlerTable make_handler_table() {
  HandlerTable t{};
  t[row(type_management, subtype_beacon)] = {&_parse_beacon, "_parse_beacon"};
  t[row(type_management, subtype_probe_request)] = {&_parse_probe_request, "_parse_probe_request"};
  t[row(type_management, subtype_probe_response)] = {&_parse_probe_response, "_parse_probe_response"};
  t[row(type_management, subtype_assoc_req)] = {&_parse_assoc_request, "_parse_assoc_request"};
  t[row(type_management, subtype_assoc_resp)] = {&_parse_assoc_response, "_parse_assoc_response"};
  t[row(type_management, subtype_reassoc_req)] = {&_parse_reassoc_request, "_parse_reassoc_request"};
  t[row(type_management, subtype_reassoc_resp)] = {&_parse_reassoc_response, "_parse_reassoc_response"};
  t[row(type_management, subtype_auth)] = {&_parse_auth, "_parse_auth"};
  t[row(type_management, subtype_deauth)] = {&_parse_deauth, "_parse_deauth"};
  t[row(type_management, subtype_dissasociate)] = {&_parse_dissasociate, "_parse_dissasociate"};
  t[row(type_management, subtype_action)] = {&_parse_action, "_parse_action"};
  t[row(type_management, subtype_action_noack)] = {&_parse_action_noack, "_parse_action_noack"};
  t[row(type_data, subtype_data)] = {&_parse_data, "_parse_data"};
  t[row(type_data, subtype_qos_data)] = {&_parse_data, "_parse_data"};
  t[row(type_data, subtype_data_null)] = {&_parse_null_data, "_parse_null_data"};
  t[row(type_data, subtype_qos_data_null)] = {&_parse_qos_null_data, "_parse_qos_null_data"};
  t[row(type_control, subtype_power_poll)] = {&_parse_power_poll, "_parse_power_poll"};
  t[row(type_control, subtype_rts)] = {&_parse_rts, "_parse_rts"};
  t[row(type_control, subtype_cts)] = {&_parse_cts, "_parse_cts"};
  t[row(type_control, subtype_NDP_announcement)] = {&_parse_ndp, "_parse_ndp"};
  return t;
}

constexpr HandlerTable handlers = make_handler_table();

// Management and data frames carry the BSSID, Retry bit and sequence number
// that the records read; control frames keep those of the frame before.
bool set_frame_context(RecordContext& context, const Dot11Frame& frame) {
  const auto bssid = frame.bssid();
  if (!bssid) {
    context.stats_invalid_frame_inc("Missing field BSSID address");
    return false;
  }
  context.frame.bssid = bssid;
  context.frame.retry = frame.retry();
  const auto sc = frame.sequence_control();
  if (!sc) {
    context.stats_invalid_frame_inc("Missing field Sequence Control");
    return false;
  }
  context.frame.seq = extractSN(*sc);
  context.frame.fragment = static_cast<uint8_t>(*sc & 0x000f);
  return true;
}

// A management frame to one station that repeats the last one on its link
// (Retry bit, same sequence and fragment numbers) is counted on the events of
// its first transmission; it tells nothing new. Group-addressed frames are
// never retried.
bool management_retransmission(RecordContext& context, const Dot11Frame& frame) {
  const auto receiver = frame.addr1(), transmitter = frame.addr2();
  if (!receiver || !transmitter || receiver->is_multicast()) return false;
  return context.retransmission(*transmitter, *receiver, static_cast<uint8_t>(row(type_management, frame.subtype())));
}

// "Missing field <what>" without a heap allocation once the text has been
// counted before.
void count_missing_field(RecordContext& context, const MissingField& missing) {
  char text[160];
  const auto result = fmt::format_to_n(text, sizeof text, "Missing field {}", missing.what());
  context.stats_invalid_frame_inc(std::string_view(text, std::min(result.size, sizeof text)));
}

// A retransmission is still a frame the station sent or received: its frame
// counters go on counting what the air carried.
void count_retransmitted_management(RecordContext& context, const Dot11Frame& frame) {
  const auto receiver = frame.addr1(), transmitter = frame.addr2();
  Client* sender = context.find_client(*transmitter);
  Client* recipient = context.find_client(*receiver);
  switch (frame.subtype()) {
    case subtype_probe_request:
      if (sender) ++sender->probe_count;
      break;
    case subtype_assoc_req:
      if (sender) ++sender->assoc_tx_count;
      break;
    case subtype_reassoc_req:
      if (sender) ++sender->reassoc_tx_count;
      break;
    case subtype_assoc_resp:
      if (recipient) ++recipient->assoc_rx_count;
      break;
    case subtype_reassoc_resp:
      if (recipient) ++recipient->reassoc_rx_count;
      break;
    case subtype_probe_response:
      // Each transmission is a reading of the AP's signal.
      if (BSSID* ap = context.find_bssid(*transmitter); ap && ap->valid && context.frame.rssi && *context.frame.rssi)
        spreadbin::update(ap->probe_spreadbin, *context.frame.rssi);
      break;
    case subtype_auth:
      if (sender && *receiver == context.frame.bssid) ++sender->auth_tx_count;
      else if (recipient && *transmitter == context.frame.bssid) ++recipient->auth_rx_count;
      break;
    default:
      break;
  }
}

}  // namespace

const HandlerTable& handler_table() { return handlers; }

void dispatch_frame(RecordContext& context, const Dot11Frame& frame) {
  if (!frame.valid()) {
    context.stats_invalid_frame_inc("Missing field Frame Control");
    return;
  }
  const uint8_t frame_type = frame.type();
  if (frame_type != type_management && frame_type != type_data && frame_type != type_control) {
    context._stats_not_parsed_inc();
    return;
  }
  if (frame_type != type_control && !set_frame_context(context, frame)) return;
  const HandlerRow& entry = handlers[row(frame_type, frame.subtype())];
  if (!entry.handler) return;
  try {
    if (frame_type == type_management && management_retransmission(context, frame)) {
      count_retransmitted_management(context, frame);
      return;
    }
    entry.handler(context, frame);
    if (frame_type != type_control && context.has_client_aliases()) count_mld_frame(context, frame);
  } catch (const MissingField& missing) {
    count_missing_field(context, missing);
  } catch (...) {
    context.add_exception(entry.name);
  }
}

}  // namespace tarnwick
