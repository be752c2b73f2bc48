#pragma once
// The analysis engine: one object per capture file. The whole analysis runs
// inside the constructor: taste the file, read every frame once, unwrap its
// encapsulation, read its radio metadata, and dispatch the 802.11 frame by
// type and subtype to one handler. Afterwards the engine is read-only data
// for the report and the console summary.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <memory>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "dissector/dot11.h"
#include "dissector/mac_address.h"
#include "wireless_parser/logging.h"
#include "wireless_parser/options.h"
#include "wireless_parser/utils.h"

namespace tarnwick {

class Client;
class BSSID;
class AP_Radio;
class ManufacturerDB;
struct Peektagged;

// Records by MAC address, in the order first seen.
template <class Record>
using RecordMap = tsl::ordered_map<MacAddress, std::unique_ptr<Record>>;

// Base MAC of an address: the low four bits of the last octet cleared.
inline MacAddress base_mac_of(MacAddress mac) {
  mac.octets[5] &= 0xf0;
  return mac;
}

// Band of a frequency in MHz: "2.4GHz", "5GHz", "6GHz" or "Unknown".
std::string channel_band(int frequency);

// How far the frame loop has read, for a progress bar on another thread.
// `total` is 0 when the size is unknown (a compressed stream).
struct Progress {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> finished{false};
};

struct ChannelEntry {
  tsl::ordered_set<MacAddress> bssids;
  tsl::ordered_set<MacAddress> client_probing;
  tsl::ordered_set<MacAddress> client_associated;
  int frequency = 0;
  int channel = 0;
  std::string band;
  int max_qbss = 0;
};

struct FrameNote {
  uint64_t frame;
  std::string text;
};

class WirelessCompanion : public GetPhysical {
 public:
  // The counters of `stats`, in the order the report lists them.
  enum Stat : size_t { invalid_frames_stat, non_parsed_frames_stat, filtered_frames_stat, fcs_errors_stat };
  static constexpr std::array<std::string_view, 4> stat_names{
      "Invalid Frames", "Non Parsed Frames", "Filtered Frames", "FCS Errors"};

  WirelessCompanion(const std::string& file, Options options, Logger* logger = nullptr,
                    Progress* progress = nullptr);
  ~WirelessCompanion();
  WirelessCompanion(const WirelessCompanion&) = delete;
  WirelessCompanion& operator=(const WirelessCompanion&) = delete;

  // --- state read by the records and the report ---------------------------------
  Logger* logger;
  Options options;
  std::string file;
  double start_time = 0;
  double end_time = 0;
  tsl::ordered_map<std::string, std::vector<std::string>> results;
  tsl::ordered_map<int, ChannelEntry> channels;
  RecordMap<Client> clients;
  RecordMap<BSSID> bssids;
  RecordMap<AP_Radio> ap_radios;  // keyed by base MAC
  std::unique_ptr<ManufacturerDB> manufacturer_db;
  std::unordered_map<MacAddress, int> filter_retries;
  std::vector<FrameNote> exceptions;
  uint64_t duplicate_frames = 0;

  uint64_t current_packet = 0;
  double current_packet_time = 0;
  std::optional<MacAddress> current_packet_bssid;
  bool current_packet_retry = false;
  uint16_t current_packet_seq = 0;
  bool critical_error = false;
  std::optional<int> type;  // capture type code; nullopt when the taste found no type

  // --- counters -----------------------------------------------------------------
  uint64_t stat(Stat s) const { return stats_[s]; }
  std::vector<std::pair<std::string_view, uint64_t>> stats() const;

  // Invalid frames: (frame number, reason). Reasons are interned, so a flood
  // of invalid frames costs one small entry each.
  size_t invalid_frame_count() const { return invalid_frames_.size(); }
  uint64_t invalid_frame_number(size_t i) const { return invalid_frames_[i].first; }
  const std::string& invalid_frame_reason(size_t i) const { return invalid_reasons_[invalid_frames_[i].second]; }

  void stats_invalid_frame_inc(std::string_view message = "No information");
  // Records the exception being handled (call from inside a catch block).
  void add_exception(std::string_view where);
  void add_critical_Error(std::string_view message);
  void errors(std::string_view message);
  void _stats_invalid_fcs_inc() { ++stats_[fcs_errors_stat]; }
  void _stats_filtered_inc() { ++stats_[filtered_frames_stat]; }
  void _stats_not_parsed_inc() { ++stats_[non_parsed_frames_stat]; }

  std::string get_file_type() const;

  // --- bookkeeping called by the records -----------------------------------------
  void channel_add_bssid(const MacAddress& bssid, int channel);
  void channel_add_client_probing(const MacAddress& client, int channel);
  void channel_add_client_asssociated(const MacAddress& client, int channel);

  // AP radio grouping: every new BSSID record joins the radio of its base MAC.
  void add_ap_radio(const MacAddress& bssid, const MacAddress& base_mac);

  // The record of an address, created (and put into its map) on first sight;
  // `created` tells whether this call made it.
  Client& get_or_create_client(const MacAddress& mac, bool* created = nullptr);
  BSSID& get_or_create_bssid(const MacAddress& mac, bool* created = nullptr);

  // Duplicate filter on the transmitter's last sequence number: false means
  // the frame is a retry of one already seen and must be dropped.
  bool duplicate_filter_accepts(const MacAddress& transmitter);

  // BSSID of a frame by its ToDS/FromDS bits; throws MissingField when the
  // address is not in the frame.
  static MacAddress get_bssid(const Dot11Frame& frame);

  // Processing steps per encapsulation; each takes one frame as read.
  void _process_radiotap(std::span<const uint8_t> bytes);
  void _process_nativedot11(std::span<const uint8_t> bytes);
  void _process_snifferap(std::span<const uint8_t> bytes);
  void _process_capwap_peekremote(std::span<const uint8_t> bytes);
  void _process_pellarin_prism(std::span<const uint8_t> bytes);
  void _process_peektagged(const Peektagged& record);

 private:
  using ProcessingStep = void (WirelessCompanion::*)(std::span<const uint8_t>);
  using FrameHandler = void (WirelessCompanion::*)(const Dot11Frame&);

  void analyse();
  void run_pcap_loop(ProcessingStep step);
  void run_omnipeek_loop();
  void set_progress_total(uint64_t total);
  void report_progress(uint64_t done);
  ProcessingStep processing_step_for(int type) const;
  ChannelEntry& _add_channel(int channel);
  bool peekremote_fcs_ok(const Dot11Frame& frame);
  void dispatch(const Dot11Frame& frame);
  void set_frame_context(const Dot11Frame& frame);
  std::span<const uint8_t> untwist_tunneled_frame(std::span<const uint8_t> tunneled);
  void post_process();
  void run_pass(std::string_view failure_message, void (WirelessCompanion::*pass)());
  void _post_processing_clients();
  void _post_processing_bssid();
  void _post_processing_channels();
  void _post_processing_ap_radios();

  // Frame handlers, by type and subtype.
  void _parse_beacon_unfiltered(const Dot11Frame& frame);
  void _parse_beacon_filtered(const Dot11Frame& frame);
  void _parse_probe_request(const Dot11Frame& frame);
  void _parse_probe_response(const Dot11Frame& frame);
  void _parse_assoc_request(const Dot11Frame& frame);
  void _parse_assoc_response(const Dot11Frame& frame);
  void _parse_reassoc_request(const Dot11Frame& frame);
  void _parse_reassoc_response(const Dot11Frame& frame);
  void _parse_auth(const Dot11Frame& frame);
  void _parse_dissasociate(const Dot11Frame& frame);
  void _parse_deauth(const Dot11Frame& frame);
  void _parse_action(const Dot11Frame& frame);
  void _parse_action_noack(const Dot11Frame& frame);
  void _parse_data(const Dot11Frame& frame);
  void _parse_qos__null_data(const Dot11Frame& frame);
  void _parse_null_data(const Dot11Frame& frame);
  void _parse_power_poll(const Dot11Frame& frame);
  void _parse_cts(const Dot11Frame& frame);
  void _parse_rts(const Dot11Frame& frame);
  void _parse_ndp(const Dot11Frame& frame);

  FrameHandler beacon_handler_ = &WirelessCompanion::_parse_beacon_unfiltered;
  std::array<uint64_t, 4> stats_{};
  std::vector<std::pair<uint64_t, uint32_t>> invalid_frames_;
  std::vector<std::string> invalid_reasons_;
  // Looked up by string_view, so counting a frame with a known reason builds no string.
  struct ReasonHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, uint32_t, ReasonHash, std::equal_to<>> invalid_reason_ids_;
  Progress* progress_ = nullptr;
  std::vector<uint8_t> scratch_;  // reused copy of a tunneled frame with its FC octets swapped back
};

}  // namespace tarnwick
