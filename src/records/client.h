#pragma once
// A client station: everything learnt about it from the frames it sends and
// receives, its timeline of events and its connection state machine.
//
// Thousands of clients can live in one capture, so per-TID tables are fixed
// arrays and the histograms stay empty (no allocation) until used.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/mac_address.h"
#include "profiler/helpers.h"
#include "spreadbin/spreadbin.h"
#include "vocabulary/client_states.h"
#include "vocabulary/constants.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"
#include "records/floodtracker.h"

namespace tarnwick {

class RecordContext;

// Thrown by send_state_machine when a transition needs the security of the
// current frame's BSSID and the context has no record of it. The state is then
// left unchanged; the calling handler records the failure with add_exception.
class BssidRecordMissing : public std::runtime_error {
 public:
  explicit BssidRecordMissing(const std::optional<MacAddress>& bssid)
      : std::runtime_error("no BSSID record for " + (bssid ? bssid->to_string() : std::string("(none)"))) {}
};

// One network name a client probed for ("Null" for the wildcard SSID).
struct SSID {
  explicit SSID(std::string name) : ssid(std::move(name)) {}

  std::string ssid;
  std::vector<double> rate;
  std::vector<double> ext_rate;
  std::string security;
  std::vector<uint64_t> where;  // frame that first named the SSID
  int times = 1;                // probe requests naming it
  int responses = 0;            // probe responses for it to the client

  void update() { ++times; }
  void update_response() { ++responses; }
};

// Key of `multi_retry`: one per retried QoS data frame (TID and sequence
// number, shown as "tid:seq"), and a single key shared by all Null and QoS
// Null frames (shown as "0"), distinct from every QoS key.
struct RetryKey {
  static constexpr RetryKey qos(uint8_t tid, uint16_t seq) { return {false, tid, seq}; }
  static constexpr RetryKey null_frames() { return {true, 0, 0}; }

  bool null_frame = false;
  uint8_t tid = 0;
  uint16_t seq = 0;

  std::string to_string() const;
  friend bool operator==(const RetryKey&, const RetryKey&) = default;
};

struct RetryKeyHash {
  size_t operator()(const RetryKey& k) const noexcept {
    return (size_t{k.null_frame} << 24) | (size_t{k.tid} << 16) | k.seq;
  }
};

inline constexpr size_t tid_count = 8;

class Client {
 public:
  // Also registers the address with the context's duplicate filter (-1: no
  // sequence number seen yet).
  Client(RecordContext& parent, const MacAddress& address);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  RecordContext* parent;
  MacAddress address;
  std::optional<std::string> eap_id;
  int last_state = client_state_none;
  int highest_state = client_state_none;
  bool sleeping = false;
  tsl::ordered_map<std::string, SSID> ssid_probed;
  std::vector<Event> events;
  std::vector<std::string> messages;
  tsl::ordered_map<std::string, std::vector<Capability>> capabilities;
  std::optional<std::string> manufacturer;  // absent when the table knows no prefix
  int probe_count = 0;
  int assoc_tx_count = 0;
  int reassoc_tx_count = 0;
  int auth_tx_count = 0;
  int assoc_rx_count = 0;
  int reassoc_rx_count = 0;
  int auth_rx_count = 0;
  int auth_tx_consecutive_count = 0;
  int rts_tx_count = 0;
  int rts_rx_count = 0;
  std::array<int, tid_count> tid_to_count{};
  std::array<int, tid_count> tid_from_count{};
  std::array<std::optional<uint16_t>, tid_count> tid_seq_from{};
  std::array<int, tid_count> tid_seq_cycles{};
  std::array<bool, tid_count> tid_bidirectional{};
  int qos_null_seq = 0;
  uint64_t iv = 0;
  tsl::ordered_map<RetryKey, int, RetryKeyHash> multi_retry;
  bool protected_tx = false;
  bool protected_rx = false;
  int traffic_state = client_traffic_none;
  uint64_t stats_data_to_client = 0;
  uint64_t stats_data_from_client = 0;
  uint64_t stats_data_retrans_to_client = 0;
  uint64_t stats_data_retrans_from_client = 0;
  uint64_t stats_invalid_frame = 0;
  uint64_t stats_invalid_probe = 0;
  uint64_t stats_management_to_client = 0;
  uint64_t stats_management_from_client = 0;
  uint64_t stats_control_from_client = 0;
  uint64_t stats_control_to_client = 0;
  std::optional<MacAddress> bssid_current;  // absent until known
  std::optional<MacAddress> bssid_previous;
  tsl::ordered_map<std::string, int> event_summary{{"Error", 0}, {"Warning", 0}};
  std::string report;
  Spreadbin rssi_tx_spreadbin;
  Spreadbin rssi_rx_spreadbin;
  Spreadbin data_tx_spreadbin;
  Spreadbin data_rx_spreadbin;
  std::map<int64_t, double> rssi_series;  // whole second → dBm
  std::map<int64_t, double> rate_series;  // whole second → Mb/s
  int channel = 0;
  bool pmf = false;
  std::optional<std::array<uint8_t, 16>> PMKR0Name;
  std::optional<std::vector<std::optional<uint8_t>>> association_type;  // AKM suite types
  std::optional<double> last_data_frame;
  FloodTracker flood_tracking;

  // Appends an event built from the context's current frame.
  void add_event(Client_Events_ID event_id, std::string info = {});
  // Inserts, at `index` (clamped to the end), an event that takes frame,
  // time text, BSSID and signal level from `event`.
  void insert_event(Client_Events_ID event_id, const Event& event, size_t index, std::string info = {});

  // Enters "Probing" without the state machine's side effects.
  void set_probing();
  // Moves the connection state machine; throws BssidRecordMissing (state
  // unchanged) when a transition needs a BSSID record the context lacks.
  void send_state_machine(int state);

  // Register the first data frame of each direction since the last
  // association or teardown; when both were seen the client enters state 19.
  // Later calls cost one test until the registration is reset.
  void register_tx_data();
  void register_rx_data();

  // Names of last_state / highest_state; nullopt for a code outside the table.
  std::optional<std::string_view> get_state() const { return client_state_name(last_state); }
  std::optional<std::string_view> get_highest_state() const { return client_state_name(highest_state); }

  uint64_t get_total_tx_frames() const;
  uint64_t get_total_rx_frames() const;
  std::string get_stats_print() const;

 private:
  void count_repeated_auth_requests(int state);
  void follow_current_bssid(int state);
  void apply_transition_side_effects(int state);
  void reset_traffic_registration();
  void reset_tid_tables();
  // The AKMs of the current frame's BSSID record.
  SuiteSet current_bssid_akms() const;
  void register_direction(int direction);

  // The swap of the register operations: true once the direction counted.
  bool tx_data_registered_ = false;
  bool rx_data_registered_ = false;
};

}  // namespace tarnwick
