#pragma once
// The key hierarchy of an RSN 4-way handshake: the PMK from a passphrase,
// the PTK (KCK, KEK, TK) by the key derivation of the AKM in use, the Key MIC
// of an EAPOL-Key frame and the AES key unwrap of its Key Data. Everything
// rests on OpenSSL libcrypto; nothing here allocates per call beyond what
// OpenSSL does.
//
// AKMs covered (suite types of OUI 00-0F-AC): 1 and 2 (PRF with HMAC-SHA1;
// the Key MIC by the descriptor version, HMAC-MD5 or HMAC-SHA1-128), 5 and 6
// (KDF with SHA-256, AES-128-CMAC), 8 (SAE: the same, from a PMK given as
// wpa-psk), 11 (Suite B: KDF-SHA256, HMAC-SHA256-128), 12 and 20 (Suite B
// 192-bit and PSK-SHA384: KDF-SHA384, HMAC-SHA384 cut to a 24-octet Key MIC,
// a 24-octet KCK and a 32-octet KEK), 18 and 24 (OWE and SAE with a
// group-dependent hash: SHA-256 from a 32-octet PMK, SHA-384 from a 48-octet
// one) and the FT AKMs 3, 4, 9, 13, 19 and 25 (the same hashes, the PTK from
// the PMK-R0/PMK-R1 chain of ft_keys.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick {

// A PMK of 32 or 48 octets.
struct Pmk {
  std::array<uint8_t, 48> octets{};
  size_t length = 32;
  std::span<const uint8_t> bytes() const { return {octets.data(), length}; }
};

// PBKDF2-HMAC-SHA1 over the passphrase with the SSID as salt, 4096 rounds.
Pmk pmk_from_passphrase(std::string_view passphrase, std::string_view ssid);

enum class KeyMicAlgorithm : uint8_t { hmac_md5, hmac_sha1_128, aes_128_cmac, hmac_sha256_128, hmac_sha384_192 };
enum class PtkDerivation : uint8_t { prf_sha1, kdf_sha256, kdf_sha384 };

// The Key MIC field's length: 24 octets for HMAC-SHA384, else 16.
size_t key_mic_length(KeyMicAlgorithm algorithm);

// How an AKM derives its PTK and protects its EAPOL-Key frames.
struct AkmProfile {
  PtkDerivation derivation = PtkDerivation::prf_sha1;
  KeyMicAlgorithm mic = KeyMicAlgorithm::hmac_sha1_128;
  uint8_t kck_length = 16;
  uint8_t kek_length = 16;
  bool fast_transition = false;  // the PTK comes from the PMK-R0/R1 chain
};

// The profile of an AKM suite type with the Key Descriptor Version of its
// frames (1: HMAC-MD5, 2: HMAC-SHA1, 3: AES-CMAC, 0: as the AKM says) and the
// length of the PMK tried (the group-dependent AKMs take their hash from
// it); nullopt for an AKM not covered or a PMK it cannot use.
std::optional<AkmProfile> akm_profile(uint8_t akm, uint8_t descriptor_version, size_t pmk_length = 32);

// The PTK's parts; their lengths are the AKM's and the pairwise cipher's.
struct Ptk {
  std::array<uint8_t, 32> kck_octets{};
  std::array<uint8_t, 32> kek_octets{};
  std::array<uint8_t, 32> tk{};
  size_t kck_length = 16;
  size_t kek_length = 16;
  size_t tk_length = 16;
  std::span<const uint8_t> kck() const { return {kck_octets.data(), kck_length}; }
  std::span<const uint8_t> kek() const { return {kek_octets.data(), kek_length}; }
  std::span<const uint8_t> temporal_key() const { return {tk.data(), tk_length}; }
};

// The inputs of the derivation: authenticator and supplicant addresses and
// nonces, in the order the handshake gave them (the derivation sorts them).
struct HandshakeNonces {
  std::array<uint8_t, 6> aa{};
  std::array<uint8_t, 6> spa{};
  std::array<uint8_t, 32> anonce{};
  std::array<uint8_t, 32> snonce{};
};

Ptk derive_ptk(const AkmProfile& akm, std::span<const uint8_t> pmk, const HandshakeNonces& nonces,
               size_t tk_length);
// The PTK's octets (KCK, KEK, TK in that order) cut into its parts.
Ptk split_ptk(std::span<const uint8_t> octets, const AkmProfile& akm, size_t tk_length);

// The 802.11 KDF (HMAC-SHA256 or HMAC-SHA384 in counter mode) and PRF
// (HMAC-SHA1), exposed for their published test vectors.
void kdf_sha256(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
                std::span<uint8_t> out);
void kdf_sha384(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
                std::span<uint8_t> out);
// The KDF of a derivation (the PRF for prf_sha1).
void derive_key(PtkDerivation derivation, std::span<const uint8_t> key, std::string_view label,
                std::span<const uint8_t> context, std::span<uint8_t> out);
void prf_sha1(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> data,
              std::span<uint8_t> out);

// Whether the Key MIC of an EAPOL PDU (Version, Type, Body Length, body) is
// the one the KCK gives. `mic_offset` is where the MIC (of the algorithm's
// length) lies in the PDU; the MIC is computed over the PDU with that field
// zeroed, in a copy on the stack (an EAPOL-Key PDU longer than
// `max_eapol_length` is refused).
inline constexpr size_t max_eapol_length = 2048;
bool key_mic_matches(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck, std::span<const uint8_t> pdu,
                     size_t mic_offset);

struct KeyMic {
  std::array<uint8_t, 24> octets{};
  size_t length = 16;
  std::span<const uint8_t> bytes() const { return {octets.data(), length}; }
};
// The Key MIC the KCK gives for a PDU whose MIC field is zero (the tests'
// and the fixtures' side of the check above).
KeyMic key_mic(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck, std::span<const uint8_t> pdu);

// RFC 3394 AES key unwrap with the KEK; the plaintext's length is the
// input's less 8; nullopt when the integrity check fails or the length is
// not a multiple of 8 of at least 24.
std::optional<size_t> aes_key_unwrap(std::span<const uint8_t> kek, std::span<const uint8_t> wrapped,
                                     std::span<uint8_t> out);
// The wrap, for fixtures.
size_t aes_key_wrap(std::span<const uint8_t> kek, std::span<const uint8_t> plain, std::span<uint8_t> out);

// A group key found in decrypted Key Data (the GTK KDE).
struct GroupKey {
  uint8_t key_id = 0;
  std::array<uint8_t, 32> key{};
  size_t length = 0;
};
std::optional<GroupKey> find_gtk_kde(std::span<const uint8_t> key_data);

}  // namespace tarnwick
