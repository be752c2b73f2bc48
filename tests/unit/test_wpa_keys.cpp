// The key hierarchy and frame protection: PMKs against the published
// PBKDF2 vectors of IEEE 802.11 (Annex J), the AAD masking of CCMP/GCMP (the
// bits a retransmission or a power-save change flips must not break the MIC;
// the addresses and TID must), replays per priority, and the key unwrap of
// RFC 3394 against its published vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/frame_protection.h"
#include "crypto/ft_keys.h"
#include "crypto/tkip.h"
#include "crypto/wpa_keys.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(WpaKeys, PmkFromPassphraseMatchesThePublishedVectors) {
  struct Case {
    std::string passphrase, ssid, pmk;
  };
  const Case cases[] = {
      {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
      {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_of(pmk_from_passphrase(c.passphrase, c.ssid).bytes()), hex(c.pmk)) << c.ssid;
}

TEST(WpaKeys, KeyUnwrapMatchesRfc3394AndRefusesATamperedInput) {
  const Bytes kek = hex("000102030405060708090A0B0C0D0E0F");
  const Bytes wrapped = hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
  Bytes plain(32);
  const auto length = aes_key_unwrap(kek, wrapped, plain);
  ASSERT_TRUE(length);
  plain.resize(*length);
  EXPECT_EQ(plain, hex("00112233445566778899AABBCCDDEEFF"));
  Bytes tampered = wrapped;
  tampered[5] ^= 1;
  EXPECT_FALSE(aes_key_unwrap(kek, tampered, plain));
  EXPECT_FALSE(aes_key_unwrap(kek, Bytes(wrapped.begin(), wrapped.end() - 3), plain));
}

TEST(WpaKeys, AkmProfilesPickDerivationMicAndKeyLengths) {
  struct Case {
    uint8_t akm, version;
    size_t pmk_length;
    std::optional<PtkDerivation> derivation;
    KeyMicAlgorithm mic = KeyMicAlgorithm::hmac_sha1_128;
    uint8_t kck = 16, kek = 16;
    bool ft = false;
  };
  using D = PtkDerivation;
  using M = KeyMicAlgorithm;
  const Case cases[] = {
      {2, 1, 32, D::prf_sha1, M::hmac_md5},
      {2, 2, 32, D::prf_sha1, M::hmac_sha1_128},
      {1, 2, 32, D::prf_sha1, M::hmac_sha1_128},
      {2, 3, 32, std::nullopt},
      {6, 3, 32, D::kdf_sha256, M::aes_128_cmac},
      {8, 0, 32, D::kdf_sha256, M::aes_128_cmac},
      {4, 3, 32, D::kdf_sha256, M::aes_128_cmac, 16, 16, true},
      {9, 0, 32, D::kdf_sha256, M::aes_128_cmac, 16, 16, true},
      {18, 0, 32, D::kdf_sha256, M::hmac_sha256_128},
      {18, 0, 48, D::kdf_sha384, M::hmac_sha384_192, 24, 32},
      // Suite B 192-bit and FT over 802.1X with SHA-384 need the 48-octet PMK.
      {12, 0, 48, D::kdf_sha384, M::hmac_sha384_192, 24, 32},
      {12, 0, 32, std::nullopt},
      {13, 0, 48, D::kdf_sha384, M::hmac_sha384_192, 24, 32, true},
      {13, 0, 32, std::nullopt},
      // PSK with SHA-384 takes the passphrase's 32-octet PMK.
      {19, 0, 32, D::kdf_sha384, M::hmac_sha384_192, 24, 32, true},
      {20, 0, 32, D::kdf_sha384, M::hmac_sha384_192, 24, 32},
      // SAE with a group-dependent hash: the PMK's length picks it.
      {24, 0, 32, D::kdf_sha256, M::hmac_sha256_128},
      {24, 0, 48, D::kdf_sha384, M::hmac_sha384_192, 24, 32},
      {25, 0, 32, D::kdf_sha256, M::hmac_sha256_128, 16, 16, true},
      {25, 0, 48, D::kdf_sha384, M::hmac_sha384_192, 24, 32, true},
      {14, 0, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto profile = akm_profile(c.akm, c.version, c.pmk_length);
    const std::string what = std::to_string(c.akm) + "/" + std::to_string(c.version) + "/" + std::to_string(c.pmk_length);
    ASSERT_EQ(profile.has_value(), c.derivation.has_value()) << what;
    if (!profile) continue;
    EXPECT_EQ(profile->derivation, *c.derivation) << what;
    EXPECT_EQ(profile->mic, c.mic) << what;
    EXPECT_EQ(profile->kck_length, c.kck) << what;
    EXPECT_EQ(profile->kek_length, c.kek) << what;
    EXPECT_EQ(profile->fast_transition, c.ft) << what;
  }
}

// Known answers computed apart from this code, with Python's hashlib/hmac:
//   def kdf(h, key, label, ctx, bits):
//     out = b''; i = 1
//     while len(out) * 8 < bits:
//       out += hmac.new(key, struct.pack('<H', i) + label + ctx + struct.pack('<H', bits), h).digest(); i += 1
//     return out[:bits // 8]
//   pmk = bytes(range(0x20, 0x50)); aa = 02:00:00:00:0a:01; spa = 02:00:00:00:0c:01
//   anonce = bytes(0xa0 ^ i for i in range(32)); snonce = bytes(0x50 + i for i in range(32))
//   ptk = kdf(sha384, pmk, b'Pairwise key expansion', min(aa,spa)+max(aa,spa)+min(an,sn)+max(an,sn), 72 * 8)
//   mic = hmac.new(ptk[:24], b'\x5a' * 107, sha384).digest()[:24]
HandshakeNonces known_nonces() {
  HandshakeNonces n;
  n.aa = {0x02, 0, 0, 0, 0x0a, 0x01};
  n.spa = {0x02, 0, 0, 0, 0x0c, 0x01};
  for (size_t i = 0; i < 32; ++i) {
    n.anonce[i] = static_cast<uint8_t>(0xa0 ^ i);
    n.snonce[i] = static_cast<uint8_t>(0x50 + i);
  }
  return n;
}

Bytes octet_range(uint8_t first, size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

TEST(WpaKeys, Sha384AkmsDeriveTheirPtkAndSignWithA24OctetMic) {
  const auto profile = akm_profile(12, 0, 48);
  ASSERT_TRUE(profile);
  const Bytes pmk = octet_range(0x20, 48);
  const Ptk ptk = derive_ptk(*profile, pmk, known_nonces(), 16);
  EXPECT_EQ(bytes_of(ptk.kck()), hex("dc4aa0225465e4cea47472fbb4c7e178f60731f5185d427a"));
  EXPECT_EQ(bytes_of(ptk.kek()), hex("58e5e91747a76d51414778767ef132dce2a77fd18324d2e9c729309c3546de8c"));
  EXPECT_EQ(bytes_of(ptk.temporal_key()), hex("da277d1104313d21d5cefe19efb9818f"));
  const Bytes pdu(107, 0x5a);
  const KeyMic mic = key_mic(KeyMicAlgorithm::hmac_sha384_192, ptk.kck(), pdu);
  EXPECT_EQ(bytes_of(mic.bytes()), hex("8656d77389a80adb2e9736b9c62ac0c41a57d37d05e48230"));
}

TEST(WpaKeys, KeyUnwrapTakesA32OctetKek) {
  // RFC 3394 4.6: 256 bits of key data wrapped with a 256-bit KEK.
  const Bytes kek = octet_range(0, 32);
  const Bytes wrapped = hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  Bytes plain(40);
  const auto length = aes_key_unwrap(kek, wrapped, plain);
  ASSERT_TRUE(length);
  plain.resize(*length);
  EXPECT_EQ(plain, hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));
  Bytes other_kek = kek;
  other_kek[31] ^= 1;
  EXPECT_FALSE(aes_key_unwrap(other_kek, wrapped, plain));
}

// The FT chain of the same nonces, computed apart with the kdf above:
//   psk = bytes(range(0x40, 0x60)); ssid = b'Harbour'; mdid = a1 b2; r0kh = b'r0kh.example'; r1kh = aa
//   r0data = kdf(h, psk, b'FT-R0', bytes([7]) + ssid + mdid + bytes([12]) + r0kh + spa, (q + 16) * 8)
//   r0 = r0data[:q]; r0name = h(b'FT-R0N' + r0data[q:]).digest()[:16]
//   r1 = kdf(h, r0, b'FT-R1', r1kh + spa, q * 8); r1name = h(b'FT-R1N' + r0name + r1kh + spa).digest()[:16]
//   ptk = kdf(h, r1, b'FT-PTK', snonce + anonce + aa + spa, (kck + kek + 16) * 8)
TEST(FtKeys, PmkR0PmkR1AndPtkMatchTheKnownAnswers) {
  struct Case {
    uint8_t akm;
    const char *r0, *r0_name, *r1, *r1_name, *ptk;
  };
  const Case cases[] = {
      {4, "a2c250f0d762fef8dd756aa18cacf2c44235b92cc90c2fc216db65a631ddd68d", "0018ac052aaeee2713603592782e60e0",
       "8148cf1af604050d716b4a19cb28f886b3f78074bca5251391e296bb70bfece2", "df7a5702ea98121bbd41ce1d154806fc",
       "b01d4112f71654aee8f827cd87773d875aa49c4867afa18b39fc0e468eea55231d5f841f50b11c18e01ad31e806f043f"},
      {19,
       "77cafa1882fb57ac9416883dfcd102cc1860ffc7e8ffd547a18358a322fd0b8a6aa3e84e524ad538a08ecad03cf51cd6",
       "3de17d0d535b41750c2321dfa5de61b8",
       "82296f4359aa3e2310db7913504f49e77c804ef62b903c6419855bc26d45101c88392b88ef8dc9a32cd249bec1539bc9",
       "7baea00b173a52766c769282ebba4651",
       "02b06ccdefbf8aa684a77a7f46e8395aec0b5dc95f1ae66267ddde9bc37138977861e2626dcbd03b06e5c18466b7fb20433ec964f02ad9b"
       "ff90abab1c0adc0ee88df987c10588eaa"},
  };
  const HandshakeNonces nonces = known_nonces();
  const std::string r0kh = "r0kh.example";
  FtIdentities ids;
  ids.ssid = "Harbour";
  ids.mdid = {0xa1, 0xb2};
  ids.r0kh_id = std::span(reinterpret_cast<const uint8_t*>(r0kh.data()), r0kh.size());
  ids.r1kh_id = nonces.aa;
  ids.station = nonces.spa;
  ASSERT_TRUE(ft_identities_usable(ids));
  for (const Case& c : cases) {
    const auto profile = akm_profile(c.akm, 0, 32);
    ASSERT_TRUE(profile && profile->fast_transition);
    const FtKey r0 = derive_pmk_r0(profile->derivation, octet_range(0x40, 32), ids);
    EXPECT_EQ(bytes_of(r0.key.bytes()), hex(c.r0)) << int(c.akm);
    EXPECT_EQ(bytes_of(r0.name), hex(c.r0_name)) << int(c.akm);
    const FtKey r1 = derive_pmk_r1(profile->derivation, r0, ids);
    EXPECT_EQ(bytes_of(r1.key.bytes()), hex(c.r1)) << int(c.akm);
    EXPECT_EQ(bytes_of(r1.name), hex(c.r1_name)) << int(c.akm);
    const Ptk ptk = derive_ft_ptk(*profile, r1, nonces, nonces.aa, 16);
    Bytes whole = bytes_of(ptk.kck());
    for (const auto part : {ptk.kek(), ptk.temporal_key()}) whole.insert(whole.end(), part.begin(), part.end());
    EXPECT_EQ(whole, hex(c.ptk)) << int(c.akm);
  }
}

TEST(WpaKeys, PtkDependsOnTheNoncesNotOnTheirOrder) {
  const Pmk pmk = pmk_from_passphrase("password", "IEEE");
  HandshakeNonces a;
  a.aa = {1, 2, 3, 4, 5, 6};
  a.spa = {9, 9, 9, 9, 9, 9};
  a.anonce.fill(0x11);
  a.snonce.fill(0x22);
  HandshakeNonces swapped = a;
  std::swap(swapped.aa, swapped.spa);
  std::swap(swapped.anonce, swapped.snonce);
  const AkmProfile prf{PtkDerivation::prf_sha1}, kdf{PtkDerivation::kdf_sha256};
  for (const AkmProfile& d : {prf, kdf, *akm_profile(20, 0)}) {
    const Ptk p1 = derive_ptk(d, pmk.bytes(), a, 16), p2 = derive_ptk(d, pmk.bytes(), swapped, 16);
    EXPECT_EQ(bytes_of(p1.kck()), bytes_of(p2.kck()));
    EXPECT_EQ(p1.tk, p2.tk);
    HandshakeNonces other = a;
    other.snonce[31] ^= 1;
    EXPECT_NE(bytes_of(derive_ptk(d, pmk.bytes(), other, 16).kck()), bytes_of(p1.kck()));
  }
  // The two derivations differ.
  EXPECT_NE(derive_ptk(prf, pmk.bytes(), a, 16).kck_octets, derive_ptk(kdf, pmk.bytes(), a, 16).kck_octets);
}

TEST(WpaKeys, KeyMicChecksTheWholePduWithTheMicFieldZeroed) {
  const Bytes kck = hex("00112233445566778899aabbccddeeff");
  for (const KeyMicAlgorithm m : {KeyMicAlgorithm::hmac_md5, KeyMicAlgorithm::hmac_sha1_128,
                                  KeyMicAlgorithm::aes_128_cmac, KeyMicAlgorithm::hmac_sha256_128,
                                  KeyMicAlgorithm::hmac_sha384_192}) {
    Bytes pdu(107, 0x5a);
    std::fill(pdu.begin() + 81, pdu.begin() + 81 + static_cast<long>(key_mic_length(m)), 0);
    Bytes signed_pdu = pdu;
    const KeyMic mic = key_mic(m, kck, pdu);
    ASSERT_EQ(mic.length, key_mic_length(m));
    std::copy(mic.bytes().begin(), mic.bytes().end(), signed_pdu.begin() + 81);
    EXPECT_TRUE(key_mic_matches(m, kck, signed_pdu, 81));
    Bytes changed = signed_pdu;
    changed[10] ^= 0x01;
    EXPECT_FALSE(key_mic_matches(m, kck, changed, 81));
    Bytes other_kck = kck;
    other_kck[0] ^= 0x80;
    EXPECT_FALSE(key_mic_matches(m, other_kck, signed_pdu, 81));
    EXPECT_FALSE(key_mic_matches(m, kck, std::span<const uint8_t>(signed_pdu).first(90), 81));
  }
}

TEST(WpaKeys, GtkKdeIsFoundAmongOtherElementsAndPadding) {
  const Bytes rsn = {0x30, 0x02, 0x01, 0x00};
  Bytes kde = {0xdd, 22, 0x00, 0x0f, 0xac, 0x01, 0x02, 0x00};
  for (int i = 0; i < 16; ++i) kde.push_back(static_cast<uint8_t>(0xa0 + i));
  Bytes data = rsn;
  data.insert(data.end(), kde.begin(), kde.end());
  data.insert(data.end(), {0xdd, 0x00, 0x00, 0x00});
  const auto gtk = find_gtk_kde(data);
  ASSERT_TRUE(gtk);
  EXPECT_EQ(gtk->key_id, 2);
  EXPECT_EQ(gtk->length, 16u);
  EXPECT_EQ(gtk->key[15], 0xaf);
  // A KDE whose length runs past the data is not read.
  Bytes cut(data.begin(), data.begin() + 20);
  EXPECT_FALSE(find_gtk_kde(cut));
}

// A QoS data frame header (To DS) of 26 octets; `flags` on top of To DS.
Bytes qos_header(uint8_t flags = 0, uint8_t tid = 5, uint8_t last_octet_a1 = 0x01, uint16_t sequence = 0x123) {
  Bytes h = {0x88, static_cast<uint8_t>(0x01 | 0x40 | flags), 0, 0};
  for (uint8_t a : {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0x22}, uint8_t{0x33}, uint8_t{0x44}, last_octet_a1}) h.push_back(a);
  for (int i = 0; i < 6; ++i) h.push_back(static_cast<uint8_t>(0x50 + i));
  for (int i = 0; i < 6; ++i) h.push_back(static_cast<uint8_t>(0x60 + i));
  h.push_back(static_cast<uint8_t>(sequence << 4));
  h.push_back(static_cast<uint8_t>(sequence >> 4));
  h.push_back(tid);
  h.push_back(0);
  return h;
}

TEST(FrameProtection, TheAadMasksOnlyTheBitsThatChangeInFlight) {
  struct Case {
    const char* what;
    Bytes received_header;
    bool opens;
  };
  const Bytes sent = qos_header();
  const Case cases[] = {
      {"the header as sent", sent, true},
      {"Retry set on a retransmission", qos_header(0x08), true},
      {"Power Management and More Data", qos_header(0x10 | 0x20), true},
      {"another sequence number", qos_header(0, 5, 0x01, 0x456), true},
      {"another receiver", qos_header(0, 5, 0x02), false},
      {"another TID", qos_header(0, 6), false},
  };
  for (const FrameCipher cipher : {FrameCipher::ccmp128, FrameCipher::ccmp256, FrameCipher::gcmp128,
                                   FrameCipher::gcmp256}) {
    const Bytes key(temporal_key_length(cipher), 0x42);
    TemporalKey sealer(cipher, key);
    const Bytes plain = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x06, 1, 2, 3, 4, 5};
    Bytes body(64);
    body.resize(sealer.seal(sent, 7, 0, plain, body));
    ASSERT_EQ(body.size(), protection_header_length + plain.size() + frame_mic_length(cipher));
    for (const Case& c : cases) {
      TemporalKey opener(cipher, key);
      ReplayCounters replay;
      Bytes out(64);
      size_t length = 0;
      const OpenResult result = opener.open(c.received_header, body, out, length, replay);
      EXPECT_EQ(result == OpenResult::decrypted, c.opens) << c.what << " cipher " << int(cipher);
      if (c.opens) EXPECT_EQ(Bytes(out.begin(), out.begin() + length), plain) << c.what;
      else EXPECT_EQ(result, OpenResult::mic_failure) << c.what;
    }
  }
}

TEST(FrameProtection, PacketNumbersAreCheckedPerPriorityAfterTheMic) {
  const Bytes key(16, 0x42);
  TemporalKey sender(FrameCipher::ccmp128, key), tk(FrameCipher::ccmp128, key);
  const Bytes plain(20, 0x33);
  auto sealed = [&](uint64_t pn, const Bytes& header) {
    Bytes body(64);
    body.resize(sender.seal(header, pn, 0, plain, body));
    return body;
  };
  struct Step {
    uint64_t pn;
    uint8_t tid;
    bool retry;
    bool corrupt;
    OpenResult expected;
  };
  const Step steps[] = {
      {10, 0, false, false, OpenResult::decrypted},
      {10, 0, true, false, OpenResult::retransmission},  // the same frame sent again
      {10, 0, false, false, OpenResult::replay},         // the same number without Retry
      {8, 0, true, false, OpenResult::decrypted},        // an A-MPDU's failed MPDU, sent after later ones
      {8, 0, true, false, OpenResult::retransmission},   // ... and again
      {8, 0, false, false, OpenResult::replay},          // ... and without Retry
      {9, 0, false, false, OpenResult::decrypted},       // not seen yet, inside the window
      {5, 3, false, false, OpenResult::decrypted},       // another priority counts apart
      {50, 0, false, true, OpenResult::mic_failure},     // a forged frame ...
      {11, 0, false, false, OpenResult::decrypted},      // ... did not move the counter
      {75, 0, false, false, OpenResult::decrypted},      // 64 above: 11 is the window's last number ...
      {11, 0, true, false, OpenResult::retransmission},  // ... still remembered
      {12, 0, false, false, OpenResult::decrypted},      // ... and 12 was never seen
      {10, 0, true, false, OpenResult::replay},          // older than the window
      {140, 0, false, false, OpenResult::decrypted},     // 65 above: the window starts anew
      {75, 0, true, false, OpenResult::replay},
      {139, 0, false, false, OpenResult::decrypted},
  };
  ReplayCounters replay;
  for (const Step& s : steps) {
    const Bytes header = qos_header(s.retry ? 0x08 : 0, s.tid);
    Bytes body = sealed(s.pn, header);
    if (s.corrupt) body.back() ^= 0xff;
    Bytes out(64);
    size_t length = 0;
    EXPECT_EQ(tk.open(header, body, out, length, replay), s.expected) << "pn " << s.pn << " tid " << int(s.tid);
  }
}

TEST(FrameProtection, ShortOrUnprotectedBodiesAreMalformedNotDecrypted) {
  const Bytes key(16, 0x42);
  TemporalKey tk(FrameCipher::ccmp128, key);
  ReplayCounters replay;
  Bytes out(64);
  size_t length = 0;
  const Bytes header = qos_header();
  const Bytes cases[] = {{}, Bytes(7, 0x20), Bytes(15, 0x20), {1, 0, 0, 0x00, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (const Bytes& body : cases) EXPECT_EQ(tk.open(header, body, out, length, replay), OpenResult::malformed);
  // A header cut before its QoS Control.
  const Bytes cut(header.begin(), header.begin() + 24);
  EXPECT_EQ(tk.open(cut, Bytes(30, 0x20), out, length, replay), OpenResult::malformed);
}

// TKIP's known answers come from scapy's TKIP code (scapy.modules.krack.crypto):
//   gen_TKIP_RC4_key(TSC, TA, TK) with TK = 00..0f, TA = 10:22:33:44:55:66;
//   michael(key, message) for the chained vectors of IEEE 802.11's Michael test;
//   build_TKIP_payload(build_MIC_ICV(data, tk32[24:32], sa, da), tsc, sa, tk32[:16])
//   for the whole body below.
TEST(Tkip, PerPacketKeysMatchTheKnownAnswers) {
  const Bytes tk = octet_range(0, 16);
  const std::array<uint8_t, 6> ta{0x10, 0x22, 0x33, 0x44, 0x55, 0x66};
  struct Case {
    uint64_t tsc;
    const char* rc4_key;
  };
  const Case cases[] = {{0, "00200033ea8d2f60ca6d1374234a660b"}, {0x0123456789ab, "8929abed62593d0d3acfc7795524db3e"}};
  for (const Case& c : cases) {
    const std::span<const uint8_t, 16> key(tk.data(), 16);
    const auto ttak = tkip_phase1(key, ta, static_cast<uint32_t>(c.tsc >> 16));
    const auto rc4_key = tkip_phase2(ttak, key, static_cast<uint16_t>(c.tsc));
    EXPECT_EQ(bytes_of(rc4_key), hex(c.rc4_key)) << c.tsc;
  }
}

TEST(Tkip, MichaelMatchesTheChainedVectors) {
  struct Case {
    const char *key, *message, *mic;
  };
  const Case cases[] = {
      {"0000000000000000", "", "82925c1ca1d130b8"},        {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
      {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},      {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
      {"90038fc6cf13c1db", "Mich", "d55e100510128986"},    {"d55e100510128986", "Michael", "0a942b124ecaa546"},
  };
  for (const Case& c : cases) {
    const Bytes key = hex(c.key);
    const std::string message = c.message;
    const Bytes octets(message.begin(), message.end());
    // The header and data parts join into one message, wherever it is cut.
    for (size_t cut = 0; cut <= octets.size(); ++cut) {
      const auto mic = michael(std::span<const uint8_t, 8>(key.data(), 8), std::span(octets).first(cut),
                               std::span(octets).subspan(cut));
      EXPECT_EQ(bytes_of(mic), hex(c.mic)) << c.message << " cut at " << cut;
    }
  }
}

// A data frame header (To DS, not QoS) from 02:00:00:00:0c:01 to
// 02:00:00:00:0d:01 through the AP 02:00:00:00:0a:01.
Bytes tkip_uplink_header(uint8_t flags = 0) {
  return Bytes{0x08, static_cast<uint8_t>(0x41 | flags), 0, 0, 0x02, 0, 0, 0, 0x0a, 0x01, 0x02, 0, 0, 0, 0x0c, 0x01,
               0x02, 0, 0, 0, 0x0d, 0x01, 0x10, 0x00};
}

TEST(Tkip, AFrameOpensOnlyWithItsIcvMichaelMicAndSender) {
  const Bytes tk = octet_range(0x80, 32);
  const Bytes body = hex("a020b12002010000ecb999b67d005b22bd3d7ae97126cdc6a0414c528c14380b68f6b2ebb876ef3d35b15474ba34fba4");
  Bytes plain = hex("aaaa030000000800");
  const Bytes data = octet_range(0, 20);
  plain.insert(plain.end(), data.begin(), data.end());
  ASSERT_EQ(tkip_sequence_counter(body), 0x0102a0b1u);
  struct Case {
    const char* what;
    Bytes header;
    size_t flip;  // an octet of the body flipped; 0: none
    OpenResult expected;
  };
  Bytes other_da = tkip_uplink_header();
  other_da[21] = 0x0e;
  Bytes other_ta = tkip_uplink_header();
  other_ta[15] = 0x0e;
  Bytes downlink_flags = tkip_uplink_header();
  downlink_flags[1] = 0x42;  // From DS: the AP's Michael key, other addresses
  const Case cases[] = {
      {"as sent", tkip_uplink_header(), 0, OpenResult::decrypted},
      {"Retry set", tkip_uplink_header(0x08), 0, OpenResult::decrypted},
      {"ciphertext changed (ICV)", tkip_uplink_header(), 12, OpenResult::mic_failure},
      {"another destination (Michael)", other_da, 0, OpenResult::mic_failure},
      {"another transmitter (key mixing)", other_ta, 0, OpenResult::mic_failure},
      {"the other direction's Michael key", downlink_flags, 0, OpenResult::mic_failure},
      {"a fragment", tkip_uplink_header(0x04), 0, OpenResult::malformed},
  };
  for (const Case& c : cases) {
    TemporalKey key(FrameCipher::tkip, tk);
    ReplayCounters replay;
    Bytes received = body;
    if (c.flip) received[c.flip] ^= 0x01;
    Bytes out(64);
    size_t length = 0;
    EXPECT_EQ(key.open(c.header, received, out, length, replay), c.expected) << c.what;
    if (c.expected == OpenResult::decrypted) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + length), plain) << c.what;
    }
  }
  // Sealing the same plaintext under the same counter gives the same body.
  TemporalKey sealer(FrameCipher::tkip, tk);
  Bytes sealed(64);
  sealed.resize(sealer.seal(tkip_uplink_header(), 0x0102a0b1, 0, plain, sealed));
  EXPECT_EQ(sealed, body);
}

TEST(Tkip, SequenceCountersAreCheckedPerPriorityAfterTheMic) {
  const Bytes tk = octet_range(0x80, 32);
  TemporalKey sender(FrameCipher::tkip, tk), receiver(FrameCipher::tkip, tk);
  const Bytes plain(24, 0x33);
  struct Step {
    uint64_t tsc;
    uint8_t tid;
    bool corrupt;
    OpenResult expected;
  };
  const Step steps[] = {
      // The same number again without Retry, and one older than the replay window.
      {0x10000, 0, false, OpenResult::decrypted}, {0x10000, 0, false, OpenResult::replay},
      {0x10000 - ReplayCounters::window - 1, 0, false, OpenResult::replay},
      {0x00005, 3, false, OpenResult::decrypted}, {0x20000, 0, true, OpenResult::mic_failure},
      {0x10001, 0, false, OpenResult::decrypted},
  };
  ReplayCounters replay;
  for (const Step& s : steps) {
    const Bytes header = qos_header(0, s.tid);
    Bytes body(64);
    body.resize(sender.seal(header, s.tsc, 0, plain, body));
    if (s.corrupt) body[20] ^= 0x40;
    Bytes out(64);
    size_t length = 0;
    EXPECT_EQ(receiver.open(header, body, out, length, replay), s.expected) << s.tsc;
  }
}

TEST(Tkip, GroupKeyDataUnwrapsWithTheIvAndKek) {
  // scapy: ARC4_encrypt(iv + kek, gtk, skip=256)
  const Bytes iv = octet_range(0x10, 16), kek = octet_range(0x40, 16), gtk = octet_range(0xc0, 32);
  const Bytes wrapped = hex("5fa24b8162119c5a71cacc4b5f4f285448240df6d1ea6f18e087be299372e45f");
  Bytes plain(32);
  ASSERT_TRUE(rc4_unwrap_key_data(std::span<const uint8_t, 16>(iv.data(), 16), kek, wrapped, plain));
  EXPECT_EQ(plain, gtk);
}

}  // namespace
