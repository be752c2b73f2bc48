#pragma once
// Decryption of protected 802.11 data frames under CCMP-128/256 and
// GCMP-128/256 with a temporal key: the AAD and nonce built from the MAC
// header, the MIC checked by OpenSSL's AES-CCM/GCM (AES-NI where the CPU has
// it), the packet number checked for replays per priority.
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

enum class FrameCipher : uint8_t { ccmp128, ccmp256, gcmp128, gcmp256 };

// The cipher of an RSN cipher suite type (00-0F-AC:4 CCMP-128, 8 GCMP-128,
// 9 GCMP-256, 10 CCMP-256); nullopt for TKIP, WEP and the rest.
std::optional<FrameCipher> frame_cipher_of_suite(uint8_t suite_type);
size_t temporal_key_length(FrameCipher cipher);
// The MIC's octets at the end of the body: 8 for CCMP-128, else 16.
size_t frame_mic_length(FrameCipher cipher);

inline constexpr size_t protection_header_length = 8;  // PN0 PN1 rsvd KeyID PN2..PN5

enum class OpenResult : uint8_t { decrypted, retransmission, replay, mic_failure, malformed };

// The packet number of a CCMP/GCMP header: PN5..PN0 as one 48-bit number;
// nullopt when the body is too short or Ext IV is clear.
std::optional<uint64_t> protection_packet_number(std::span<const uint8_t> body);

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
  OpenResult open(std::span<const uint8_t> header, std::span<const uint8_t> body, std::span<uint8_t> out,
                  size_t& plain_length, ReplayCounters& replay);

  // Encrypts a plaintext into a protected body (fixtures and benchmarks):
  // writes protection header, ciphertext and MIC to `out`, returns its length.
  size_t seal(std::span<const uint8_t> header, uint64_t pn, uint8_t key_id, std::span<const uint8_t> plain,
              std::span<uint8_t> out);

 private:
  bool crypt(bool encrypt, std::span<const uint8_t> header, uint64_t pn, std::span<const uint8_t> in,
             std::span<uint8_t> out, std::span<uint8_t> tag);

  FrameCipher cipher_;
  std::array<uint8_t, 32> key_{};
  evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace tarnwick
