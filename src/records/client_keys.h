#pragma once
// What a client's handshakes show under the keys the engineer gave: which
// key's KCK reproduced each M2's MIC, the PTK of the association in force and
// how the client's protected frames fared. With no keys given it stays empty.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/frame_protection.h"
#include "crypto/wpa_keys.h"
#include "records/client_verdict.h"
#include "records/keyring.h"

namespace tarnwick {

// Why some of a client's protected frames stayed encrypted.
enum class NotDecryptedReason : uint8_t { none, no_handshake, no_key_matches, cipher_not_supported };
// "no handshake captured for this association", "no key given matches",
// "cipher not supported"; empty for none.
std::string_view not_decrypted_text(NotDecryptedReason reason);

// One M2 checked against every PMK that applies to its SSID.
struct MicCheck {
  int64_t frame = 0;
  bool matched = false;
  bool checked = false;   // false: no key applied (AKM not covered, no PMK for the SSID)
  bool answered = false;  // an M3 followed
  bool keys_disproven = false;  // set after the frame loop: see Keyring::keys_disproven
  std::string ssid{};
};

// What the client's decrypted payloads carried, by protocol: the reading an
// engineer compares with a protocol hierarchy of the same frames.
struct PayloadCounts {
  uint64_t llc = 0;  // every payload read
  uint64_t arp = 0, ipv4 = 0, ipv6 = 0, eapol = 0, other = 0;
  uint64_t udp = 0, tcp = 0, icmp = 0, icmpv6 = 0;
};

struct ClientKeys {
  // M2 checks kept per client: enough for any real client's retries, bounded
  // against a transmitter that sends M2 after M2.
  static constexpr size_t m2_checks_kept = 256;

  PayloadCounts payload;
  DecryptionCounts counts;
  NotDecryptedReason reason = NotDecryptedReason::none;
  std::string key_label;  // the key whose KCK matched, last
  std::vector<MicCheck> m2_checks;
  // M3 followed an M2 that no key given matched: the AP took the client's
  // key, so the keys given are not this network's.
  bool accepted_without_match = false;

  // The SSID of the client's last (re)association request, as sent: the
  // salt of a passphrase's PMK (the beacon's name is for display: trimmed,
  // repaired, or hidden).
  std::array<uint8_t, 32> ssid_octets{};
  uint8_t ssid_length = 0;
  bool ssid_known = false;

  // The handshake in progress; M1's replay counter ties an M2 to its ANonce.
  HandshakeNonces nonces;
  std::optional<uint64_t> anonce_replay_counter;
  bool have_anonce = false;
  bool have_snonce = false;
  std::optional<AkmProfile> profile;
  std::optional<FrameCipher> cipher;
  std::optional<Ptk> pending;  // matched at M2, installed at M3
  std::string pending_label;
  // The PTK in force and its temporal key; the counters per direction.
  std::optional<Ptk> ptk;
  std::unique_ptr<TemporalKey> tk;
  ReplayCounters from_client;
  ReplayCounters to_client;
  bool temporal_keys_tried = false;  // tk: entries tried on this association

  bool any_keys_checked() const;
  // "1200 protected frames: 1180 decrypted (key: passphrase 1 for SSID X),
  // 2 MIC failures, 0 replays; 18 left encrypted: no key given matches".
  std::string line() const;
};

// Marks the M2 checks of SSIDs whose keys an AP showed are not its own.
void note_disproven_keys(ClientKeys& keys, const Keyring& keyring);
// Applies what the MIC checks prove to the verdict the timeline gave: an M2
// that no key given matches and no M3 → wrong_passphrase (high), unless the
// keys were disproven for its SSID; an M2 a key matched and no M3 → the
// passphrase is not the cause.
void apply_key_evidence(ClientVerdict& verdict, const ClientKeys& keys);

class RecordContext;
class Dot11Frame;
// A protected group-addressed data frame of the current BSSID, opened with
// the group key its Key ID names and counted on the BSSID's group keys. The
// plaintext (from LLC/SNAP on, in the keyring's scratch buffer until the next
// frame) when it decrypted, else empty.
std::span<const uint8_t> open_group_frame(RecordContext& context, const Dot11Frame& frame);

}  // namespace tarnwick
