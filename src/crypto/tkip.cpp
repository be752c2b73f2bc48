#include "crypto/tkip.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace tarnwick {

namespace {

// The AES S-box, from which the TKIP S-box is built.
constexpr std::array<uint8_t, 256> aes_sbox() {
  std::array<uint8_t, 256> box{};
  uint8_t p = 1, q = 1;
  do {
    // p walks the multiplicative group by 3, q its inverse by 3^-1.
    p = static_cast<uint8_t>(p ^ (p << 1) ^ (p & 0x80 ? 0x1b : 0));
    q ^= static_cast<uint8_t>(q << 1);
    q ^= static_cast<uint8_t>(q << 2);
    q ^= static_cast<uint8_t>(q << 4);
    if (q & 0x80) q ^= 0x09;
    const auto rotl = [](uint8_t x, int s) { return static_cast<uint8_t>(x << s | x >> (8 - s)); };
    box[p] = static_cast<uint8_t>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
  } while (p != 1);
  box[0] = 0x63;
  return box;
}

// TKIP's 16-bit S-box: 2·s || 3·s of the AES S-box entry s in GF(2^8).
constexpr std::array<uint16_t, 256> tkip_sbox() {
  constexpr auto aes = aes_sbox();
  std::array<uint16_t, 256> box{};
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t s = aes[i];
    const auto twice = static_cast<uint8_t>(s << 1 ^ (s & 0x80 ? 0x1b : 0));
    box[i] = static_cast<uint16_t>(twice << 8 | static_cast<uint8_t>(twice ^ s));
  }
  return box;
}

constexpr auto sbox = tkip_sbox();

uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint16_t s16(uint16_t v) { return sbox[v & 0xff] ^ swap_bytes(sbox[v >> 8]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t ror1(uint16_t v) { return static_cast<uint16_t>(v >> 1 | v << 15); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint32_t rol32(uint32_t v, int s) { return v << s | v >> (32 - s); }
uint32_t ror32(uint32_t v, int s) { return v >> s | v << (32 - s); }

void michael_block(uint32_t& l, uint32_t& r) {
  r ^= rol32(l, 17);
  l += r;
  r ^= ((l & 0xff00ff00) >> 8) | ((l & 0x00ff00ff) << 8);
  l += r;
  r ^= rol32(l, 3);
  l += r;
  r ^= ror32(l, 2);
  l += r;
}

// RC4 from the legacy provider, fetched once into a library context that
// only this file uses.
const EVP_CIPHER* rc4_cipher() {
  static EVP_CIPHER* const cipher = []() -> EVP_CIPHER* {
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    if (!libctx || !OSSL_PROVIDER_load(libctx, "legacy")) return nullptr;
    return EVP_CIPHER_fetch(libctx, "RC4", nullptr);
  }();
  return cipher;
}

}  // namespace

std::array<uint16_t, 5> tkip_phase1(std::span<const uint8_t, 16> tk, std::span<const uint8_t, 6> ta, uint32_t iv32) {
  std::array<uint16_t, 5> p{static_cast<uint16_t>(iv32), static_cast<uint16_t>(iv32 >> 16), le16(&ta[0]),
                            le16(&ta[2]), le16(&ta[4])};
  for (uint16_t i = 0; i < 8; ++i) {
    const size_t j = 2 * (i & 1);
    p[0] = static_cast<uint16_t>(p[0] + s16(p[4] ^ le16(&tk[0 + j])));
    p[1] = static_cast<uint16_t>(p[1] + s16(p[0] ^ le16(&tk[4 + j])));
    p[2] = static_cast<uint16_t>(p[2] + s16(p[1] ^ le16(&tk[8 + j])));
    p[3] = static_cast<uint16_t>(p[3] + s16(p[2] ^ le16(&tk[12 + j])));
    p[4] = static_cast<uint16_t>(p[4] + s16(p[3] ^ le16(&tk[0 + j])) + i);
  }
  return p;
}

std::array<uint8_t, 16> tkip_phase2(const std::array<uint16_t, 5>& ttak, std::span<const uint8_t, 16> tk,
                                    uint16_t iv16) {
  std::array<uint16_t, 6> p{ttak[0], ttak[1], ttak[2], ttak[3], ttak[4], static_cast<uint16_t>(ttak[4] + iv16)};
  for (size_t i = 0; i < 6; ++i) p[i] = static_cast<uint16_t>(p[i] + s16(p[(i + 5) % 6] ^ le16(&tk[2 * i])));
  p[0] = static_cast<uint16_t>(p[0] + ror1(p[5] ^ le16(&tk[12])));
  p[1] = static_cast<uint16_t>(p[1] + ror1(p[0] ^ le16(&tk[14])));
  for (size_t i = 2; i < 6; ++i) p[i] = static_cast<uint16_t>(p[i] + ror1(p[i - 1]));
  std::array<uint8_t, 16> key{};
  key[0] = static_cast<uint8_t>(iv16 >> 8);
  key[1] = static_cast<uint8_t>(((iv16 >> 8) | 0x20) & 0x7f);
  key[2] = static_cast<uint8_t>(iv16);
  key[3] = static_cast<uint8_t>((p[5] ^ le16(&tk[0])) >> 1);
  for (size_t i = 0; i < 6; ++i) {
    key[4 + 2 * i] = static_cast<uint8_t>(p[i]);
    key[5 + 2 * i] = static_cast<uint8_t>(p[i] >> 8);
  }
  return key;
}

std::array<uint8_t, 8> michael(std::span<const uint8_t, 8> key, std::span<const uint8_t> header,
                               std::span<const uint8_t> data) {
  uint32_t l = le32(&key[0]), r = le32(&key[4]);
  // The message is header || data || 0x5a || zeros to a multiple of 4 (at
  // least four): words are gathered across the two parts.
  std::array<uint8_t, 4> word{};
  size_t filled = 0;
  const auto feed = [&](uint8_t octet) {
    word[filled++] = octet;
    if (filled < 4) return;
    l ^= le32(word.data());
    michael_block(l, r);
    filled = 0;
  };
  for (const uint8_t octet : header) feed(octet);
  for (const uint8_t octet : data) feed(octet);
  feed(0x5a);
  for (int i = 0; i < 4; ++i) feed(0);
  while (filled) feed(0);
  std::array<uint8_t, 8> mic{};
  for (int i = 0; i < 4; ++i) {
    mic[i] = static_cast<uint8_t>(l >> (8 * i));
    mic[4 + i] = static_cast<uint8_t>(r >> (8 * i));
  }
  return mic;
}

Rc4::Rc4() {
  const EVP_CIPHER* cipher = rc4_cipher();
  if (!cipher) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ && EVP_CipherInit_ex2(ctx_, cipher, nullptr, nullptr, 0, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Rc4::~Rc4() { EVP_CIPHER_CTX_free(ctx_); }

bool Rc4::start(std::span<const uint8_t> key, size_t skip) {
  if (!ctx_) return false;
  if (key.size() != key_length_) {
    if (EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key.size())) != 1) return false;
    key_length_ = key.size();
  }
  if (EVP_CipherInit_ex2(ctx_, nullptr, key.data(), nullptr, 0, nullptr) != 1) return false;
  std::array<uint8_t, 256> discard{};
  while (skip) {
    const size_t n = std::min(skip, discard.size());
    if (!apply(std::span<const uint8_t>(discard.data(), n), std::span<uint8_t>(discard.data(), n))) return false;
    skip -= n;
  }
  return true;
}

bool Rc4::apply(std::span<const uint8_t> in, std::span<uint8_t> out) {
  int length = 0;
  return out.size() >= in.size() &&
         EVP_CipherUpdate(ctx_, out.data(), &length, in.data(), static_cast<int>(in.size())) == 1;
}

std::optional<size_t> rc4_unwrap_key_data(std::span<const uint8_t, 16> key_iv, std::span<const uint8_t> kek,
                                          std::span<const uint8_t> wrapped, std::span<uint8_t> out) {
  if (kek.size() != 16 || out.size() < wrapped.size()) return std::nullopt;
  std::array<uint8_t, 32> key{};
  std::memcpy(key.data(), key_iv.data(), 16);
  std::memcpy(key.data() + 16, kek.data(), 16);
  Rc4 rc4;
  const bool done = rc4.start(key, 256) && rc4.apply(wrapped, out);
  OPENSSL_cleanse(key.data(), key.size());
  return done ? std::optional<size_t>(wrapped.size()) : std::nullopt;
}

}  // namespace tarnwick
