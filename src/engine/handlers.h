#pragma once
// Frame handlers and the table that dispatches to them. A handler takes one
// 802.11 frame whose context (number, time, radio metadata, BSSID, Retry bit,
// sequence number) is already set, checks its addresses, creates the records
// it needs on first sight and hands the frame to them.
//
// Handlers come in families, a file each: discovery and association
// (discovery_handlers.cpp), authentication and teardown
// (auth_handlers.cpp), data (data_handlers.cpp), control
// (control_handlers.cpp) and action (action_handlers.cpp).
#include <array>
#include <cstdint>
#include <string_view>

#include "dissector/dot11.h"
#include "records/record_context.h"

namespace tarnwick {

using FrameHandler = void (*)(RecordContext& context, const Dot11Frame& frame);

struct HandlerRow {
  FrameHandler handler = nullptr;  // null: the frame is not analysed further
  std::string_view name;           // shown with an exception that escapes the handler
};

// One row per (type, subtype): index type * 16 + subtype.
using HandlerTable = std::array<HandlerRow, 64>;
const HandlerTable& handler_table();

// Sets the frame context from the 802.11 header and calls the frame's
// handler inside the one guard: a field a record needs and the frame lacks
// counts the frame invalid, any other failure becomes an exception row with
// the handler's name.
void dispatch_frame(RecordContext& context, const Dot11Frame& frame);

// --- discovery and association ---------------------------------------------------------
void _parse_beacon(RecordContext& context, const Dot11Frame& frame);
void _parse_probe_request(RecordContext& context, const Dot11Frame& frame);
void _parse_probe_response(RecordContext& context, const Dot11Frame& frame);
void _parse_assoc_request(RecordContext& context, const Dot11Frame& frame);
void _parse_assoc_response(RecordContext& context, const Dot11Frame& frame);
void _parse_reassoc_request(RecordContext& context, const Dot11Frame& frame);
void _parse_reassoc_response(RecordContext& context, const Dot11Frame& frame);

// --- authentication and teardown (auth_handlers.cpp) ---------------------------------------
// Authentication, followed by transaction sequence number and direction.
void _parse_auth(RecordContext& context, const Dot11Frame& frame);
// Deauthentication and disassociation: the AP tore a client down, or a client left.
void _parse_deauth(RecordContext& context, const Dot11Frame& frame);
void _parse_dissasociate(RecordContext& context, const Dot11Frame& frame);

// --- data (data_handlers.cpp) ---------------------------------------------------------------
// Data and QoS Data, routed by ToDS/FromDS to the client sending or receiving.
void _parse_data(RecordContext& context, const Dot11Frame& frame);
void _parse_null_data(RecordContext& context, const Dot11Frame& frame);
void _parse_qos_null_data(RecordContext& context, const Dot11Frame& frame);
// A data frame carrying a neighbor discovery payload: to the sender's AP radio.
void _parse_orvane_rrm_ndp(RecordContext& context, const Dot11Frame& frame);

// --- control (control_handlers.cpp) -----------------------------------------------------------
void _parse_power_poll(RecordContext& context, const Dot11Frame& frame);
void _parse_rts(RecordContext& context, const Dot11Frame& frame);
void _parse_cts(RecordContext& context, const Dot11Frame& frame);
void _parse_ndp(RecordContext& context, const Dot11Frame& frame);

// --- action (action_handlers.cpp) -------------------------------------------------------------
void _parse_action(RecordContext& context, const Dot11Frame& frame);
void _parse_action_noack(RecordContext& context, const Dot11Frame& frame);

}  // namespace tarnwick
