// Client record: the keys the engineer gave, applied to the client's
// handshakes and protected frames. Each M2's MIC is checked with the KCK of
// every PMK that applies to its SSID; the matching PTK is installed at M3
// (the client uses it from then on, whether or not M4 was captured), with
// the GTK M3 carries; protected data is then decrypted into the keyring's
// scratch buffer and read like an open network's frames.
//
// Nothing here runs unless keys were given. On the data path nothing
// allocates: the temporal key's cipher context is made when it is installed.
#include "records/client_keys.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "crypto/tkip.h"
#include "dissector/dot11.h"
#include "dissector/eapol_key.h"
#include "dissector/elements.h"
#include "dissector/rsn.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/eapol_key_layout.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

constexpr size_t eapol_mic_offset = 4 + WPA_key::key_mic_offset;
constexpr uint8_t element_rsn = 48;

template <size_t N>
bool copy_field(std::optional<std::span<const uint8_t>> field, std::array<uint8_t, N>& to) {
  if (!field || field->size() != N) return false;
  std::memcpy(to.data(), field->data(), N);
  return true;
}

// The EAPOL PDU cut to its declared Body Length: the MIC covers no padding.
std::span<const uint8_t> declared_pdu(std::span<const uint8_t> pdu) {
  if (pdu.size() < 4) return {};
  const size_t declared = 4 + (size_t{pdu[2]} << 8 | pdu[3]);
  return declared <= pdu.size() ? pdu.first(declared) : std::span<const uint8_t>{};
}

// The AKM and pairwise cipher of the RSN element in M2's key data (the one
// of the association request); the descriptor version tells the AKM when the
// element is missing.
struct Suites {
  uint8_t akm = 2;
  std::optional<FrameCipher> pairwise;
  bool pairwise_named = false;
};

Suites suites_of(std::span<const uint8_t> key_data, uint8_t descriptor_version) {
  Suites suites;
  suites.akm = descriptor_version == 3 ? 6 : 2;
  // Version 1 (HMAC-MD5, RC4) is TKIP's, version 2 CCMP's, unless named.
  if (descriptor_version == 1) suites.pairwise = FrameCipher::tkip;
  if (descriptor_version == 2) suites.pairwise = FrameCipher::ccmp128;
  const auto rsn_element = Elements(key_data).find(element_rsn);
  if (!rsn_element) return suites;
  const RsnElement rsn = RsnElement::parse(rsn_element->body);
  const SuiteTypes akms = rsn.akm.types();
  if (!akms.empty() && akms.front()) suites.akm = *akms.front();
  const SuiteTypes pairwise = rsn.pairwise.types();
  if (!pairwise.empty() && pairwise.front()) {
    suites.pairwise = frame_cipher_of_suite(*pairwise.front());
    suites.pairwise_named = true;
  }
  return suites;
}

// The profile the AKM gives for a PMK of either length: the one reported
// when no key applies.
std::optional<AkmProfile> any_akm_profile(uint8_t akm, uint8_t descriptor_version) {
  if (auto profile = akm_profile(akm, descriptor_version, 32)) return profile;
  return akm_profile(akm, descriptor_version, 48);
}

// The PTK a PMK gives for M2: directly, or for an FT AKM through PMK-R0 and
// PMK-R1 from the identities M2's key data names (nullopt without them).
std::optional<Ptk> candidate_ptk(const AkmProfile& profile, const Pmk& pmk, const HandshakeNonces& nonces,
                                 std::span<const uint8_t> key_data, std::string_view ssid, size_t tk_length) {
  if (!profile.fast_transition) return derive_ptk(profile, pmk.bytes(), nonces, tk_length);
  auto ids = ft_identities_in(key_data, key_mic_length(profile.mic));
  if (!ids) return std::nullopt;
  ids->ssid = ssid;
  ids->station = nonces.spa;
  if (!ft_identities_usable(*ids)) return std::nullopt;
  const FtKey r0 = derive_pmk_r0(profile.derivation, pmk.bytes(), *ids);
  const FtKey r1 = derive_pmk_r1(profile.derivation, r0, *ids);
  return derive_ft_ptk(profile, r1, nonces, nonces.aa, tk_length);
}

// The group cipher an AP names in the RSN element of M3's key data.
std::optional<FrameCipher> group_cipher_of(std::span<const uint8_t> key_data, std::optional<FrameCipher> fallback) {
  const auto rsn_element = Elements(key_data).find(element_rsn);
  if (!rsn_element) return fallback;
  const RsnElement rsn = RsnElement::parse(rsn_element->body);
  if (!rsn.group_cipher || !rsn.group_cipher->type) return fallback;
  return frame_cipher_of_suite(*rsn.group_cipher->type);
}

// AKMs whose PMK is the PSK, so a passphrase gives it: WPA-PSK, FT-PSK,
// PSK-SHA256 and the SHA-384 pair. SAE, OWE and 802.1X derive theirs in an
// exchange: only a PMK given can open those handshakes.
bool pmk_from_psk(uint8_t akm) {
  switch (akm) {
    case 2:
    case 4:
    case 6:
    case 19:
    case 20: return true;
    default: return false;
  }
}

// Whether a BSSID's name is its SSID's octets: not hidden, known, and with
// no octet replaced for display.
bool beacon_name_as_sent(const BSSID& bssid) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  return !bssid.ssid_hidden && !bssid.ssid.empty() && bssid.ssid != "Unknown" && bssid.ssid != "Null" &&
         bssid.ssid.find(replacement) == std::string::npos;
}

constexpr uint8_t descriptor_type_wpa = 254;

// The Key Data in clear: RC4 under the EAPOL-Key IV and the KEK for
// descriptor version 1 (TKIP), else the AES key unwrap.
std::optional<size_t> unwrap_key_data(const WPA_key& key, std::span<const uint8_t> wrapped,
                                      std::span<const uint8_t> kek, std::span<uint8_t> out) {
  const auto info = key.key_information();
  if (info && info->descriptor_version() == 1) {
    const auto iv = key.key_iv();
    if (!iv) return std::nullopt;
    return rc4_unwrap_key_data(std::span<const uint8_t, 16>(iv->data(), 16), kek, wrapped, out);
  }
  return aes_key_unwrap(kek, wrapped, out);
}

std::optional<GroupKey> bare_gtk(const WPA_key& key, std::span<const uint8_t> key_data) {
  const auto length = key.len();
  const auto info = key.key_information();
  if (!length || !info || *length > key_data.size() || *length > GroupKey{}.key.size()) return std::nullopt;
  GroupKey gtk;
  gtk.key_id = info->key_index();
  gtk.length = *length;
  std::copy_n(key_data.begin(), gtk.length, gtk.key.begin());
  return gtk;
}

// A group key whose cipher no element names: TKIP's are 32 octets, CCMP's 16.
std::optional<FrameCipher> cipher_of_group_key_length(size_t length) {
  if (length == temporal_key_length(FrameCipher::tkip)) return FrameCipher::tkip;
  if (length == temporal_key_length(FrameCipher::ccmp128)) return FrameCipher::ccmp128;
  return std::nullopt;
}

// A retransmission decrypted too: it is the frame sent before, not new.
void count_opened(DecryptionCounts& counts, OpenResult result) {
  switch (result) {
    case OpenResult::decrypted:
    case OpenResult::retransmission: ++counts.decrypted; break;
    case OpenResult::replay: ++counts.replays; break;
    case OpenResult::mic_failure: ++counts.mic_failures; break;
    case OpenResult::malformed: break;
  }
}

std::string count_text(uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

std::string_view not_decrypted_text(NotDecryptedReason reason) {
  switch (reason) {
    case NotDecryptedReason::none: return "";
    case NotDecryptedReason::no_handshake: return "no handshake captured for this association";
    case NotDecryptedReason::no_key_matches: return "no key given matches";
    case NotDecryptedReason::cipher_not_supported: return "cipher not supported";
  }
  return "";
}

bool ClientKeys::any_keys_checked() const {
  return std::any_of(m2_checks.begin(), m2_checks.end(), [](const MicCheck& c) { return c.checked; });
}

std::string ClientKeys::line() const {
  const uint64_t left = counts.protected_frames - std::min(counts.protected_frames, counts.decrypted +
                                                                                        counts.mic_failures +
                                                                                        counts.replays);
  std::string text = fmt::format("{}: {} decrypted", count_text(counts.protected_frames, "protected frame",
                                                                "protected frames"),
                                 counts.decrypted);
  if (!key_label.empty()) text += fmt::format(" (key: {})", key_label);
  text += fmt::format(", {}, {}", count_text(counts.mic_failures, "MIC failure", "MIC failures"),
                      count_text(counts.replays, "replay", "replays"));
  if (left) text += fmt::format("; {} left encrypted: {}", left, not_decrypted_text(reason));
  if (accepted_without_match) text += "; the AP accepted the client's key: the keys given are not this network's";
  return text;
}

void Client::forget_association_keys() {
  keys.tk.reset();
  keys.ptk.reset();
  keys.pending.reset();
  keys.profile.reset();
  keys.cipher.reset();
  keys.anonce_replay_counter.reset();
  keys.have_anonce = keys.have_snonce = false;
  keys.temporal_keys_tried = false;
  keys.from_client.reset();
  keys.to_client.reset();
}

void Client::note_key_message(const WPA_key& key, std::span<const uint8_t> pdu, int message, bool from_client) {
  const std::optional<KeyInformation> info = key.key_information();
  if (!info) return;
  switch (message) {
    case 1:
      if (from_client) return;
      keys.have_anonce = copy_field(key.nonce(), keys.nonces.anonce);
      keys.anonce_replay_counter = key.replay_counter_value();
      if (parent->frame.bssid) keys.nonces.aa = parent->frame.bssid->octets;
      keys.nonces.spa = address.octets;
      break;
    case 2:
      if (!from_client) return;
      check_m2(key, declared_pdu(pdu), info->descriptor_version());
      break;
    case 3:
      if (from_client) return;
      if (!keys.have_anonce && copy_field(key.nonce(), keys.nonces.anonce)) keys.have_anonce = true;
      install_pairwise(key);
      break;
    case 4:
      if (from_client && keys.pending) install_pairwise(key);
      break;
    case 5:
      if (!from_client && keys.ptk) install_group(key, std::nullopt);
      break;
    default:
      break;
  }
}

void Client::note_request_ssid(std::span<const uint8_t> ssid) {
  keys.ssid_known = ssid.size() <= keys.ssid_octets.size();
  if (!keys.ssid_known) return;
  std::copy(ssid.begin(), ssid.end(), keys.ssid_octets.begin());
  keys.ssid_length = static_cast<uint8_t>(ssid.size());
}

void Client::check_m2(const WPA_key& key, std::span<const uint8_t> pdu, uint8_t descriptor_version) {
  MicCheck check{static_cast<int64_t>(parent->frame.number), false, false};
  const size_t mic_length = eapol_key_mic_length(key.bytes());
  const std::span<const uint8_t> key_data = eapol_key_data(key.bytes(), mic_length);
  const Suites suites = suites_of(key_data, descriptor_version);
  keys.profile = any_akm_profile(suites.akm, descriptor_version);
  keys.cipher = suites.pairwise;
  keys.pending.reset();
  if (parent->frame.bssid) keys.nonces.aa = parent->frame.bssid->octets;
  keys.nonces.spa = address.octets;
  keys.have_snonce = copy_field(key.nonce(), keys.nonces.snonce);
  // The ANonce is this M2's only when it answers that M1 (same replay
  // counter): after a missed M1, an older ANonce would fail every key.
  const bool anonce_of_m1 = keys.have_anonce && keys.anonce_replay_counter == key.replay_counter_value();
  // A passphrase's PMK is salted with the SSID as the client sent it. The
  // beacon's name stands in without a request; where it is not the octets
  // sent (hidden, unknown, repaired), a key it matches is proven, one it
  // fails is not.
  const BSSID* bssid = parent->current_bssid();
  bool salt_exact = keys.ssid_known;
  if (keys.ssid_known) {
    check.ssid.assign(keys.ssid_octets.begin(), keys.ssid_octets.begin() + keys.ssid_length);
  } else if (bssid) {
    check.ssid = bssid->ssid;
    salt_exact = beacon_name_as_sent(*bssid);
  }
  if (keys.profile && anonce_of_m1 && keys.have_snonce && !pdu.empty() && bssid) {
    const size_t tk_length = keys.cipher ? temporal_key_length(*keys.cipher) : 16;
    for (const PmkCandidate& candidate : parent->keyring.pmks_for(check.ssid)) {
      if (candidate.from_passphrase() && !pmk_from_psk(suites.akm)) continue;
      const auto profile = akm_profile(suites.akm, descriptor_version, candidate.pmk.length);
      if (!profile || key_mic_length(profile->mic) != mic_length) continue;
      const auto ptk = candidate_ptk(*profile, candidate.pmk, keys.nonces, key_data, check.ssid, tk_length);
      if (!ptk) continue;
      check.checked = check.checked || salt_exact || !candidate.from_passphrase();
      if (!key_mic_matches(profile->mic, ptk->kck(), pdu, eapol_mic_offset)) continue;
      check.checked = check.matched = true;
      keys.profile = profile;
      keys.pending = ptk;
      keys.pending_label = candidate.label;
      break;
    }
  }
  if (keys.m2_checks.size() < ClientKeys::m2_checks_kept) keys.m2_checks.push_back(std::move(check));
}

void Client::install_pairwise(const WPA_key& key) {
  if (!keys.m2_checks.empty()) {
    MicCheck& m2 = keys.m2_checks.back();
    m2.answered = true;
    if (!keys.pending && m2.checked && !m2.matched) {
      keys.accepted_without_match = true;
      parent->keyring.note_keys_disproven(m2.ssid);
    }
  }
  if (!keys.pending) return;
  keys.ptk = *keys.pending;
  keys.pending.reset();
  keys.key_label = keys.pending_label;
  keys.from_client.reset();
  keys.to_client.reset();
  keys.tk.reset();
  if (keys.cipher) keys.tk = std::make_unique<TemporalKey>(*keys.cipher, keys.ptk->temporal_key());
  if (key.key_information() && key.key_information()->encrypted_key_data()) install_group(key, keys.cipher);
}

void Client::install_group(const WPA_key& key, std::optional<FrameCipher> fallback) {
  const auto info = key.key_information();
  if (!info || !keys.ptk || !parent->frame.bssid) return;
  const std::span<const uint8_t> wrapped = eapol_key_data(key.bytes(), eapol_key_mic_length(key.bytes()));
  std::array<uint8_t, 512> plain{};
  const auto length = unwrap_key_data(key, wrapped, keys.ptk->kek(), plain);
  if (!length) return;
  const std::span<const uint8_t> key_data(plain.data(), *length);
  // WPA's group message carries the bare GTK, its length and index in the
  // frame's fields; RSN's Key Data carries elements and KDEs. A group-key
  // handshake names no cipher: the one M3 named for the BSSID holds.
  const bool wpa = key.descriptor_type() == descriptor_type_wpa;
  const auto gtk = wpa ? bare_gtk(key, key_data) : find_gtk_kde(key_data);
  if (!gtk) return;
  GroupKeys* known = parent->keyring.find_group_keys(*parent->frame.bssid);
  const std::optional<FrameCipher> named_before = known && known->cipher ? known->cipher : fallback;
  const auto cipher = wpa ? cipher_of_group_key_length(gtk->length) : group_cipher_of(key_data, named_before);
  if (!cipher || gtk->length != temporal_key_length(*cipher)) return;
  GroupKeys& group = known ? *known : parent->keyring.group_keys(*parent->frame.bssid);
  group.cipher = cipher;
  group.keys[gtk->key_id] =
      std::make_unique<TemporalKey>(*cipher, std::span<const uint8_t>(gtk->key.data(), gtk->length));
  group.replay[gtk->key_id].reset();
}

void Client::try_temporal_keys(const Dot11Frame& frame, bool from_client) {
  keys.temporal_keys_tried = true;
  const std::span<const uint8_t> header = frame.raw().first(std::min(frame.header_length(), frame.raw().size()));
  for (const KeyEntry& entry : parent->keyring.entries()) {
    if (entry.kind != KeyEntry::Kind::tk) continue;
    const bool short_key = entry.key.size() == 16;
    const FrameCipher candidates[] = {short_key ? FrameCipher::ccmp128 : FrameCipher::ccmp256,
                                      short_key ? FrameCipher::gcmp128 : FrameCipher::gcmp256, FrameCipher::tkip};
    for (const FrameCipher cipher : candidates) {
      if (entry.key.size() != temporal_key_length(cipher)) continue;
      auto tk = std::make_unique<TemporalKey>(cipher, entry.key);
      ReplayCounters trial;
      size_t length = 0;
      if (tk->open(header, frame.body(), parent->keyring.scratch(), length, trial) != OpenResult::decrypted)
        continue;
      keys.tk = std::move(tk);
      keys.key_label = entry.label();
      (void)from_client;
      return;
    }
  }
}

void Client::open_protected(const Dot11Frame& frame, bool from_client) {
  ++keys.counts.protected_frames;
  if (!keys.tk && !keys.temporal_keys_tried) try_temporal_keys(frame, from_client);
  if (!keys.tk) {
    if (keys.ptk || (keys.profile && !keys.cipher) || (!keys.m2_checks.empty() && !keys.profile))
      keys.reason = NotDecryptedReason::cipher_not_supported;
    else if (keys.any_keys_checked() || keys.accepted_without_match)
      keys.reason = NotDecryptedReason::no_key_matches;
    else
      keys.reason = NotDecryptedReason::no_handshake;
    return;
  }
  const std::span<const uint8_t> header = frame.raw().first(std::min(frame.header_length(), frame.raw().size()));
  size_t length = 0;
  const std::span<uint8_t> scratch = parent->keyring.scratch();
  const OpenResult result =
      keys.tk->open(header, frame.body(), scratch, length, from_client ? keys.from_client : keys.to_client);
  count_opened(keys.counts, result);
  if (result == OpenResult::decrypted)
    read_decrypted_payload(std::span<const uint8_t>(scratch.data(), length), from_client);
  if (result == OpenResult::malformed) ++stats_invalid_frame;
}

namespace {
constexpr std::string_view malformed_protected = "Protected frame too short or without its security header";
}  // namespace

std::span<const uint8_t> open_group_frame(RecordContext& context, const Dot11Frame& frame) {
  // Counted on a BSSID the analysis knows: a made-up BSSID costs no entry.
  if (!context.frame.bssid || !context.current_bssid()) return {};
  GroupKeys& group = context.keyring.group_keys(*context.frame.bssid);
  ++group.counts.protected_frames;
  const std::optional<double> unread_before = group.last_unread;
  // Set back below when the frame opens: a reply sent to broadcast may be in it.
  group.last_unread = context.frame.time;
  const std::span<const uint8_t> body = frame.body();
  if (body.size() < protection_header_length) {
    context.stats_invalid_frame_inc(malformed_protected);
    return {};
  }
  const uint8_t key_id = body[3] >> 6;
  TemporalKey* key = group.keys[key_id].get();
  if (!key) return {};
  const std::span<const uint8_t> header = frame.raw().first(std::min(frame.header_length(), frame.raw().size()));
  size_t length = 0;
  const std::span<uint8_t> scratch = context.keyring.scratch();
  const OpenResult result = key->open(header, body, scratch, length, group.replay[key_id]);
  count_opened(group.counts, result);
  if (result == OpenResult::malformed) context.stats_invalid_frame_inc(malformed_protected);
  if (result != OpenResult::decrypted) return {};
  group.last_unread = unread_before;
  return std::span<const uint8_t>(scratch.data(), length);
}

void note_disproven_keys(ClientKeys& keys, const Keyring& keyring) {
  for (MicCheck& check : keys.m2_checks) check.keys_disproven = keyring.keys_disproven(check.ssid);
}

void apply_key_evidence(ClientVerdict& verdict, const ClientKeys& keys) {
  if (keys.m2_checks.empty()) return;
  auto apply = [&keys](JoinVerdict& v) {
    if (v.outcome() == VerdictOutcome::joined || v.first_frame <= 0) return;
    bool any = false, matched = false, answered = false, all_checked = true;
    for (const MicCheck& c : keys.m2_checks) {
      if (c.frame < v.first_frame || c.frame > v.last_frame) continue;
      any = true;
      matched = matched || c.matched;
      answered = answered || c.answered;
      all_checked = all_checked && c.checked && !c.keys_disproven;
    }
    if (!any || !all_checked || answered) return;
    if (!matched) {
      v.cause = VerdictCause::wrong_passphrase;
      v.confidence = VerdictConfidence::high;
      v.text = "the client's passphrase is not the one given";
    } else if (v.cause == VerdictCause::wrong_passphrase_likely) {
      v.cause = VerdictCause::no_answer_from_ap;
      v.confidence = VerdictConfidence::medium;
      v.text = "Passphrase proven (M2's MIC matches the key given); no M3 from the AP: a capture gap or an AP "
               "fault, not the passphrase";
    }
  };
  for (JoinVerdict& v : verdict.attempts) apply(v);
  settle_last_attempt(verdict);
}

}  // namespace tarnwick
