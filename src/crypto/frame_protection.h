#pragma once
// Decryption of protected 802.11 data frames under CCMP-128/256,
// GCMP-128/256 and TKIP with a temporal key: for the AES ciphers the AAD and
// nonce built from the MAC header, the MIC checked by OpenSSL's AES-CCM/GCM
// (AES-NI where the CPU has it); for TKIP the per-packet RC4 key, the ICV
// and the Michael MIC (tkip.h); the packet number (TKIP's TSC) checked for
// replays per priority.
//
// One TemporalKey holds its own cipher context, made when the key is
// installed; opening a frame allocates nothing. The caller owns the output
// buffer (a scratch buffer of the analysis).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_cipher_ctx_st;

namespace tarnwick {

class Rc4;

enum class FrameCipher : uint8_t { ccmp128, ccmp256, gcmp128, gcmp256, tkip };

// The cipher of an RSN (or WPA) cipher suite type (2 TKIP, 4 CCMP-128,
// 8 GCMP-128, 9 GCMP-256, 10 CCMP-256); nullopt for WEP and the rest.
std::optional<FrameCipher> frame_cipher_of_suite(uint8_t suite_type);
size_t temporal_key_length(FrameCipher cipher);
// The octets after the ciphertext's data at the end of the body: 8 for
// CCMP-128, 12 for TKIP (Michael MIC and ICV, both encrypted), else 16.
size_t frame_mic_length(FrameCipher cipher);

// PN0 PN1 rsvd KeyID PN2..PN5; for TKIP TSC1 WEPSeed TSC0 KeyID TSC2..TSC5.
inline constexpr size_t protection_header_length = 8;

enum class OpenResult : uint8_t { decrypted, retransmission, replay, mic_failure, malformed };

// The packet number of a CCMP/GCMP header: PN5..PN0 as one 48-bit number;
// nullopt when the body is too short or Ext IV is clear.
std::optional<uint64_t> protection_packet_number(std::span<const uint8_t> body);
// The same of a TKIP header: TSC5..TSC0.
std::optional<uint64_t> tkip_sequence_counter(std::span<const uint8_t> body);

// The priority a data frame's packet numbers are counted under: the TID of
// its QoS Control, 0 without one.
uint8_t frame_priority(std::span<const uint8_t> header);

// The packet numbers per priority of one transmitter under one key: the AP's
// and the client's frames under a pairwise key are counted apart. A receiver
// checks replays after its Block Ack reordering, but a capture sees frames in
// the order they were sent: an MPDU of an A-MPDU that failed goes out again
// after later numbers. So the numbers of a window below the highest are
// remembered, as wide as a Block Ack window.
class ReplayCounters {
 public:
  static constexpr uint64_t window = 64;

  // After the MIC matched: new (above the highest, or in the window and not
  // seen before), a retransmission (a number seen before, Retry set) or a
  // replay (seen before without Retry, or older than the window).
  OpenResult check(uint8_t priority, uint64_t pn, bool retry);
  void reset() { last_.fill(Last{}); }

 private:
  struct Last {
    uint64_t pn = 0;
    uint64_t seen_below = 0;  // bit i: number pn - 1 - i was seen
    bool seen = false;
  };
  std::array<Last, 16> last_{};
};

class TemporalKey {
 public:
  TemporalKey(FrameCipher cipher, std::span<const uint8_t> key);
  ~TemporalKey();
  TemporalKey(const TemporalKey&) = delete;
  TemporalKey& operator=(const TemporalKey&) = delete;

  FrameCipher cipher() const { return cipher_; }

  // Opens a protected data frame: `header` is its MAC header (as long as its
  // type declares), `body` what follows (protection header, ciphertext,
  // MIC; no FCS). On `decrypted` the plaintext is out[0, *plain_length).
  // A frame repeating a packet number of its priority with Retry set is a
  // `retransmission` (decrypted, not new): see ReplayCounters.
  // Under TKIP a failing ICV or Michael MIC is a `mic_failure`, and a
  // fragment (whose Michael MIC covers the whole MSDU) is `malformed`.
  // `out` needs room for the ciphertext with its MIC.
  OpenResult open(std::span<const uint8_t> header, std::span<const uint8_t> body, std::span<uint8_t> out,
                  size_t& plain_length, ReplayCounters& replay);

  // Encrypts a plaintext into a protected body (fixtures and benchmarks):
  // writes protection header, ciphertext and MIC to `out`, returns its length.
  size_t seal(std::span<const uint8_t> header, uint64_t pn, uint8_t key_id, std::span<const uint8_t> plain,
              std::span<uint8_t> out);

 private:
  bool crypt(bool encrypt, std::span<const uint8_t> header, uint64_t pn, std::span<const uint8_t> in,
             std::span<uint8_t> out, std::span<uint8_t> tag);
  OpenResult open_tkip(std::span<const uint8_t> header, std::span<const uint8_t> body, std::span<uint8_t> out,
                       size_t& plain_length, ReplayCounters& replay);
  size_t seal_tkip(std::span<const uint8_t> header, uint64_t tsc, uint8_t key_id, std::span<const uint8_t> plain,
                   std::span<uint8_t> out);
  // The Michael MIC of an MSDU under the key of its sender's side.
  std::array<uint8_t, 8> tkip_mic(std::span<const uint8_t> header, std::span<const uint8_t> data) const;
  bool tkip_keystream(std::span<const uint8_t> header, uint64_t tsc);

  FrameCipher cipher_;
  std::array<uint8_t, 32> key_{};
  evp_cipher_ctx_st* ctx_ = nullptr;
  std::unique_ptr<Rc4> rc4_;
};

}  // namespace tarnwick
