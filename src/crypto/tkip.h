#pragma once
// TKIP (legacy WPA): the per-packet RC4 key from the temporal key, the
// transmitter's address and the TKIP Sequence Counter (phase-1 and phase-2
// key mixing), the Michael MIC over the MSDU and RC4 itself, from OpenSSL's
// legacy provider (loaded into a library context of its own, so the rest of
// the program sees OpenSSL's defaults). The RC4-wrapped Key Data of
// descriptor version 1 is unwrapped here too.
//
// A TKIP temporal key is 32 octets: the encryption key, then the Michael
// key of the authenticator's frames, then the supplicant's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct evp_cipher_ctx_st;

namespace tarnwick {

inline constexpr size_t tkip_key_length = 32;
inline constexpr size_t tkip_michael_length = 8;
inline constexpr size_t tkip_icv_length = 4;

// Phase 1: the TKIP-mixed transmit address and key (TTAK) of the upper 32
// bits of the TSC. Phase 2: the 16-octet RC4 key of one frame.
std::array<uint16_t, 5> tkip_phase1(std::span<const uint8_t, 16> tk, std::span<const uint8_t, 6> ta, uint32_t iv32);
std::array<uint8_t, 16> tkip_phase2(const std::array<uint16_t, 5>& ttak, std::span<const uint8_t, 16> tk,
                                    uint16_t iv16);

// Michael over `header` then `data` (the MIC header and the MSDU's data).
std::array<uint8_t, 8> michael(std::span<const uint8_t, 8> key, std::span<const uint8_t> header,
                               std::span<const uint8_t> data);

// RC4 in an OpenSSL context made once; keying it again allocates nothing.
class Rc4 {
 public:
  Rc4();
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;

  // False when OpenSSL's legacy provider (RC4) is not available.
  bool usable() const { return ctx_ != nullptr; }
  // Keys the stream (16 or 32 octets) and drops its first `skip` octets.
  bool start(std::span<const uint8_t> key, size_t skip = 0);
  bool apply(std::span<const uint8_t> in, std::span<uint8_t> out);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
  size_t key_length_ = 16;
};

// The Key Data of a descriptor-version-1 EAPOL-Key frame: RC4 under the
// EAPOL-Key IV followed by the KEK, the first 256 octets of the stream
// dropped. Returns the plaintext's length in `out`, nullopt without RC4.
std::optional<size_t> rc4_unwrap_key_data(std::span<const uint8_t, 16> key_iv, std::span<const uint8_t> kek,
                                          std::span<const uint8_t> wrapped, std::span<uint8_t> out);

}  // namespace tarnwick
