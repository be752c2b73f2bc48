// Client record: Action and Action No Ack frames exchanged with the client.
// Every such frame first passes the protection check here; under management
// frame protection, robust categories must arrive protected. What is left is
// read by category: BSS transition management (WNM), neighbor reports (Radio
// Measurement), WMM admission control and the HE/VHT no-ack actions; any
// other category is recorded by its name.
//
// The readers below return the name of the first field the frame lacked
// (empty when the content was read whole) instead of throwing, so a frame
// counted invalid costs no more than a valid one. Only a body without its
// Category is thrown back to the routing handler, which counts it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "dissector/action_frames.h"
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

namespace {

// Name of the field or layer a frame lacked; empty: nothing was missing.
using Gap = std::string_view;

constexpr std::string_view unknown_code = "Unknown/Invalid";

std::string_view category_name(uint8_t category) { return dot11_action.get(category, "Unknwon"); }

// The action body of the frame and its Category, or the gap that stops the
// reading. A frame that is not an Action / Action No Ack frame with a whole
// MAC header has no action body at all.
struct ActionRead {
  std::optional<Dot11Action> action;
  uint8_t category = 0;
  Gap gap;
};

ActionRead read_action(const Dot11Frame& frame) {
  ActionRead read{Dot11Action::of(frame), 0, {}};
  if (!read.action) {
    read.gap = "Action";
    return read;
  }
  const std::optional<uint8_t> category = read.action->category();
  if (!category) {
    read.gap = "Category";
    return read;
  }
  read.category = *category;
  return read;
}

// ---- Frames to the client ----------------------------------------------------------------------

Gap wnm_to(Client& client, const Dot11Action& action) {
  const auto wnm = action.find<Dot11ActionWNM>();
  if (!wnm) return "Dot11ActionWNM";
  const auto code = wnm->action();
  if (!code) return "action";
  if (*code != dot11_wnm_transition_request) return {};
  const auto mode = wnm->request_mode();
  if (!mode) return "request_mode";
  if (!(*mode & wnm_request_mode_dissasociation_inminent)) {
    client.add_event(Client_Events_ID::bss_transition_request, "AP requested Client to roam. ");
    return {};
  }
  const auto timer = wnm->dissasociation_timer();
  if (!timer) return "dissasociation_timer";
  client.add_event(Client_Events_ID::bss_transition_request,
                   fmt::format("AP requested Client to roam. Disassociation Imminent,  Timer:{}", *timer));
  return {};
}

Gap radio_measurement_to(Client& client, const Dot11Action& action) {
  const auto rm = action.find<Dot11ActionRM>();
  if (!rm) return "Dot11ActionRM";
  const auto code = rm->action();
  if (!code) return "action";
  if (*code != dot11_rm_neigh_response) return {};
  if (!rm->dialog_token()) return "dialog_token";
  // Complete elements only: a Neighbor Report cut short by the capture
  // names no BSS that can be told.
  size_t reported = 0;
  if (const auto elements = rm->elements())
    for ([[maybe_unused]] const Element& element : *elements) ++reported;
  client.add_event(Client_Events_ID::rm_neig_report_response, fmt::format("BSSID reported count:{}", reported));
  return {};
}

Gap wmm_to(Client& client, const Dot11Action& action) {
  const auto wmm = action.find<Dot11ActionWMM>();
  if (!wmm) return "Dot11ActionWMM";
  const auto code = wmm->action();
  if (!code) return "action";
  switch (*code) {
    case dot11_wmm_addts_response: {
      const auto status = wmm->status_code();
      if (!status) return "status_code";
      client.add_event(Client_Events_ID::wmm_addts_response,
                       fmt::format("Response with status: {}", dot11_wmm_status_code.get(*status, unknown_code)));
      return {};
    }
    case dot11_wmm_delts_response:
      client.add_event(Client_Events_ID::wmm_deldts);
      return {};
    default:
      client.add_event(Client_Events_ID::error, "Invalid WMM action type to client");
      return {};
  }
}

// The content of an Action or Action No Ack frame to the client.
Gap content_to(Client& client, const Dot11Action& action, uint8_t category) {
  switch (category) {
    case dot11_action_wnm: return wnm_to(client, action);
    case dot11_action_radio_measurement: return radio_measurement_to(client, action);
    case dot11_action_wmm: return wmm_to(client, action);
    default:
      client.add_event(Client_Events_ID::action_to, fmt::format("Action type:{}", category_name(category)));
      return {};
  }
}

// ---- Frames from the client --------------------------------------------------------------------

Gap wnm_from(Client& client, const Dot11Action& action) {
  const auto wnm = action.find<Dot11ActionWNM>();
  if (!wnm) return "Dot11ActionWNM";
  const auto code = wnm->action();
  if (!code) return "action";
  if (*code != dot11_wnm_transition_response) return {};
  const auto status = wnm->status_code();
  if (!status) return "status_code";
  client.add_event(
      Client_Events_ID::bss_transition_response,
      fmt::format("Client response status: {}", dot11_wnm_transition_status_code.get(*status, unknown_code)));
  return {};
}

Gap radio_measurement_from(Client& client, const Dot11Action& action) {
  const auto rm = action.find<Dot11ActionRM>();
  if (!rm) return "Dot11ActionRM";
  const auto code = rm->action();
  if (!code) return "action";
  if (*code == dot11_rm_neigh_request) client.add_event(Client_Events_ID::rm_neig_report_request);
  return {};
}

Gap wmm_from(Client& client, const Dot11Action& action) {
  const auto wmm = action.find<Dot11ActionWMM>();
  if (!wmm) return "Dot11ActionWMM";
  const auto code = wmm->action();
  if (!code) return "action";
  switch (*code) {
    case dot11_wmm_addts_request: {
      const auto tid = wmm->tsinfo_tid();
      if (!tid) return "tsinfo_tid";
      const auto direction = wmm->tsinfo_direction();
      if (!direction) return "tsinfo_direction";
      client.add_event(Client_Events_ID::wmm_addts_request,
                       fmt::format("Client ADDTS request. TID:{} Direction:{}", *tid,
                                   dot11_wmm_direction.get(*direction, unknown_code)));
      return {};
    }
    case dot11_wmm_delts_response:
      client.add_event(Client_Events_ID::wmm_deldts);
      return {};
    default:
      client.add_event(Client_Events_ID::error, "Invalid WMM action type from client");
      return {};
  }
}

Gap content_from(Client& client, const Dot11Action& action, uint8_t category) {
  switch (category) {
    case dot11_action_wnm: return wnm_from(client, action);
    case dot11_action_radio_measurement: return radio_measurement_from(client, action);
    case dot11_action_wmm: return wmm_from(client, action);
    default:
      client.add_event(Client_Events_ID::action_from, fmt::format("Action type:{}", category_name(category)));
      return {};
  }
}

// An HE or VHT no-ack action: the layout's action code by its name.
template <class Layout>
Gap noack_action_from(Client& client, const Dot11Action& action, std::string_view layout, std::string_view prefix,
                      const CodeTable& names) {
  const auto found = action.find<Layout>();
  if (!found) return layout;
  const auto code = found->action();
  if (!code) return "action";
  client.add_event(Client_Events_ID::action_noack_from, fmt::format("{}{}", prefix, names.get(*code, unknown_code)));
  return {};
}

Gap content_noack_from(Client& client, const Dot11Action& action, uint8_t category) {
  switch (category) {
    case dot11_action_noack_he:
      return noack_action_from<Dot11ActionNoAckHE>(client, action, "Dot11ActionNoAckHE", "HE: ", dot11_action_he);
    case dot11_action_noack_vht:
      return noack_action_from<Dot11ActionNoAckVHT>(client, action, "Dot11ActionNoAckVHT", "VHT: ",
                                                    dot11_action_vht);
    default:
      client.add_event(Client_Events_ID::action_noack_from,
                       fmt::format("Action no ack type:{}", category_name(category)));
      return {};
  }
}

// Runs the protection check and then `content`; the gap of the first field
// the frame lacked, if any. A protected frame's body is not read at all.
// Throws MissingField when the body lacks even its Category.
template <class Content>
Gap analyse(Client& client, const Dot11Frame& frame, bool to_client, bool no_ack, Content content) {
  if (frame.is_protected()) {
    client.check_action_protection(frame, to_client, no_ack);
    return {};
  }
  const ActionRead read = read_action(frame);
  // A body without its Category is no action frame to analyse: that is the
  // routing handler's to count, as for a missing address.
  if (read.gap == "Category") throw MissingField("Category");
  if (!read.gap.empty()) return read.gap;
  // The Category is there, so the check cannot fail on it.
  if (!client.check_action_protection(frame, to_client, no_ack)) return {};
  return content(client, *read.action, read.category);
}

// Records a gap as the exception the operation `where` failed with.
void record_gap(RecordContext& context, Gap gap, std::string_view where) {
  try {
    throw MissingField(std::string(gap));
  } catch (...) {
    context.add_exception(where);
  }
}

}  // namespace

void Client::process_action_to(const Dot11Frame& frame) {
  constexpr std::string_view where = "Client.process_action_to";
  try {
    roam_action(*this, frame, true);
    const Gap gap = analyse(*this, frame, true, false, content_to);
    if (!gap.empty()) record_gap(*parent, gap, where);
  } catch (const MissingField&) {
    throw;  // no Category: counted by the routing handler
  } catch (...) {
    parent->add_exception(where);
  }
}

void Client::process_action_noack_to(const Dot11Frame& frame) {
  constexpr std::string_view where = "Client.process_action_noack_to";
  try {
    const Gap gap = analyse(*this, frame, true, true, content_to);
    if (!gap.empty()) record_gap(*parent, gap, where);
  } catch (const MissingField&) {
    throw;  // no Category: counted by the routing handler
  } catch (...) {
    parent->add_exception(where);
  }
}

void Client::process_action_from(const Dot11Frame& frame) {
  try {
    roam_action(*this, frame, false);
    const Gap gap = analyse(*this, frame, false, false, content_from);
    if (gap.empty()) return;
    // The frame number is kept beside the reason by the invalid-frame count.
    char text[160];
    const auto result =
        fmt::format_to_n(text, sizeof text, "Frame with missing field {}. Possible corrupted/incomplete frame ", gap);
    parent->stats_invalid_frame_inc(std::string_view(text, std::min(result.size, sizeof text)));
  } catch (const MissingField&) {
    throw;  // no Category: counted by the routing handler
  } catch (...) {
    parent->add_exception("Client.process_action_from");
  }
}

void Client::process_action_noack_from(const Dot11Frame& frame) {
  constexpr std::string_view where = "Client.process_action_noack_from";
  try {
    const Gap gap = analyse(*this, frame, false, true, content_noack_from);
    if (!gap.empty()) record_gap(*parent, gap, where);
  } catch (const MissingField&) {
    throw;  // no Category: counted by the routing handler
  } catch (...) {
    parent->add_exception(where);
  }
}

}  // namespace tarnwick
