#include "crypto/ft_keys.h"

#include <cstring>
#include <initializer_list>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tarnwick {

namespace {

// The octets of the derivation's hash: 32 for SHA-256, 48 for SHA-384.
size_t hash_length(PtkDerivation hash) { return hash == PtkDerivation::kdf_sha384 ? 48 : 32; }

const EVP_MD* digest(PtkDerivation hash) { return hash == PtkDerivation::kdf_sha384 ? EVP_sha384() : EVP_sha256(); }

// Truncate-128(Hash(label || parts...)).
std::array<uint8_t, 16> key_name(PtkDerivation hash, std::string_view label,
                                 std::initializer_list<std::span<const uint8_t>> parts) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> full{};
  unsigned length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, digest(hash), nullptr);
  EVP_DigestUpdate(ctx, label.data(), label.size());
  for (const auto part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  EVP_DigestFinal_ex(ctx, full.data(), &length);
  EVP_MD_CTX_free(ctx);
  std::array<uint8_t, 16> name{};
  std::memcpy(name.data(), full.data(), name.size());
  return name;
}

// Appends octets to a context buffer, returning the new length.
size_t append(std::span<uint8_t> to, size_t at, std::span<const uint8_t> octets) {
  std::memcpy(to.data() + at, octets.data(), octets.size());
  return at + octets.size();
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool ft_identities_usable(const FtIdentities& ids) {
  return ids.ssid.size() <= 32 && !ids.r0kh_id.empty() && ids.r0kh_id.size() <= 48;
}

FtKey derive_pmk_r0(PtkDerivation hash, std::span<const uint8_t> xxkey, const FtIdentities& ids) {
  // SSIDlength || SSID || MDID || R0KHlength || R0KH-ID || S0KH-ID
  std::array<uint8_t, 1 + 32 + 2 + 1 + 48 + 6> context{};
  const std::array<uint8_t, 1> ssid_length{static_cast<uint8_t>(ids.ssid.size())};
  const std::array<uint8_t, 1> r0kh_length{static_cast<uint8_t>(ids.r0kh_id.size())};
  size_t at = append(context, 0, ssid_length);
  at = append(context, at, bytes_of(ids.ssid));
  at = append(context, at, ids.mdid);
  at = append(context, at, r0kh_length);
  at = append(context, at, ids.r0kh_id);
  at = append(context, at, ids.station);
  // PMK-R0 || PMK-R0Name-Salt (16 octets).
  const size_t q = hash_length(hash);
  std::array<uint8_t, 64> data{};
  derive_key(hash, xxkey, "FT-R0", std::span<const uint8_t>(context.data(), at), std::span(data.data(), q + 16));
  FtKey r0;
  r0.key.length = q;
  std::memcpy(r0.key.octets.data(), data.data(), q);
  r0.name = key_name(hash, "FT-R0N", {std::span<const uint8_t>(data.data() + q, 16)});
  OPENSSL_cleanse(data.data(), data.size());
  return r0;
}

FtKey derive_pmk_r1(PtkDerivation hash, const FtKey& pmk_r0, const FtIdentities& ids) {
  std::array<uint8_t, 12> context{};
  append(context, append(context, 0, ids.r1kh_id), ids.station);
  FtKey r1;
  r1.key.length = hash_length(hash);
  derive_key(hash, pmk_r0.key.bytes(), "FT-R1", context, std::span(r1.key.octets.data(), r1.key.length));
  r1.name = key_name(hash, "FT-R1N", {pmk_r0.name, ids.r1kh_id, ids.station});
  return r1;
}

Ptk derive_ft_ptk(const AkmProfile& akm, const FtKey& pmk_r1, const HandshakeNonces& nonces,
                  std::span<const uint8_t, 6> bssid, size_t tk_length) {
  std::array<uint8_t, 32 + 32 + 6 + 6> context{};
  size_t at = append(context, 0, nonces.snonce);
  at = append(context, at, nonces.anonce);
  at = append(context, at, bssid);
  append(context, at, nonces.spa);
  std::array<uint8_t, 96> octets{};
  const std::span<uint8_t> out(octets.data(), akm.kck_length + akm.kek_length + tk_length);
  derive_key(akm.derivation, pmk_r1.key.bytes(), "FT-PTK", context, out);
  const Ptk ptk = split_ptk(out, akm, tk_length);
  OPENSSL_cleanse(octets.data(), octets.size());
  return ptk;
}

}  // namespace tarnwick
