#include "crypto/wpa_keys.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarnwick {

namespace {

constexpr std::string_view pairwise_label = "Pairwise key expansion";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// min(AA, SPA) || max(AA, SPA) || min(ANonce, SNonce) || max(ANonce, SNonce)
std::array<uint8_t, 76> pairwise_context(const HandshakeNonces& n) {
  std::array<uint8_t, 76> out{};
  const bool aa_first = std::lexicographical_compare(n.aa.begin(), n.aa.end(), n.spa.begin(), n.spa.end());
  std::memcpy(out.data(), aa_first ? n.aa.data() : n.spa.data(), 6);
  std::memcpy(out.data() + 6, aa_first ? n.spa.data() : n.aa.data(), 6);
  const bool anonce_first =
      std::lexicographical_compare(n.anonce.begin(), n.anonce.end(), n.snonce.begin(), n.snonce.end());
  std::memcpy(out.data() + 12, anonce_first ? n.anonce.data() : n.snonce.data(), 32);
  std::memcpy(out.data() + 44, anonce_first ? n.snonce.data() : n.anonce.data(), 32);
  return out;
}

const EVP_CIPHER* wrap_cipher(size_t kek_length) {
  return kek_length == 32 ? EVP_aes_256_wrap() : EVP_aes_128_wrap();
}

}  // namespace

Pmk pmk_from_passphrase(std::string_view passphrase, std::string_view ssid) {
  Pmk pmk;
  pmk.length = 32;
  PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                         reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                         32, pmk.octets.data());
  return pmk;
}

std::optional<AkmProfile> akm_profile(uint8_t akm, uint8_t descriptor_version) {
  switch (akm) {
    case 1:
    case 2:
      if (descriptor_version == 1) return AkmProfile{PtkDerivation::prf_sha1, KeyMicAlgorithm::hmac_md5};
      if (descriptor_version == 2) return AkmProfile{PtkDerivation::prf_sha1, KeyMicAlgorithm::hmac_sha1_128};
      return std::nullopt;
    case 5:
    case 6:
    case 8:
      return AkmProfile{PtkDerivation::kdf_sha256, KeyMicAlgorithm::aes_128_cmac};
    case 11:
    case 18:
      return AkmProfile{PtkDerivation::kdf_sha256, KeyMicAlgorithm::hmac_sha256_128};
    default:
      return std::nullopt;
  }
}

void prf_sha1(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> data,
              std::span<uint8_t> out) {
  // HMAC-SHA1(K, A || 0 || B || i) for i = 0, 1, ... concatenated.
  std::array<uint8_t, 128> input{};
  const size_t input_length = label.size() + 1 + data.size() + 1;
  if (input_length > input.size()) return;
  std::memcpy(input.data(), label.data(), label.size());
  std::memcpy(input.data() + label.size() + 1, data.data(), data.size());
  size_t done = 0;
  for (uint8_t i = 0; done < out.size(); ++i) {
    input[input_length - 1] = i;
    std::array<uint8_t, 20> block{};
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), input.data(), input_length, block.data(), &length);
    const size_t take = std::min(out.size() - done, block.size());
    std::memcpy(out.data() + done, block.data(), take);
    done += take;
  }
}

void kdf_sha256(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
                std::span<uint8_t> out) {
  // HMAC-SHA256(K, i || Label || Context || Length) for i = 1, 2, ...; i and
  // Length (in bits) as 16-bit little-endian numbers.
  std::array<uint8_t, 160> input{};
  const size_t input_length = 2 + label.size() + context.size() + 2;
  if (input_length > input.size()) return;
  std::memcpy(input.data() + 2, label.data(), label.size());
  std::memcpy(input.data() + 2 + label.size(), context.data(), context.size());
  const size_t bits = out.size() * 8;
  input[input_length - 2] = static_cast<uint8_t>(bits);
  input[input_length - 1] = static_cast<uint8_t>(bits >> 8);
  size_t done = 0;
  for (uint16_t i = 1; done < out.size(); ++i) {
    input[0] = static_cast<uint8_t>(i);
    input[1] = static_cast<uint8_t>(i >> 8);
    std::array<uint8_t, 32> block{};
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), input.data(), input_length, block.data(), &length);
    const size_t take = std::min(out.size() - done, block.size());
    std::memcpy(out.data() + done, block.data(), take);
    done += take;
  }
}

Ptk derive_ptk(PtkDerivation derivation, std::span<const uint8_t> pmk, const HandshakeNonces& nonces,
               size_t tk_length) {
  const auto context = pairwise_context(nonces);
  std::array<uint8_t, 64> ptk_octets{};
  const std::span<uint8_t> out(ptk_octets.data(), 32 + tk_length);
  if (derivation == PtkDerivation::prf_sha1)
    prf_sha1(pmk, pairwise_label, context, out);
  else
    kdf_sha256(pmk, pairwise_label, context, out);
  Ptk ptk;
  ptk.tk_length = tk_length;
  std::memcpy(ptk.kck.data(), out.data(), 16);
  std::memcpy(ptk.kek.data(), out.data() + 16, 16);
  std::memcpy(ptk.tk.data(), out.data() + 32, tk_length);
  OPENSSL_cleanse(ptk_octets.data(), ptk_octets.size());
  return ptk;
}

std::array<uint8_t, 16> key_mic(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck,
                                std::span<const uint8_t> pdu) {
  std::array<uint8_t, 32> full{};
  size_t length = 0;
  switch (algorithm) {
    case KeyMicAlgorithm::hmac_md5:
    case KeyMicAlgorithm::hmac_sha1_128:
    case KeyMicAlgorithm::hmac_sha256_128: {
      const EVP_MD* md = algorithm == KeyMicAlgorithm::hmac_md5       ? EVP_md5()
                         : algorithm == KeyMicAlgorithm::hmac_sha1_128 ? EVP_sha1()
                                                                       : EVP_sha256();
      unsigned out_length = 0;
      HMAC(md, kck.data(), static_cast<int>(kck.size()), pdu.data(), pdu.size(), full.data(), &out_length);
      length = out_length;
      break;
    }
    case KeyMicAlgorithm::aes_128_cmac:
      EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-128-CBC", nullptr, kck.data(), kck.size(), pdu.data(), pdu.size(),
                full.data(), full.size(), &length);
      break;
  }
  std::array<uint8_t, 16> mic{};
  std::memcpy(mic.data(), full.data(), std::min<size_t>(16, length));
  return mic;
}

bool key_mic_matches(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck, std::span<const uint8_t> pdu,
                     size_t mic_offset) {
  if (pdu.size() > max_eapol_length || mic_offset + 16 > pdu.size()) return false;
  std::array<uint8_t, max_eapol_length> copy;
  std::memcpy(copy.data(), pdu.data(), pdu.size());
  std::memset(copy.data() + mic_offset, 0, 16);
  const auto mic = key_mic(algorithm, kck, std::span<const uint8_t>(copy.data(), pdu.size()));
  return CRYPTO_memcmp(mic.data(), pdu.data() + mic_offset, 16) == 0;
}

std::optional<size_t> aes_key_unwrap(std::span<const uint8_t> kek, std::span<const uint8_t> wrapped,
                                     std::span<uint8_t> out) {
  if (wrapped.size() < 24 || wrapped.size() % 8 || out.size() < wrapped.size() - 8) return std::nullopt;
  if (kek.size() != 16 && kek.size() != 32) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int length = 0, final_length = 0;
  if (EVP_DecryptInit_ex(ctx.get(), wrap_cipher(kek.size()), nullptr, kek.data(), nullptr) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &length, wrapped.data(), static_cast<int>(wrapped.size())) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &final_length) != 1) return std::nullopt;
  return static_cast<size_t>(length + final_length);
}

size_t aes_key_wrap(std::span<const uint8_t> kek, std::span<const uint8_t> plain, std::span<uint8_t> out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int length = 0, final_length = 0;
  EVP_EncryptInit_ex(ctx.get(), wrap_cipher(kek.size()), nullptr, kek.data(), nullptr);
  EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &final_length);
  return static_cast<size_t>(length + final_length);
}

std::optional<GroupKey> find_gtk_kde(std::span<const uint8_t> key_data) {
  // KDE: 0xdd, Length, OUI 00-0F-AC, Data Type 1, then Key ID octet,
  // a reserved octet and the GTK. A 0xdd with length 0 starts the padding.
  while (key_data.size() >= 2) {
    const uint8_t type = key_data[0];
    const size_t length = key_data[1];
    if (type == 0xdd && length == 0) break;
    if (key_data.size() < 2 + length) break;
    const std::span<const uint8_t> body = key_data.subspan(2, length);
    if (type == 0xdd && length >= 6 + 16 && body[0] == 0x00 && body[1] == 0x0f && body[2] == 0xac &&
        body[3] == 1) {
      GroupKey gtk;
      gtk.key_id = body[4] & 0x03;
      gtk.length = std::min<size_t>(length - 6, gtk.key.size());
      std::memcpy(gtk.key.data(), body.data() + 6, gtk.length);
      return gtk;
    }
    key_data = key_data.subspan(2 + length);
  }
  return std::nullopt;
}

}  // namespace tarnwick
