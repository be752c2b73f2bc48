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
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/ordered_map.h"
#include "records/shared_capabilities.h"

#include "common/mac_address.h"
#include "profiler/helpers.h"
#include "spreadbin/spreadbin.h"
#include "vocabulary/client_states.h"
#include "vocabulary/constants.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"
#include "records/client_verdict.h"
#include "records/client_keys.h"
#include "records/floodtracker.h"
#include "records/mlo.h"
#include "records/network_access.h"
#include "records/per_second_series.h"
#include "records/roam.h"
#include "records/roam_tracker.h"

namespace tarnwick {

class RecordContext;
class Dot11Frame;
class WPA_key;
struct RsnElement;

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
  Client(RecordContext& parent, const MacAddress& address);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  RecordContext* parent;
  MacAddress address;
  std::optional<std::string> eap_id;
  int last_state = client_state_none;
  int highest_state = client_state_none;
  bool sleeping = false;
  OrderedMap<std::string, SSID> ssid_probed;
  std::vector<Event> events;
  std::vector<std::string> messages;
  OrderedMap<std::string, SharedCapabilities> capabilities;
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
  // TIDs that carried data other than EAPOL, each way: a handshake is no traffic.
  std::array<bool, tid_count> tid_data_to{};
  std::array<bool, tid_count> tid_data_from{};
  int qos_null_seq = 0;
  uint64_t iv = 0;
  OrderedMap<RetryKey, int, RetryKeyHash> multi_retry;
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
  SeverityCounts event_summary{{"Error", 0}, {"Warning", 0}};
  std::string report;
  Spreadbin rssi_tx_spreadbin;
  Spreadbin rssi_rx_spreadbin;
  Spreadbin data_tx_spreadbin;
  Spreadbin data_rx_spreadbin;
  PerSecondSeries rssi_series;  // whole second → dBm
  PerSecondSeries rate_series;  // whole second → Mb/s
  int channel = 0;
  bool pmf = false;
  std::optional<std::array<uint8_t, 16>> PMKR0Name;
  std::optional<std::vector<std::optional<uint8_t>>> association_type;  // AKM suite types
  std::optional<double> last_data_frame;
  FloodTracker flood_tracking;
  // Moves between BSSIDs, in the order they started.
  std::vector<Roam> roams;
  // What the roam measurement keeps between frames (client_roams.cpp).
  RoamTracker roam_tracker;
  // Sequence numbers of the client's data streams, to tell what the capture
  // missed; a mark where each join attempt may begin (client_data.cpp,
  // client.cpp).
  SequenceTracker sequences;
  std::vector<SequenceMark> sequence_marks;
  // How the client's join attempts ended, decided after the frame loop.
  ClientVerdict verdict;
  // After each join: what its DHCP, ARP, DNS and IPv6 exchanges showed and
  // whether it got on the network, in the order of the joins
  // (client_network.cpp); network_access is the last join's.
  std::vector<JoinNetwork> network_joins;
  NetworkAccess network_access;
  // The network outcome of a join attempt (an index in verdict.attempts);
  // null when no network facts follow it.
  const NetworkAccess* network_access_of_attempt(size_t attempt) const;
  // The keys given, applied to the client's handshakes and protected frames
  // (client_keys.cpp); empty without keys.
  ClientKeys keys;
  // PMKIDs offered per BSSID: by the client in (re)association requests, by
  // the AP in the PMKID KDE of M1. In the order the BSSIDs came.
  struct PmkidCount {
    MacAddress bssid;
    int association = 0;
    int m1 = 0;
  };
  std::vector<PmkidCount> pmkids;
  PmkidCount& pmkids_of(const MacAddress& bssid);
  // "2 in association requests, 1 in M1 (to 90:4d:4a:dd:4b:94)", one such
  // part per BSSID joined by "; "; empty when no PMKID was seen.
  std::string pmkid_text() const;
  // A client MLD: its MLD address and links (mlo.cpp); absent for a client
  // that never asked for more than one link.
  std::optional<ClientMld> mld;
  // Takes in what another record of the same device learnt before it was
  // known to be one of its links: events (in frame order), probes, counters.
  void absorb(Client& other);

  // Appends an event built from the context's current frame.
  // The new event, for its handler to mark.
  Event& add_event(Client_Events_ID event_id, std::string info = {});
  // The same, unless one of the last events has this kind and text: then that
  // one counts one more repeat (floods).
  void add_folded_event(Client_Events_ID event_id, std::string_view info);
  // Inserts, at `index` (clamped to the end), an event that takes frame,
  // time text, BSSID and signal level from `event`.
  void insert_event(Client_Events_ID event_id, const Event& event, size_t index, std::string info = {});

  // Enters "Probing" without the state machine's side effects.
  void set_probing();
  // Moves the connection state machine; throws BssidRecordMissing (state
  // unchanged) when a transition needs a BSSID record the context lacks.
  void send_state_machine(int state);

  // Enters the teardown state a group-addressed deauthentication or
  // disassociation of its AP sent it to: spoofed as often as not (a
  // containment or an attack), so nothing is inferred of the handshake it
  // may have interrupted.
  void leave_by_group_teardown(int state);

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

  // --- probes, authentication and association (client_association.cpp) -----------
  // A probe request sent by the client (Address 2).
  void process_probe(const Dot11Frame& frame);
  // A probe response to the client naming `ssid` ("Null" for an empty one).
  void process_probe_response(std::string_view ssid);
  // An association or reassociation request sent by the client.
  void process_assoc_request(const Dot11Frame& frame, bool reassoc = false);
  // Checks the PMKR1Name of an FT reassociation request against the PMKR0Name
  // of the client's FT authentication. `after_rsn`: the elements that follow
  // the RSN element in the request.
  void _validatePMKR1Name(const RsnElement& rsn, std::span<const uint8_t> after_rsn);
  // The authentication exchange as the engine's handler composed it.
  void add_auth_request_event(std::string info = {}, const EventMark& mark = {});
  void add_auth_response_fail_event(std::string info = {}, const EventMark& mark = {});
  void add_auth_response_success_event(std::string info = {}, const EventMark& mark = {});

  // --- data traffic and power save (client_data.cpp) ------------------------------
  // Data and QoS Data sent by the client (ToDS, client in Address 2).
  void process_qos_data_from(const Dot11Frame& frame);
  // Data and QoS Data to the client (FromDS, individual Address 1).
  void process_qos_data_to(const Dot11Frame& frame);
  // Null and QoS Null sent by the client.
  void process_null_data_from(const Dot11Frame& frame);
  void process_qos_null_data_from(const Dot11Frame& frame);
  // PS-Poll sent by the client.
  void process_power_poll_from(const Dot11Frame& frame);

  // --- after the join (client_network.cpp) -------------------------------------
  // The body of a data frame the client sent or received, from its LLC/SNAP
  // header on, in clear (unprotected, or decrypted): DHCP, ARP, DNS and IPv6
  // router and neighbor discovery become network facts.
  void read_llc_payload(std::span<const uint8_t> payload, bool from_client);
  void read_network_payload(const NetworkPayload& network, bool from_client);
  // A group-addressed frame the AP sent into the client's BSS (another
  // station's, never the client's own): a router advertisement, an answer to
  // its duplicate address detection, or ARP claiming its address.
  void read_group_payload(std::span<const uint8_t> payload);
  // After post_processing (the verdict is known): the network-access outcome.
  // `capture_end` is the time of the capture's last frame.
  void decide_network_access(double capture_end);

  // --- EAPOL and 802.1X (client_eapol.cpp) ----------------------------------------
  // An unprotected data frame carrying EAPOL, sent by the client or to it.
  void _proccess_eapol(const Dot11Frame& frame, bool from_client);
  // The EAPOL-Key message a Key Information value, Key Data Length and
  // Descriptor Type make: "M1" to "M4", "M5 (GTK)", "M6 (GTK)" or
  // "Not identified".
  static std::string_view _get_eapol_message(uint16_t eapol_type, uint16_t wpa_key_length, uint8_t descriptor_type);

  // --- keys and decryption (client_keys.cpp, client_payload.cpp) -----------------
  // The decrypted body of a protected data frame (from LLC/SNAP on): what it
  // carries is counted, a rekey goes to the handshake reading, and the rest
  // to the network reading as a clear frame's would. Every read is checked:
  // the octets are whatever the sender put there.
  void read_decrypted_payload(std::span<const uint8_t> payload, bool from_client);
  // A protected data frame sent by the client or to it, opened with the
  // association's temporal key when the keys given yield one.
  void open_protected(const Dot11Frame& frame, bool from_client);
  // A new association: its keys are its own.
  void forget_association_keys();

  // --- action frames (client_actions.cpp) ------------------------------------------
  // The protection check every Action and Action No Ack frame exchanged with
  // the client goes through first: a protected frame, or an unprotected one
  // that management frame protection should have protected, adds its event;
  // so does an unprotected Action (not No Ack) frame to a PMF client, whose
  // content is not read. True when the content is still to be analysed.
  // Throws MissingField when the Category it needs was not captured.
  bool check_action_protection(const Dot11Frame& frame, bool to_client, bool no_ack);
  // Action (subtype 13) and Action No Ack (14) frames to the client (`_to`)
  // or sent by it (`_from`): the protection check, then what the frame asks
  // or answers (BSS transition, neighbor report, WMM admission control,
  // HE/VHT no-ack actions) goes on the timeline. Each catches its own
  // failures: a field missing from an Action frame sent by the client counts
  // the frame invalid; any other failure is recorded as an exception. An
  // unprotected body without its Category throws MissingField, which the
  // routing handler counts.
  void process_action_to(const Dot11Frame& frame);
  void process_action_from(const Dot11Frame& frame);
  void process_action_noack_to(const Dot11Frame& frame);
  void process_action_noack_from(const Dot11Frame& frame);

  // --- after the frame loop (client_post.cpp) --------------------------------------
  // Tallies the timeline by severity into event_summary, inserts "Auth
  // response delay" rows, folds runs of summary events under one visible row,
  // then replaces the timeline with process_sleeping()'s. Reads only `events`:
  // the power-save code must raise going_to_sleep / going_awake /
  // data_buffered with the frame's time. A failure of the second pass leaves
  // the first pass's timeline and propagates to the caller.
  void post_processing();
  // The timeline with probe exchanges folded under summary rows, sleep/awake
  // cycles counted in one row and buffered-data notices replaced by one row
  // per buffering period.
  std::vector<Event> process_sleeping() const;

 private:
  void count_repeated_auth_requests(int state);
  void follow_current_bssid(int state);
  void apply_transition_side_effects(int state);
  void reset_traffic_registration();
  void reset_tid_tables();
  // The AKMs of the current frame's BSSID record.
  SuiteSet current_bssid_akms() const;
  void register_direction(int direction);

  // Data traffic steps (client_data.cpp).
  void _check_sleep_flag(const Dot11Frame& frame);
  void _update_tid_from(uint16_t seq, unsigned tid, uint64_t pn, bool data);
  void _update_tid_to(uint16_t seq, unsigned tid, bool data);
  void null_data_from(const Dot11Frame& frame);
  // The sequence number of a data frame the client sent, on its stream.
  void note_sequence_from(const Dot11Frame& frame);
  void add_tx_signal_and_rate(bool with_rate);
  // Network steps (client_network.cpp).
  // The facts of the join under way, begun anew after an association.
  NetworkFacts& network_facts();
  // A join may begin at the frame at hand (the state machine's call).
  void note_network_join(int state);
  void decide_join_network(JoinNetwork& join, double capture_end) const;
  void measure_roams_to_network();
  SeenAt note_network_frame();
  void keep_exchange(NetworkExchange exchange);
  void read_arp(const ArpPacket& arp, bool from_client);
  void check_address_claim(const ArpPacket& arp, SeenAt at);
  void note_gateway_request(Ipv4Address target, SeenAt at);
  void read_ipv4(const Ipv4Packet& ip, bool from_client);
  void read_dhcp(const DhcpMessage& message, const Ipv4Packet& ip, bool from_client);
  void read_dns(const DnsMessage& message, std::span<const uint8_t> bytes, bool from_client);
  void read_ipv6(const Ipv6Packet& ip, bool from_client);
  std::optional<double> attempt_start(size_t attempt) const;
  // The frame that may begin the next join's facts; not seen while none waits.
  SeenAt network_join_pending_;
  // The sequence number of the last frame read each way (to client, from
  // it), so a retransmission is read once; -1 before any.
  std::array<int, 2> last_network_seq_{-1, -1};
  // The address the client's last duplicate address detection asked about.
  std::optional<Ipv6Address> dad_target_;
  // EAPOL steps (client_eapol.cpp).
  void eapol_key(std::span<const uint8_t> pdu, bool from_client);
  void eap_packet(std::span<const uint8_t> packet, bool from_client);
  // An EAPOL PDU (Version, Type, Body Length, body), from a clear or a
  // decrypted frame.
  void eapol_pdu(std::span<const uint8_t> pdu, bool from_client);
  // Key steps (client_keys.cpp): `message` 1-4 for M1-M4, 5 for a group
  // message 1, 0 otherwise.
  void note_key_message(const WPA_key& key, std::span<const uint8_t> pdu, int message, bool from_client);
  void check_m2(const WPA_key& key, std::span<const uint8_t> pdu, uint8_t descriptor_version);
  // The SSID octets of a (re)association request: a passphrase's salt.
  void note_request_ssid(std::span<const uint8_t> ssid);
  void install_pairwise(const WPA_key& key);
  void install_group(const WPA_key& key, std::optional<FrameCipher> fallback);
  void try_temporal_keys(const Dot11Frame& frame, bool from_client);
  // The WPS exchange reached M8 or WSC_Done without a WSC_NACK.
  bool wps_registration_complete() const;
  // The last WSC message type of a WPS exchange in progress.
  std::optional<uint8_t> wps_message_;

  // An EAPOL frame that repeats the last one on its link (Retry bit, same
  // sequence number): counted on the first transmission's events.
  bool eapol_retransmission(const Dot11Frame& frame);

  // The "Data encrypted before M4" event of the handshake in progress, until
  // M4 shows (it stays) or the handshake moves on without one (the capture
  // missed M4: the event says so instead).
  std::optional<size_t> encrypted_after_m3_;
  // The client used its new key after M3 of the handshake in progress.
  bool key_in_use_after_m3_ = false;
  void settle_encrypted_after_m3(int state);
  // The swap of the register operations: true once the direction counted.
  bool tx_data_registered_ = false;
  bool rx_data_registered_ = false;
};

}  // namespace tarnwick
