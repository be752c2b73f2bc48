// The key hierarchy and frame protection: PMKs against the published
// PBKDF2 vectors of IEEE 802.11 (Annex J), the AAD masking of CCMP/GCMP (the
// bits a retransmission or a power-save change flips must not break the MIC;
// the addresses and TID must), replays per priority, and the key unwrap of
// RFC 3394 against its published vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/frame_protection.h"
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

TEST(WpaKeys, AkmProfilesPickDerivationAndMic) {
  struct Case {
    uint8_t akm, version;
    std::optional<PtkDerivation> derivation;
    std::optional<KeyMicAlgorithm> mic;
  };
  using D = PtkDerivation;
  using M = KeyMicAlgorithm;
  const Case cases[] = {
      {2, 1, D::prf_sha1, M::hmac_md5},       {2, 2, D::prf_sha1, M::hmac_sha1_128},
      {1, 2, D::prf_sha1, M::hmac_sha1_128},  {6, 3, D::kdf_sha256, M::aes_128_cmac},
      {8, 0, D::kdf_sha256, M::aes_128_cmac}, {18, 0, D::kdf_sha256, M::hmac_sha256_128},
      {4, 3, std::nullopt, std::nullopt},     {12, 0, std::nullopt, std::nullopt},
      {2, 3, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto profile = akm_profile(c.akm, c.version);
    ASSERT_EQ(profile.has_value(), c.derivation.has_value()) << int(c.akm) << "/" << int(c.version);
    if (!profile) continue;
    EXPECT_EQ(profile->derivation, *c.derivation) << int(c.akm);
    EXPECT_EQ(profile->mic, *c.mic) << int(c.akm);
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
  for (const PtkDerivation d : {PtkDerivation::prf_sha1, PtkDerivation::kdf_sha256}) {
    const Ptk p1 = derive_ptk(d, pmk.bytes(), a, 16), p2 = derive_ptk(d, pmk.bytes(), swapped, 16);
    EXPECT_EQ(p1.kck, p2.kck);
    EXPECT_EQ(p1.tk, p2.tk);
    HandshakeNonces other = a;
    other.snonce[31] ^= 1;
    EXPECT_NE(derive_ptk(d, pmk.bytes(), other, 16).kck, p1.kck);
  }
  // The two derivations differ.
  EXPECT_NE(derive_ptk(PtkDerivation::prf_sha1, pmk.bytes(), a, 16).kck,
            derive_ptk(PtkDerivation::kdf_sha256, pmk.bytes(), a, 16).kck);
}

TEST(WpaKeys, KeyMicChecksTheWholePduWithTheMicFieldZeroed) {
  const Bytes kck = hex("00112233445566778899aabbccddeeff");
  Bytes pdu(99, 0x5a);
  std::fill(pdu.begin() + 81, pdu.begin() + 97, 0);
  for (const KeyMicAlgorithm m : {KeyMicAlgorithm::hmac_md5, KeyMicAlgorithm::hmac_sha1_128,
                                  KeyMicAlgorithm::aes_128_cmac, KeyMicAlgorithm::hmac_sha256_128}) {
    Bytes signed_pdu = pdu;
    const auto mic = key_mic(m, kck, pdu);
    std::copy(mic.begin(), mic.end(), signed_pdu.begin() + 81);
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

}  // namespace
