#pragma once
// The keys the engineer gave, as the analysis uses them: PMKs derived once
// per passphrase and SSID, the group keys each BSSID handed out (from M3 and
// group-key handshakes), and the scratch buffer protected frames are
// decrypted into. With no keys given it is empty and nothing on the frame
// path looks further.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mac_address.h"
#include "crypto/frame_protection.h"
#include "crypto/key_entries.h"
#include "crypto/wpa_keys.h"

namespace tarnwick {

// How protected frames fared under the keys given.
struct DecryptionCounts {
  uint64_t protected_frames = 0;
  uint64_t decrypted = 0;
  uint64_t mic_failures = 0;
  uint64_t replays = 0;
};

// A PMK to try, with the key it came from (for the report's label).
struct PmkCandidate {
  Pmk pmk;
  const KeyEntry* entry = nullptr;
  std::string label;  // "passphrase 1 for SSID Harbour", "PMK 2"

  bool from_passphrase() const { return entry && entry->kind == KeyEntry::Kind::passphrase; }
};

// The group keys of one BSSID by Key ID, and how its group frames fared. The
// cipher is M3's: a group-key handshake names none. Each Key ID counts its
// packet numbers from its own start.
struct GroupKeys {
  std::array<std::unique_ptr<TemporalKey>, 4> keys;
  std::array<ReplayCounters, 4> replay;
  std::optional<FrameCipher> cipher;
  DecryptionCounts counts;
  std::optional<double> last_unread;  // the time of the last group frame left encrypted
};

class Keyring {
 public:
  // Large enough for any 802.11 frame body (an A-MSDU of 11454 octets and more).
  static constexpr size_t scratch_size = 16384;

  explicit Keyring(std::vector<KeyEntry> entries = {});

  bool empty() const { return specs_.empty(); }
  const std::vector<KeyEntry>& entries() const { return specs_; }

  // Each SSID's passphrase PMKs cost a PBKDF2 derivation per passphrase: a
  // transmitter naming SSID after SSID gets no more than this many derived.
  static constexpr size_t ssids_derived = 64;

  // The PMKs to try on a handshake of `ssid` (its octets as sent): each
  // passphrase for it (or for every SSID), derived on first use, then each
  // PMK given. Past `ssids_derived` SSIDs, the PMKs given only.
  const std::vector<PmkCandidate>& pmks_for(const std::string& ssid);

  // The group keys of a BSSID: created when a key is installed, looked up
  // for its frames (a BSSID that never handed out a key has none).
  GroupKeys& group_keys(const MacAddress& bssid);
  GroupKeys* find_group_keys(const MacAddress& bssid);
  const GroupKeys* find_group_keys(const MacAddress& bssid) const;

  std::span<uint8_t> scratch() { return {scratch_.data(), scratch_.size()}; }

  // An AP of the SSID took an M2 that no key given matches: the keys given
  // are not this network's, so a failing M2 proves nothing there.
  void note_keys_disproven(const std::string& ssid) { disproven_.insert(ssid); }
  bool keys_disproven(const std::string& ssid) const { return disproven_.count(ssid) != 0; }

 private:
  std::vector<KeyEntry> specs_;
  std::unordered_map<std::string, std::vector<PmkCandidate>> pmks_;
  std::vector<PmkCandidate> given_pmks_;
  std::unordered_map<MacAddress, GroupKeys> group_;
  std::unordered_set<std::string> disproven_;
  std::vector<uint8_t> scratch_;
};

}  // namespace tarnwick
