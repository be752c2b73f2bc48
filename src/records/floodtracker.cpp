// Flood detection: one window of at most a second per tracked subtype.
#include "records/floodtracker.h"

#include <stdexcept>

#include <fmt/format.h>

#include "records/record_context.h"

namespace tarnwick {

namespace {

// Indexed like FloodTracker::tracked_subtypes.
constexpr std::array<std::string_view, FloodTracker::tracked_subtypes.size()> subtype_texts = {
    "Authentication",
    "Possible containment with Deauth Frames",
    "Possible containment with Dissasociate Frames",
    "Re-Association request",
    "Association request",
};

constexpr double window_seconds = 1.0;

}  // namespace

FloodTracker::FloodTracker(RecordContext& owner_context, RaiseErrorEvent raise_error_event)
    : context(&owner_context),
      threshold_single(owner_context.options.flood_single_count),
      threshold_bssid(owner_context.options.flood_bssid_count),
      raise_error_event_(std::move(raise_error_event)) {}

std::optional<std::string_view> FloodTracker::_get_subtype_string(int subtype) {
  auto slot = slot_of(subtype);
  return slot ? std::optional(subtype_texts[*slot]) : std::nullopt;
}

int FloodTracker::count(int subtype) const {
  auto slot = slot_of(subtype);
  return slot ? packet_types[*slot] : 0;
}

std::optional<double> FloodTracker::window_start(int subtype) const {
  auto slot = slot_of(subtype);
  return slot ? packet_time[*slot] : std::nullopt;
}

void FloodTracker::evaluate_frame_single(int subtype) { evaluate(subtype, Scope::single); }
void FloodTracker::evaluate_frame_bssid(int subtype) { evaluate(subtype, Scope::bssid); }

void FloodTracker::evaluate(int subtype, Scope scope) {
  try {
    auto slot = slot_of(subtype);
    if (!slot) throw std::invalid_argument(fmt::format("subtype {} is not tracked for floods", subtype));
    evaluate_slot(*slot, subtype, scope);
  } catch (...) {
    context->add_exception(scope == Scope::single ? "FloodTracker::evaluate_frame_single"
                                                 : "FloodTracker::evaluate_frame_bssid");
  }
}

void FloodTracker::evaluate_slot(size_t slot, int subtype, Scope scope) {
  const double now = context->frame.time;
  std::optional<double>& start = packet_time[slot];
  int& counted = packet_types[slot];
  if (!start) {
    start = now;  // the frame that opens the window is not counted
    return;
  }
  if (now - *start > window_seconds) {
    counted = 0;
    start = now;
    return;
  }
  ++counted;
  const int threshold = scope == Scope::single ? threshold_single : threshold_bssid;
  if (counted < threshold) return;
  raise_error_event_(fmt::format("{}. Flood detected", *_get_subtype_string(subtype)));
  if (scope == Scope::single) {
    counted = 0;
    start = now;
  }
}

}  // namespace tarnwick
