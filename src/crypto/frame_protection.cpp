#include "crypto/frame_protection.h"

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/tkip.h"

namespace tarnwick {

namespace {

constexpr size_t base_header_length = 24;
constexpr size_t max_aad_length = 30;

bool is_ccm(FrameCipher c) { return c == FrameCipher::ccmp128 || c == FrameCipher::ccmp256; }

const EVP_CIPHER* evp_cipher(FrameCipher c) {
  switch (c) {
    case FrameCipher::ccmp128: return EVP_aes_128_ccm();
    case FrameCipher::ccmp256: return EVP_aes_256_ccm();
    case FrameCipher::gcmp128: return EVP_aes_128_gcm();
    case FrameCipher::gcmp256: return EVP_aes_256_gcm();
    case FrameCipher::tkip: return nullptr;
  }
  return nullptr;
}

bool four_addresses(std::span<const uint8_t> header) { return (header[1] & 0x03) == 0x03; }
bool qos_data(std::span<const uint8_t> header) { return (header[0] & 0x0c) == 0x08 && (header[0] & 0x80); }
size_t qos_offset(std::span<const uint8_t> header) { return base_header_length + (four_addresses(header) ? 6 : 0); }

// The header's length the AAD reads: addresses, Sequence Control, Address 4
// and QoS Control as present; 0 when the header is shorter than that.
size_t aad_source_length(std::span<const uint8_t> header) {
  if (header.size() < base_header_length) return 0;
  const size_t needed = qos_offset(header) + (qos_data(header) ? 2 : 0);
  return header.size() >= needed ? needed : 0;
}

// The AAD: Frame Control with subtype bits 4-6, Retry, Power Management and
// More Data masked, Protected set (and Order masked in a QoS frame); the
// three addresses; Sequence Control with only the fragment number; Address 4;
// QoS Control with only the TID.
size_t build_aad(std::span<const uint8_t> header, std::array<uint8_t, max_aad_length>& aad) {
  const bool qos = qos_data(header);
  aad[0] = header[0] & 0x8f;
  aad[1] = static_cast<uint8_t>((header[1] & ~0x38) | 0x40);
  if (qos) aad[1] &= 0x7f;
  std::memcpy(aad.data() + 2, header.data() + 4, 18);
  aad[20] = header[22] & 0x0f;
  aad[21] = 0;
  size_t length = 22;
  if (four_addresses(header)) {
    std::memcpy(aad.data() + 22, header.data() + 24, 6);
    length += 6;
  }
  if (qos) {
    aad[length] = header[qos_offset(header)] & 0x0f;
    aad[length + 1] = 0;
    length += 2;
  }
  return length;
}

// CCM: priority, Address 2, PN5..PN0 (13 octets); GCM: Address 2, PN (12).
size_t build_nonce(FrameCipher cipher, std::span<const uint8_t> header, uint64_t pn, std::array<uint8_t, 13>& nonce) {
  size_t at = 0;
  if (is_ccm(cipher)) nonce[at++] = frame_priority(header);
  std::memcpy(nonce.data() + at, header.data() + 10, 6);
  at += 6;
  for (int shift = 40; shift >= 0; shift -= 8) nonce[at++] = static_cast<uint8_t>(pn >> shift);
  return at;
}

}  // namespace

std::optional<FrameCipher> frame_cipher_of_suite(uint8_t suite_type) {
  switch (suite_type) {
    case 2: return FrameCipher::tkip;
    case 4: return FrameCipher::ccmp128;
    case 8: return FrameCipher::gcmp128;
    case 9: return FrameCipher::gcmp256;
    case 10: return FrameCipher::ccmp256;
    default: return std::nullopt;
  }
}

size_t temporal_key_length(FrameCipher c) {
  return c == FrameCipher::ccmp128 || c == FrameCipher::gcmp128 ? 16 : 32;
}

size_t frame_mic_length(FrameCipher c) {
  if (c == FrameCipher::tkip) return tkip_michael_length + tkip_icv_length;
  return c == FrameCipher::ccmp128 ? 8 : 16;
}

std::optional<uint64_t> tkip_sequence_counter(std::span<const uint8_t> body) {
  if (body.size() < protection_header_length || !(body[3] & 0x20)) return std::nullopt;
  return uint64_t{body[7]} << 40 | uint64_t{body[6]} << 32 | uint64_t{body[5]} << 24 | uint64_t{body[4]} << 16 |
         uint64_t{body[0]} << 8 | body[2];
}

std::optional<uint64_t> protection_packet_number(std::span<const uint8_t> body) {
  if (body.size() < protection_header_length || !(body[3] & 0x20)) return std::nullopt;
  return uint64_t{body[7]} << 40 | uint64_t{body[6]} << 32 | uint64_t{body[5]} << 24 | uint64_t{body[4]} << 16 |
         uint64_t{body[1]} << 8 | body[0];
}

uint8_t frame_priority(std::span<const uint8_t> header) {
  if (header.size() < base_header_length || !qos_data(header)) return 0;
  const size_t at = qos_offset(header);
  return at < header.size() ? header[at] & 0x0f : 0;
}

TemporalKey::TemporalKey(FrameCipher cipher, std::span<const uint8_t> key) : cipher_(cipher) {
  if (key.size() != temporal_key_length(cipher)) throw std::invalid_argument("temporal key of the wrong length");
  std::memcpy(key_.data(), key.data(), key.size());
  if (cipher == FrameCipher::tkip) {
    rc4_ = std::make_unique<Rc4>();
    return;
  }
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_) throw std::bad_alloc();
  EVP_CipherInit_ex(ctx_, evp_cipher(cipher), nullptr, nullptr, nullptr, 0);
  if (is_ccm(cipher)) {
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(frame_mic_length(cipher)), nullptr);
  }
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, key_.data(), nullptr, 0);
}

TemporalKey::~TemporalKey() {
  OPENSSL_cleanse(key_.data(), key_.size());
  EVP_CIPHER_CTX_free(ctx_);
}

bool TemporalKey::crypt(bool encrypt, std::span<const uint8_t> header, uint64_t pn, std::span<const uint8_t> in,
                        std::span<uint8_t> out, std::span<uint8_t> tag) {
  std::array<uint8_t, max_aad_length> aad{};
  const size_t aad_length = build_aad(header, aad);
  std::array<uint8_t, 13> nonce{};
  build_nonce(cipher_, header, pn, nonce);
  const int enc = encrypt ? 1 : 0;
  const int tag_length = static_cast<int>(tag.size());
  const int in_length = static_cast<int>(in.size());
  int length = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), enc) != 1) return false;
  if (is_ccm(cipher_)) {
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, tag_length, tag.data()) != 1) return false;
    if (EVP_CipherUpdate(ctx_, nullptr, &length, nullptr, in_length) != 1) return false;
    if (EVP_CipherUpdate(ctx_, nullptr, &length, aad.data(), static_cast<int>(aad_length)) != 1) return false;
    // Decrypting, CCM checks the MIC in this one call.
    if (EVP_CipherUpdate(ctx_, out.data(), &length, in.data(), in_length) != 1) return false;
    if (encrypt) {
      EVP_CipherFinal_ex(ctx_, out.data() + length, &length);
      return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, tag_length, tag.data()) == 1;
    }
    return true;
  }
  if (EVP_CipherUpdate(ctx_, nullptr, &length, aad.data(), static_cast<int>(aad_length)) != 1) return false;
  if (EVP_CipherUpdate(ctx_, out.data(), &length, in.data(), in_length) != 1) return false;
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, tag_length, tag.data()) != 1) return false;
  int final_length = 0;
  if (EVP_CipherFinal_ex(ctx_, out.data() + length, &final_length) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, tag_length, tag.data()) == 1;
}

OpenResult ReplayCounters::check(uint8_t priority, uint64_t pn, bool retry) {
  Last& last = last_[priority & 0x0f];
  const auto repeated = [retry] { return retry ? OpenResult::retransmission : OpenResult::replay; };
  if (!last.seen || pn > last.pn) {
    if (!last.seen) {
      last.seen_below = 0;
    } else {
      // The bits move up by the step; the old highest becomes bit step - 1.
      const uint64_t step = pn - last.pn;
      const uint64_t moved = step >= window ? 0 : last.seen_below << step;
      last.seen_below = moved | (step <= window ? uint64_t{1} << (step - 1) : 0);
    }
    last.seen = true;
    last.pn = pn;
    return OpenResult::decrypted;
  }
  if (pn == last.pn) return repeated();
  const uint64_t below = last.pn - pn - 1;
  if (below >= window) return OpenResult::replay;
  const uint64_t bit = uint64_t{1} << below;
  if (last.seen_below & bit) return repeated();
  last.seen_below |= bit;
  return OpenResult::decrypted;
}

OpenResult TemporalKey::open(std::span<const uint8_t> header, std::span<const uint8_t> body, std::span<uint8_t> out,
                             size_t& plain_length, ReplayCounters& replay) {
  if (cipher_ == FrameCipher::tkip) return open_tkip(header, body, out, plain_length, replay);
  const size_t mic_length = frame_mic_length(cipher_);
  const auto pn = protection_packet_number(body);
  if (!pn || aad_source_length(header) == 0 || body.size() < protection_header_length + mic_length)
    return OpenResult::malformed;
  const size_t cipher_length = body.size() - protection_header_length - mic_length;
  if (cipher_length > out.size()) return OpenResult::malformed;
  std::array<uint8_t, 16> tag{};
  std::memcpy(tag.data(), body.data() + body.size() - mic_length, mic_length);
  // The MIC first: a forged frame must not move the replay counter.
  if (!crypt(false, header, *pn, body.subspan(protection_header_length, cipher_length), out,
             std::span<uint8_t>(tag.data(), mic_length)))
    return OpenResult::mic_failure;
  plain_length = cipher_length;
  return replay.check(frame_priority(header), *pn, header[1] & 0x08);
}

size_t TemporalKey::seal(std::span<const uint8_t> header, uint64_t pn, uint8_t key_id, std::span<const uint8_t> plain,
                         std::span<uint8_t> out) {
  if (cipher_ == FrameCipher::tkip) return seal_tkip(header, pn, key_id, plain, out);
  const size_t mic_length = frame_mic_length(cipher_);
  const size_t total = protection_header_length + plain.size() + mic_length;
  if (out.size() < total || aad_source_length(header) == 0) return 0;
  const uint8_t h[protection_header_length] = {
      static_cast<uint8_t>(pn),       static_cast<uint8_t>(pn >> 8),  0, static_cast<uint8_t>(0x20 | key_id << 6),
      static_cast<uint8_t>(pn >> 16), static_cast<uint8_t>(pn >> 24), static_cast<uint8_t>(pn >> 32),
      static_cast<uint8_t>(pn >> 40)};
  std::memcpy(out.data(), h, protection_header_length);
  std::array<uint8_t, 16> tag{};
  // OpenSSL picks CCM's block function (which side the CBC-MAC reads) when
  // the key is set: keyed for encryption here, for decryption again after.
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, key_.data(), nullptr, 1);
  const bool sealed = crypt(true, header, pn, plain, out.subspan(protection_header_length, plain.size()),
                            std::span<uint8_t>(tag.data(), mic_length));
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, key_.data(), nullptr, 0);
  if (!sealed) return 0;
  std::memcpy(out.data() + protection_header_length + plain.size(), tag.data(), mic_length);
  return total;
}

}  // namespace tarnwick
