#pragma once
// One basic service set, learnt from its beacons and probe responses: name,
// channel, rates, security, BSS load, its timeline of events, and the
// association IDs it handed out. A record is created by the first frame that
// needs it and stays not valid until a beacon or a probe response gave it an
// SSID and a Supported Rates set.
//
// Beacons of a valid record arrive by the million: update_beacon compares
// them with the stored state without allocating, and builds texts only when
// it raises an event (bssid_beacon_monitor.cpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/ordered_map.h"

#include "dissector/dot11.h"
#include "common/mac_address.h"
#include "spreadbin/spreadbin.h"
#include "vocabulary/constants.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"
#include "records/floodtracker.h"
#include "records/mlo.h"

namespace tarnwick {

class RecordContext;
class Client;
struct RsnElement;
struct WpaElement;

// A decoded TIM element. The AIDs whose traffic-indication bit is set are
// read from the bitmap on demand, in ascending order.
struct TimData {
  uint8_t dtim_count = 0;
  uint8_t dtim_period = 0;
  int aid_offset = 0;                      // Bitmap Offset expressed in AIDs
  std::span<const uint8_t> partial_bitmap;  // Partial Virtual Bitmap

  template <class Visit>
  void for_each_aid(Visit visit) const {
    for (size_t k = 0; k < partial_bitmap.size(); ++k)
      for (int b = 0; b < 8; ++b)
        if (partial_bitmap[k] & (1u << b)) visit(aid_offset + 8 * static_cast<int>(k) + b);
  }
};

class BSSID {
 public:
  // Joins the AP radio of the address's base MAC.
  BSSID(RecordContext& parent, const MacAddress& bssid);
  BSSID(const BSSID&) = delete;
  BSSID& operator=(const BSSID&) = delete;

  RecordContext* parent;
  MacAddress bssid;
  std::string security;  // words appended per RSN/WPA element parsed; empty: open
  std::optional<std::string> ap_name;
  bool ssid_hidden = false;
  std::string ssid = "Unknown";
  int64_t beacon_count = 1;
  std::optional<int> channel;
  double last_beacon_time = 0;
  double beacon_tolerance = 300;  // seconds
  int beacon_interval = 999;      // TU; 999: not known yet
  std::optional<std::vector<uint8_t>> rates;
  std::vector<uint8_t> extended_rates;  // of the frame `rates` came from; empty: none
  int station_count_max = 0;
  int station_count_min = 0;
  std::optional<std::vector<uint8_t>> security_rsn;  // body of the RSN element last parsed
  std::optional<std::vector<uint8_t>> security_wpa;  // body of the WPA element last parsed
  std::optional<std::string> security_rsn_encryption;
  std::optional<std::string> security_rsn_authentication;
  std::optional<std::string> security_rsn_group_cipher;
  std::optional<std::string> security_wpa_encryption;
  std::optional<std::string> security_wpa_authentication;
  std::optional<std::string> security_wpa_group_cipher;
  // The same suites as typed sets; the texts above are their display form.
  SuiteSet security_rsn_akms;
  SuiteSet security_wpa_akms;
  SuiteSet security_rsn_ciphers;
  SuiteSet security_wpa_ciphers;
  bool pmf_capable = false;
  bool pmf_required = false;
  bool valid = false;
  int qbss_min = 999;  // percent; 999: none seen
  int qbss_max = 0;
  std::vector<Event> events;
  OrderedMap<int, MacAddress> aids;     // AID → client
  OrderedMap<MacAddress, int> clients;  // client → AID
  SeverityCounts event_summary{{"Error", 0}, {"Warning", 0}};
  std::string report;
  int jumps = 0;
  double jump_max = 0;
  int interval_change = 0;
  std::vector<uint64_t> rate_change;  // frame numbers
  Spreadbin beacon_spreadbin;
  Spreadbin probe_spreadbin;
  int rssi = 0;
  FloodTracker flood_tracking;
  MacAddress base_mac;
  // The AP MLD this BSSID is a link of (mlo.cpp); absent for a single-link AP.
  std::optional<ApMld> mld;

  // Appends an event built from the context's current frame.
  void add_event(BSSID_Events_ID event_id, std::string info = {});
  // The same, unless one of the last events has this kind and text: then that
  // one counts one more repeat (floods, runs of broadcast teardowns).
  void add_folded_event(BSSID_Events_ID event_id, std::string_view info);

  // A beacon while the record is not valid.
  void process_first_beacon(const Dot11Frame& frame);
  // Every further beacon of a valid record.
  void update_beacon(const Dot11Frame& frame);
  // A probe response sent by this BSSID; `first` when the frame created the
  // record. The destination client must exist.
  void process_probe_response(const Dot11Frame& frame, bool first);
  // An (re)association response sent by this BSSID; the destination client
  // must exist.
  void process_assoc_response(const Dot11Frame& frame, bool reassoc = false);
  // A group-addressed action frame sent by this BSSID.
  void process_action_from(const Dot11Frame& frame);

  // Security fields from an RSN element; appends one word to `security`.
  void parse_security(const RsnElement& rsn);
  // Security fields from a WPA element; appends "WPA " to `security`.
  void parse_wpa(const WpaElement& wpa);
  // Station count and channel utilization of a BSS Load body; false when the
  // element is not usable.
  bool _process_qbss(std::span<const uint8_t> body);
  // Decodes a TIM body; false (data untouched) when shorter than 4 octets.
  bool _process_tim(std::span<const uint8_t> body, TimData& data);

  // AKM names of the RSN element, else of the WPA element, else empty.
  std::string get_auth() const;
  // The AKMs get_auth names, as a set.
  SuiteSet auth_akms() const;

  void add_client(const MacAddress& client, int aid);
  void remove_client(const MacAddress& client);

 private:
  // Beacon and probe response bodies: Timestamp, Beacon Interval, Capabilities, elements.
  static constexpr size_t beacon_interval_offset = 8;
  static constexpr size_t beacon_elements_offset = 12;

  bool frame_has_signal() const;     // present and not 0
  bool frame_has_frequency() const;  // present and not 0
  Client* client_of(const MacAddress& mac) const;
  void track_station_count(int count);
  void walk_first_beacon(std::span<const uint8_t> elements, bool& ssid_seen);
  bool read_first_ssid(std::span<const uint8_t> body);
  bool read_ap_name(std::span<const uint8_t> body);
  void probe_response_of_valid_record(std::span<const uint8_t> elements, std::optional<std::string>& ssid_found,
                                      const MacAddress& destination, bool& abandoned);
  void probe_response_of_new_record(std::span<const uint8_t> elements, std::optional<std::string>& ssid_found,
                                    const MacAddress& destination);
  bool walk_later_beacon(std::span<const uint8_t> elements, bool& ssid_seen, bool& usable);
  void announce_buffered_traffic(std::span<const uint8_t> tim_body);
  void check_later_beacon(std::span<const uint8_t> elements, std::span<const uint8_t> beacon_rates,
                          int interval);
  void record_assoc_outcome(Client& client, uint16_t status, std::optional<uint16_t> aid_field, bool reassoc);

  bool station_count_seen_ = false;
  bool channel_counted_ = false;  // on the channel table through a beacon
};

}  // namespace tarnwick
