#pragma once
// Flood detection for management frames: a burst of authentication,
// association, deauthentication or disassociation frames within one second
// becomes an `error` event (id 201) on the owning record's timeline.
//
// Each Client and each BSSID owns one tracker. The tracker does not know the
// owner's type: the owner hands over its context and a callback that adds the
// `error` event with the given info to its own timeline, e.g. in a BSSID
// constructor's initializer list:
//
//   flood_tracking(*parent, [this](std::string info) {
//     add_event(BSSID_Events_ID::error, std::move(info));
//   })
//
// (the owner must then stay where it is: records live behind unique_ptr).
// Client trackers are fed with evaluate_frame_single, BSSID trackers with
// evaluate_frame_bssid. Per frame nothing is allocated unless a flood is
// reported.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class RecordContext;

class FloodTracker {
 public:
  using RaiseErrorEvent = std::function<void(std::string info)>;

  // Reads both thresholds from the context's options.
  FloodTracker(RecordContext& context, RaiseErrorEvent raise_error_event);

  // One frame of a management subtype concerning a client: reported when the
  // count in the current one-second window reaches `threshold_single`, after
  // which the window starts again at this frame.
  void evaluate_frame_single(int subtype);
  // The same for a BSSID, with `threshold_bssid`; the window is not restarted
  // on a report, so every further frame within the second is reported too.
  void evaluate_frame_bssid(int subtype);

  // The tracked subtypes, in slot order: Authentication, Deauthentication,
  // Disassociation, Reassociation Request, Association Request.
  static constexpr std::array<int, 5> tracked_subtypes = {11, 12, 10, 2, 0};
  // Slot of a subtype in the per-subtype tables; nullopt when not tracked.
  static constexpr std::optional<size_t> slot_of(int subtype) {
    for (size_t i = 0; i < tracked_subtypes.size(); ++i)
      if (tracked_subtypes[i] == subtype) return i;
    return std::nullopt;
  }
  // The text a flood event of the subtype starts with; nullopt when not tracked.
  static std::optional<std::string_view> _get_subtype_string(int subtype);

  // Frames counted in the subtype's current window (0 for an untracked subtype).
  int count(int subtype) const;
  // Start of the subtype's current window; nullopt before its first frame.
  std::optional<double> window_start(int subtype) const;

  // Per slot (see slot_of).
  std::array<int, tracked_subtypes.size()> packet_types{};
  std::array<std::optional<double>, tracked_subtypes.size()> packet_time{};
  RecordContext* context;
  int threshold_single;
  int threshold_bssid;

 private:
  enum class Scope { single, bssid };
  void evaluate(int subtype, Scope scope);
  void evaluate_slot(size_t slot, int subtype, Scope scope);

  RaiseErrorEvent raise_error_event_;
};

}  // namespace tarnwick
