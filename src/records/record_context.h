#pragma once
// Everything a record sees of the analysis around it: the frame being
// processed, the job's options, the counters it feeds, the channel table and
// the other records. The context owns one context per capture and sets its
// frame once per frame; a record test builds one in memory.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "records/shared_capabilities.h"
#include <tsl/ordered_set.h>

#include "common/frame_context.h"
#include "common/mac_address.h"
#include "records/keyring.h"
#include "records/link_frames.h"
#include "records/options.h"
#include "vocabulary/event_texts.h"

namespace tarnwick {

class Client;
class BSSID;
class AP_Radio;
class ManufacturerDB;
class Profiler;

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

// Frames counted invalid, by reason. Every count is exact; the frame numbers
// are kept for the first `kept_limit` invalid frames only, so a capture made
// of damaged frames costs memory by its reasons, not by its frames. A reason
// seen before is looked up by its text without building a string.
class InvalidFrames {
 public:
  static constexpr size_t kept_limit = 10'000;

  void count(uint64_t frame, std::string_view reason);

  uint64_t total() const { return total_; }
  // The kept (frame number, reason) entries, in the order counted.
  size_t kept() const { return kept_.size(); }
  uint64_t frame(size_t i) const { return kept_[i].first; }
  const std::string& reason(size_t i) const { return reasons_[kept_[i].second].text; }
  // Each reason once, in the order first counted, with its count.
  std::vector<std::pair<std::string_view, uint64_t>> by_reason() const;

 private:
  struct Reason {
    std::string text;
    uint64_t count = 0;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  uint64_t total_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> kept_;
  std::vector<Reason> reasons_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids_;
};

class RecordContext {
 public:
  // The counters of `stats`, in the order the report lists them.
  enum Stat : size_t { invalid_frames_stat, non_parsed_frames_stat, filtered_frames_stat, fcs_errors_stat };
  static constexpr std::array<std::string_view, 4> stat_names{"Invalid Frames", "Non Parsed Frames",
                                                              "Filtered Frames", "FCS Errors"};

  explicit RecordContext(Options options = {}, const ManufacturerDB* manufacturer_db = nullptr,
                         const Profiler* profiler = nullptr);
  ~RecordContext();
  RecordContext(const RecordContext&) = delete;
  RecordContext& operator=(const RecordContext&) = delete;

  FrameContext frame;
  Options options;
  const ManufacturerDB* manufacturer_db;
  const Profiler* profiler;  // association request profiler; null: requests are not profiled
  // One copy of each distinct profile the clients' requests showed.
  CapabilityPool capability_pool;
  // One copy of each distinct text the records' events show.
  EventTexts event_texts;
  // The keys given (empty without): derived PMKs, group keys, the buffer
  // protected frames are decrypted into.
  Keyring keyring;

  tsl::ordered_map<int, ChannelEntry> channels;  // keyed by frequency or channel number
  RecordMap<Client> clients;
  RecordMap<BSSID> bssids;
  RecordMap<AP_Radio> ap_radios;  // keyed by base MAC
  std::vector<FrameNote> exceptions;
  // Frames repeating the last one of their link with the same sequence
  // control and no Retry bit (a tool's injected copies): analysed, counted.
  uint64_t duplicate_frames = 0;
  // Frames with the Retry bit repeating the last one of their link: counted on
  // the events of the first transmission, not analysed again.
  uint64_t retransmitted_frames = 0;

  // --- counters ------------------------------------------------------------------
  uint64_t stat(Stat s) const { return stats_[s]; }
  std::vector<std::pair<std::string_view, uint64_t>> stats() const;
  const InvalidFrames& invalid_frames() const { return invalid_frames_; }
  // Frames counted invalid or with a bad FCS, and exceptions: what went wrong
  // reading the capture, as every summary counts it.
  uint64_t processing_errors() const {
    return stats_[invalid_frames_stat] + stats_[fcs_errors_stat] + exceptions.size();
  }

  // Counts the current frame invalid with a fixed reason text.
  void stats_invalid_frame_inc(std::string_view reason = "No information");
  // Records the exception being handled (call from inside a catch block),
  // with the name of the operation it escaped from.
  void add_exception(std::string_view where);
  void add_critical_Error(std::string_view message);
  void _stats_invalid_fcs_inc() { ++stats_[fcs_errors_stat]; }
  void _stats_filtered_inc() { ++stats_[filtered_frames_stat]; }
  void _stats_not_parsed_inc() { ++stats_[non_parsed_frames_stat]; }

  // --- bookkeeping called by the records --------------------------------------------
  void channel_add_bssid(const MacAddress& bssid, int channel);
  void channel_add_client_probing(const MacAddress& client, int channel);
  void channel_add_client_asssociated(const MacAddress& client, int channel);

  // AP radio grouping: every new BSSID record joins the radio of its base MAC.
  void add_ap_radio(const MacAddress& bssid, const MacAddress& base_mac);

  // The record of an address, created (and put into its map) on first sight;
  // `created` tells whether this call made it.
  Client& get_or_create_client(const MacAddress& mac, bool* created = nullptr);
  BSSID& get_or_create_bssid(const MacAddress& mac, bool* created = nullptr);
  // The record of an address, or null when there is none. A link address of
  // a client MLD gives the MLD's one record.
  Client* find_client(const MacAddress& mac) const;
  // Client MLDs: from now on `mac` (a link address or the MLD address) leads
  // to `record`. A record the address had of its own (a station seen before
  // it associated) is folded into `record` and leaves the map. Lookups of an
  // alias allocate nothing.
  void alias_client(const MacAddress& mac, Client& record);
  bool has_client_aliases() const { return !client_aliases_.empty(); }
  BSSID* find_bssid(const MacAddress& mac) const;
  // The record of the current frame's BSSID, or null.
  BSSID* current_bssid() const { return frame.bssid ? find_bssid(*frame.bssid) : nullptr; }

  // Whether an address is an access point's: some frame named it as its
  // BSSID. Such an address never gets a client record.
  bool is_access_point(const MacAddress& mac) const { return find_bssid(mac) != nullptr; }
  // The client record of a station, created on first sight; null for a group
  // address and, when it has none yet, for an access point's address.
  Client* station_record(const MacAddress& mac, bool* created = nullptr);

  // Retransmission check of the current frame on the link from `transmitter`
  // to `receiver`, for frames of one `kind` (a frame type and subtype, or any
  // other code the caller keeps apart). A frame with the Retry bit whose
  // sequence and fragment numbers equal those of the link's last frame of the
  // same kind is a retransmission: it is added to the events of the first
  // transmission on both ends' records and the BSSID's, and true says it is
  // not to be analysed again. Anything else becomes the link's last frame.
  bool retransmission(const MacAddress& transmitter, const MacAddress& receiver, uint8_t kind);
  // The kind of EAPOL frames (management frames use type and subtype, 0 to 15).
  static constexpr uint8_t eapol_kind = 0x20;

 private:
  struct Link {
    MacAddress transmitter;
    MacAddress receiver;
  };
  void count_transmission_on_records(uint64_t first_frame, const Link& link);

  std::unordered_map<MacAddress, Client*> client_aliases_;
  // The client MLD a link address belongs to, or null.
  Client* aliased_client(const MacAddress& mac) const {
    if (client_aliases_.empty()) return nullptr;
    const auto alias = client_aliases_.find(mac);
    return alias == client_aliases_.end() ? nullptr : alias->second;
  }
  std::array<uint64_t, 4> stats_{};
  InvalidFrames invalid_frames_;
  LinkFrames last_frames_;
};

// Kind and message of the exception being handled (call from inside a catch
// block): the demangled type name, and what() for a std::exception.
std::pair<std::string, std::string> current_exception_text();

}  // namespace tarnwick
