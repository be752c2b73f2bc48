#pragma once
// The EAPOL-Key body (`WPA_key`, EAPOL Packet Type 3): Descriptor Type, Key
// Information, Key Length, Replay Counter, Key Nonce, EAPOL-Key IV, Key RSC,
// Key ID, Key MIC, Key Data Length and Key Data. A zero-copy view over the
// body; numbers are big-endian.
//
// The Key Data is `wpa_key` only when the Secure bit is set. With Secure
// clear the octets after Key Data Length are read as an element chain (the
// RSN, Mobility Domain and Fast BSS Transition elements of message 2, the
// PMKID KDE of message 1); with Secure set the chain starts after `wpa_key`.
// In both cases the chain runs to the end of the body.
//
// AEAD key descriptors (FILS: descriptor version 0, Key MIC clear,
// Encrypted Key Data set) have no Key MIC field: Key Data Length follows the
// Key ID, and the Key Data, encrypted whatever the Secure bit says, ends with
// the 16-octet AES-SIV tag. Their key data is never read as elements.
//
// Truncated and invalid are kept apart through the body's extent: a body
// taken from a whole EAPOL PDU (from_eapol) is complete when its declared
// Body Length was captured, and then anything that runs past its end is an
// invalid length; otherwise the capture was cut short.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"
#include "dissector/ft_elements.h"

namespace tarnwick {

inline constexpr uint8_t eapol_packet_type_key = 3;
inline constexpr size_t eapol_header_length = 4;  // Version, Packet Type, Body Length

// Key Information bits.
inline constexpr uint16_t key_info_descriptor_version = 0x0007;
inline constexpr uint16_t key_info_key_type = 0x0008;  // set: pairwise
inline constexpr uint16_t key_info_key_index = 0x0030;
inline constexpr uint16_t key_info_install = 0x0040;
inline constexpr uint16_t key_info_key_ack = 0x0080;
inline constexpr uint16_t key_info_key_mic = 0x0100;
inline constexpr uint16_t key_info_secure = 0x0200;
inline constexpr uint16_t key_info_error = 0x0400;
inline constexpr uint16_t key_info_request = 0x0800;
inline constexpr uint16_t key_info_encrypted_key_data = 0x1000;
inline constexpr uint16_t key_info_smk_message = 0x2000;

struct KeyInformation {
  uint16_t value = 0;

  uint8_t descriptor_version() const { return value & key_info_descriptor_version; }
  bool pairwise() const { return value & key_info_key_type; }
  uint8_t key_index() const { return (value & key_info_key_index) >> 4; }
  bool install() const { return value & key_info_install; }
  bool key_ack() const { return value & key_info_key_ack; }
  bool key_mic() const { return value & key_info_key_mic; }
  bool secure() const { return value & key_info_secure; }
  bool error() const { return value & key_info_error; }
  bool request() const { return value & key_info_request; }
  bool encrypted_key_data() const { return value & key_info_encrypted_key_data; }
  bool smk_message() const { return value & key_info_smk_message; }
  // An AEAD descriptor's message: the key data is authenticated by its
  // encryption instead of a Key MIC field.
  bool aead() const { return descriptor_version() == 0 && !key_mic() && encrypted_key_data(); }
};

// What an AEAD descriptor's Key Data carries beyond its plain text.
inline constexpr uint16_t aead_key_data_overhead = 16;

class WPA_key {
 public:
  static constexpr size_t key_data_offset = 95;  // after Key Data Length (16-octet Key MIC)
  static constexpr size_t key_mic_offset = 77;
  static constexpr size_t key_mic_length = 16;

  // `body`: the EAPOL-Key body; `complete` says it holds the whole declared
  // EAPOL Body Length (so overruns are invalid rather than truncated).
  explicit WPA_key(std::span<const uint8_t> body, bool complete = false) : bytes_(body), complete_(complete) {}
  // The key body of an EAPOL PDU (Version, Packet Type, Body Length, body)
  // of Packet Type 3, cut to the declared Body Length; nullopt for other
  // packet types or a PDU cut before its Packet Type. A PDU cut inside its
  // Body Length gives an empty body.
  static std::optional<WPA_key> from_eapol(std::span<const uint8_t> eapol);

  std::optional<uint8_t> descriptor_type() const { return bytes_.opt_u8(0); }
  std::optional<uint16_t> key_info() const { return bytes_.opt_be16(1); }
  std::optional<KeyInformation> key_information() const;
  std::optional<uint16_t> len() const { return bytes_.opt_be16(3); }
  // Fixed raw fields; nullopt unless captured whole.
  std::optional<std::span<const uint8_t>> replay_counter() const { return bytes_.slice(5, 8); }
  std::optional<uint64_t> replay_counter_value() const;  // big-endian
  std::optional<std::span<const uint8_t>> nonce() const { return bytes_.slice(13, 32); }
  std::optional<std::span<const uint8_t>> key_iv() const { return bytes_.slice(45, 16); }
  std::optional<std::span<const uint8_t>> wpa_key_rsc() const { return bytes_.slice(61, 8); }
  std::optional<std::span<const uint8_t>> wpa_key_id() const { return bytes_.slice(69, 8); }
  // The Key MIC; empty for an AEAD descriptor, which has none.
  std::optional<std::span<const uint8_t>> wpa_key_mic() const { return bytes_.slice(key_mic_offset, mic_length()); }
  std::optional<uint16_t> wpa_key_length() const { return bytes_.opt_be16(key_mic_offset + mic_length()); }

  // Key Data when the Secure bit is set, as far as it lies in the body.
  std::optional<std::span<const uint8_t>> wpa_key() const;
  // Key Data by its declared length whatever the Secure bit says, as far as
  // it lies in the body.
  std::optional<std::span<const uint8_t>> key_data() const;

  // The octets read as an element chain (see above); empty when Key
  // Information or Key Data Length is missing.
  std::span<const uint8_t> element_octets() const;
  Elements elements() const { return Elements(element_octets()); }
  // The Fast BSS Transition element of that chain, with its sub-elements.
  std::optional<Dot11EltFastBSSTransition> fast_bss_transition() const {
    return find_fast_bss_transition(element_octets());
  }

  // The body ends before the fixed fields or the declared Key Data end:
  // truncated() when the body may have been cut by the capture,
  // invalid_length() when the body is complete (its declared EAPOL length
  // is too small, or Key Data Length overruns it).
  bool truncated() const { return !complete_ && runs_short(); }
  bool invalid_length() const { return complete_ && runs_short(); }

  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }

 private:
  bool runs_short() const;
  size_t mic_length() const;
  size_t data_offset() const { return key_mic_offset + mic_length() + 2; }

  ByteReader bytes_;
  bool complete_ = false;
};

}  // namespace tarnwick
