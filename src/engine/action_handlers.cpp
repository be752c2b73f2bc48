// Action and Action No Ack handlers: after the duplicate filter, a frame goes
// to the client it was sent to or by, and a group-addressed action of an AP
// (a channel switch announcement) to the BSSID. A client record is created
// when a known BSSID exchanges an action frame with an unseen station.
#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "records/bssid.h"
#include "records/client.h"
#include "engine/handlers.h"

namespace tarnwick {

namespace {

constexpr std::string_view null_addresses = "Frame has null BSSID/destination. Either invalid or FCS error on reception";

// The client's handling of an action frame it received or sent.
void action_to_client(Client& client, const Dot11Frame& frame, bool no_ack) {
  if (no_ack)
    client.process_action_noack_to(frame);
  else
    client.process_action_to(frame);
}
void action_from_client(Client& client, const Dot11Frame& frame, bool no_ack) {
  if (no_ack)
    client.process_action_noack_from(frame);
  else
    client.process_action_from(frame);
}

// A field the routing needed and the frame lacks: counted invalid, unless the
// frame is protected (its body is ciphertext and the gap means nothing).
void count_missing(RecordContext& context, const Dot11Frame& frame, const MissingField& missing,
                   std::string_view prefix) {
  if (frame.is_protected()) return;
  char text[160];
  const auto result = fmt::format_to_n(text, sizeof text, "{}{}", prefix, missing.what());
  context.stats_invalid_frame_inc(std::string_view(text, std::min(result.size, sizeof text)));
}

struct ActionAddresses {
  MacAddress receiver;
  MacAddress transmitter;
};

// The addresses of an action frame that passed the checks; nullopt when the
// frame stops here.
std::optional<ActionAddresses> accepted_action(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> receiver = frame.addr1(), transmitter = frame.addr2();
  if (!frame.addr3() || !receiver || !transmitter) {
    context.stats_invalid_frame_inc(null_addresses);
    return std::nullopt;
  }
  return ActionAddresses{*receiver, *transmitter};
}

// The station end of an action frame is the one that is not the BSSID the
// frame names; between two other addresses (a WDS link) it is the end known
// as a client. A group-addressed Action frame of an AP goes to its BSSID.
void route_action(RecordContext& context, const Dot11Frame& frame, bool no_ack) {
  const auto addresses = accepted_action(context, frame);
  if (!addresses) return;
  const auto& [receiver, transmitter] = *addresses;
  const std::optional<MacAddress>& bssid = context.frame.bssid;
  try {
    if (receiver.is_multicast()) {
      if (BSSID* record = no_ack ? nullptr : context.find_bssid(transmitter)) record->process_action_from(frame);
    } else if (transmitter == bssid) {
      if (Client* client = context.station_record(receiver)) action_to_client(*client, frame, no_ack);
    } else if (receiver == bssid) {
      if (Client* client = context.station_record(transmitter)) action_from_client(*client, frame, no_ack);
    } else if (Client* client = context.find_client(receiver)) {
      action_to_client(*client, frame, no_ack);
    } else if (Client* client = context.find_client(transmitter)) {
      action_from_client(*client, frame, no_ack);
    }
  } catch (const MissingField& missing) {
    count_missing(context, frame, missing, no_ack ? "Frame is missing field " : "Frame is missing field: ");
  }
}

}  // namespace

void _parse_action(RecordContext& context, const Dot11Frame& frame) { route_action(context, frame, false); }

void _parse_action_noack(RecordContext& context, const Dot11Frame& frame) { route_action(context, frame, true); }

}  // namespace tarnwick
