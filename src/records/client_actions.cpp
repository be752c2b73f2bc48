// Client record: Action and Action No Ack frames exchanged with the client.
// Every such frame first passes the protection check here; under management
// frame protection, robust categories must arrive protected.
#include <string>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

bool Client::check_action_protection(const Dot11Frame& frame, bool to_client, bool no_ack) {
  if (frame.is_protected()) {
    add_event(to_client ? Client_Events_ID::protected_action_to : Client_Events_ID::protected_action_from);
    return false;
  }
  if (!pmf) return true;
  const std::optional<uint8_t> category = ByteReader(frame.body()).opt_u8(0);
  if (!category) throw MissingField("Category");
  const std::optional<std::string_view> name = dot11_action.find(*category);
  if (dot11_protected_action_types.contains(*category)) {
    if (to_client)
      add_event(Client_Events_ID::unprotected_action_to,
                fmt::format("Client using PMF, but it received unprotected action frame. Posible AP defect. "
                            "Action type:{}",
                            name.value_or("Unknwon")));
    else
      add_event(Client_Events_ID::unprotected_action_from,
                fmt::format("Client using PMF, but it sent unprotected action frame. Posible client defect. "
                            "Action type:{}",
                            name.value_or("Unknwon")));
    return false;
  }
  if (to_client && !no_ack) {
    // A PMF client's unprotected action of a category that needs no
    // protection is recorded by its category alone.
    add_event(Client_Events_ID::action_to,
              name ? fmt::format("Action type:{}", *name) : std::string("Action type: Unknown"));
    return false;
  }
  return true;
}

}  // namespace tarnwick
