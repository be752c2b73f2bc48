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

// The AKMs whose derivation the AKM alone fixes (1 and 2 also depend on the
// descriptor version); pmk_length 0: any PMK.
struct AkmRow {
  uint8_t akm;
  uint8_t pmk_length;
  AkmProfile profile;
};
constexpr AkmProfile sha256_cmac{PtkDerivation::kdf_sha256, KeyMicAlgorithm::aes_128_cmac};
constexpr AkmProfile ft_sha256_cmac{PtkDerivation::kdf_sha256, KeyMicAlgorithm::aes_128_cmac, 16, 16, true};
constexpr AkmProfile sha256_hmac{PtkDerivation::kdf_sha256, KeyMicAlgorithm::hmac_sha256_128};
constexpr AkmProfile ft_sha256_hmac{PtkDerivation::kdf_sha256, KeyMicAlgorithm::hmac_sha256_128, 16, 16, true};
constexpr AkmProfile sha384{PtkDerivation::kdf_sha384, KeyMicAlgorithm::hmac_sha384_192, 24, 32};
constexpr AkmProfile ft_sha384{PtkDerivation::kdf_sha384, KeyMicAlgorithm::hmac_sha384_192, 24, 32, true};
constexpr AkmRow akm_rows[] = {
    {3, 0, ft_sha256_cmac},  {4, 0, ft_sha256_cmac},  {5, 0, sha256_cmac},   {6, 0, sha256_cmac},
    {8, 0, sha256_cmac},     {9, 0, ft_sha256_cmac},  {11, 0, sha256_hmac},  {12, 48, sha384},
    {13, 48, ft_sha384},     {18, 32, sha256_hmac},   {18, 48, sha384},      {19, 0, ft_sha384},
    {20, 0, sha384},         {24, 32, sha256_hmac},   {24, 48, sha384},      {25, 32, ft_sha256_hmac},
    {25, 48, ft_sha384},
};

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

size_t key_mic_length(KeyMicAlgorithm algorithm) {
  return algorithm == KeyMicAlgorithm::hmac_sha384_192 ? 24 : 16;
}

std::optional<AkmProfile> akm_profile(uint8_t akm, uint8_t descriptor_version, size_t pmk_length) {
  if (akm == 1 || akm == 2) {
    if (descriptor_version == 1) return AkmProfile{PtkDerivation::prf_sha1, KeyMicAlgorithm::hmac_md5};
    if (descriptor_version == 2) return AkmProfile{PtkDerivation::prf_sha1, KeyMicAlgorithm::hmac_sha1_128};
    return std::nullopt;
  }
  for (const AkmRow& row : akm_rows)
    if (row.akm == akm && (row.pmk_length == 0 || row.pmk_length == pmk_length)) return row.profile;
  return std::nullopt;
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

namespace {

// HMAC-Hash(K, i || Label || Context || Length) for i = 1, 2, ...; i and
// Length (in bits) as 16-bit little-endian numbers.
void kdf(const EVP_MD* md, std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
         std::span<uint8_t> out) {
  std::array<uint8_t, 192> input{};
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
    std::array<uint8_t, EVP_MAX_MD_SIZE> block{};
    unsigned length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), input.data(), input_length, block.data(), &length);
    const size_t take = std::min<size_t>(out.size() - done, length);
    std::memcpy(out.data() + done, block.data(), take);
    done += take;
  }
}

}  // namespace

void kdf_sha256(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
                std::span<uint8_t> out) {
  kdf(EVP_sha256(), key, label, context, out);
}

void kdf_sha384(std::span<const uint8_t> key, std::string_view label, std::span<const uint8_t> context,
                std::span<uint8_t> out) {
  kdf(EVP_sha384(), key, label, context, out);
}

void derive_key(PtkDerivation derivation, std::span<const uint8_t> key, std::string_view label,
                std::span<const uint8_t> context, std::span<uint8_t> out) {
  switch (derivation) {
    case PtkDerivation::prf_sha1: prf_sha1(key, label, context, out); break;
    case PtkDerivation::kdf_sha256: kdf_sha256(key, label, context, out); break;
    case PtkDerivation::kdf_sha384: kdf_sha384(key, label, context, out); break;
  }
}

Ptk split_ptk(std::span<const uint8_t> octets, const AkmProfile& akm, size_t tk_length) {
  Ptk ptk;
  ptk.kck_length = akm.kck_length;
  ptk.kek_length = akm.kek_length;
  ptk.tk_length = tk_length;
  if (octets.size() < ptk.kck_length + ptk.kek_length + tk_length) return ptk;
  std::memcpy(ptk.kck_octets.data(), octets.data(), ptk.kck_length);
  std::memcpy(ptk.kek_octets.data(), octets.data() + ptk.kck_length, ptk.kek_length);
  std::memcpy(ptk.tk.data(), octets.data() + ptk.kck_length + ptk.kek_length, tk_length);
  return ptk;
}

Ptk derive_ptk(const AkmProfile& akm, std::span<const uint8_t> pmk, const HandshakeNonces& nonces,
               size_t tk_length) {
  const auto context = pairwise_context(nonces);
  std::array<uint8_t, 96> ptk_octets{};
  const std::span<uint8_t> out(ptk_octets.data(), akm.kck_length + akm.kek_length + tk_length);
  derive_key(akm.derivation, pmk, pairwise_label, context, out);
  const Ptk ptk = split_ptk(out, akm, tk_length);
  OPENSSL_cleanse(ptk_octets.data(), ptk_octets.size());
  return ptk;
}

KeyMic key_mic(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck, std::span<const uint8_t> pdu) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> full{};
  size_t length = 0;
  switch (algorithm) {
    case KeyMicAlgorithm::hmac_md5:
    case KeyMicAlgorithm::hmac_sha1_128:
    case KeyMicAlgorithm::hmac_sha256_128:
    case KeyMicAlgorithm::hmac_sha384_192: {
      const EVP_MD* md = algorithm == KeyMicAlgorithm::hmac_md5          ? EVP_md5()
                         : algorithm == KeyMicAlgorithm::hmac_sha1_128    ? EVP_sha1()
                         : algorithm == KeyMicAlgorithm::hmac_sha256_128 ? EVP_sha256()
                                                                          : EVP_sha384();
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
  KeyMic mic;
  mic.length = key_mic_length(algorithm);
  std::memcpy(mic.octets.data(), full.data(), std::min(mic.length, length));
  return mic;
}

bool key_mic_matches(KeyMicAlgorithm algorithm, std::span<const uint8_t> kck, std::span<const uint8_t> pdu,
                     size_t mic_offset) {
  const size_t mic_length = key_mic_length(algorithm);
  if (pdu.size() > max_eapol_length || mic_offset + mic_length > pdu.size()) return false;
  std::array<uint8_t, max_eapol_length> copy;
  std::memcpy(copy.data(), pdu.data(), pdu.size());
  std::memset(copy.data() + mic_offset, 0, mic_length);
  const KeyMic mic = key_mic(algorithm, kck, std::span<const uint8_t>(copy.data(), pdu.size()));
  return CRYPTO_memcmp(mic.octets.data(), pdu.data() + mic_offset, mic_length) == 0;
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
