#pragma once
// One access-point radio: the BSSIDs that share a base MAC (the address with
// the low four bits of its last octet cleared), learnt from beacons and probe
// responses, or from the neighbor discovery frames the radio sends on other
// channels.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ordered_map.h"

#include "common/mac_address.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"

namespace tarnwick {

class RecordContext;
class OrvaneRRMNDP;

inline constexpr std::string_view ap_radio_found_management = "Management Frame";
inline constexpr std::string_view ap_radio_found_ndp = "NDP";
inline constexpr int ndp_payload_type = 27;

class AP_Radio {
 public:
  // `mac` may be any BSSID of the radio; the radio is keyed by its base MAC
  // and `bssids` starts with `mac` itself.
  AP_Radio(RecordContext& parent, const MacAddress& mac,
           std::string_view found = ap_radio_found_management);
  AP_Radio(const AP_Radio&) = delete;
  AP_Radio& operator=(const AP_Radio&) = delete;

  MacAddress base_mac;
  std::vector<MacAddress> bssids;  // first-seen order, no repeats
  std::optional<std::string> ap_name;
  std::vector<Event> events;
  RecordContext* parent;
  // From the last neighbor discovery frame.
  std::optional<int> channel;
  std::optional<int> power_level;
  std::optional<int> serving_channel;
  std::string found;
  SeverityCounts event_summary{{"Error", 0}, {"Warning", 0}};

  // Appends the BSSID unless the radio already has it.
  void add_bssid(const MacAddress& bssid);

  // Frame number, time and BSSID that are not given (absent, empty or 0) are
  // the context's current frame's; the signal level always is. Rows made after
  // the frame loop pass FrameNumber::na() and "NA".
  void add_event(AP_Radio_Events_ID event_id, std::string info = {},
                 FrameNumber frame_number = FrameNumber::absent(),
                 std::optional<EventTime> frame_time = std::nullopt,
                 std::optional<MacAddress> bssid = std::nullopt);

  // A neighbor discovery payload: only type 27 is understood; a truncated
  // payload or another type is counted as an invalid frame at the context.
  void process_ndp(const OrvaneRRMNDP& ndp);
};

}  // namespace tarnwick

namespace tarnwick {

// The radio a neighbor discovery frame from `transmitter` belongs to, created
// (found "NDP", keyed and starting with the base MAC) when the context has none.
AP_Radio& ap_radio_for_ndp(RecordContext& context, const MacAddress& transmitter);

}  // namespace tarnwick
