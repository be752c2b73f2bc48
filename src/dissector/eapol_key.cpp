#include "dissector/eapol_key.h"

#include <algorithm>

namespace tarnwick {

std::optional<WPA_key> WPA_key::from_eapol(std::span<const uint8_t> eapol) {
  const ByteReader pdu(eapol);
  if (pdu.opt_u8(1) != eapol_packet_type_key) return std::nullopt;
  const auto declared = pdu.opt_be16(2);
  if (!declared) return WPA_key({}, false);
  const std::span<const uint8_t> body = pdu.from(eapol_header_length);
  if (*declared <= body.size()) return WPA_key(body.first(*declared), true);
  return WPA_key(body, false);
}

std::optional<KeyInformation> WPA_key::key_information() const {
  const auto value = key_info();
  return value ? std::optional<KeyInformation>(KeyInformation{*value}) : std::nullopt;
}

std::optional<uint64_t> WPA_key::replay_counter_value() const {
  return bytes_.has(5, 8) ? std::optional<uint64_t>(bytes_.be64(5)) : std::nullopt;
}

size_t WPA_key::mic_length() const {
  const auto info = key_information();
  return info && info->aead() ? 0 : key_mic_length;
}

std::optional<std::span<const uint8_t>> WPA_key::key_data() const {
  const auto length = wpa_key_length();
  if (!length) return std::nullopt;
  const std::span<const uint8_t> rest = bytes_.from(data_offset());
  return rest.first(std::min(rest.size(), size_t{*length}));
}

std::optional<std::span<const uint8_t>> WPA_key::wpa_key() const {
  const auto info = key_information();
  if (!info || !info->secure()) return std::nullopt;
  return key_data();
}

std::span<const uint8_t> WPA_key::element_octets() const {
  const auto info = key_information();
  const auto length = wpa_key_length();
  if (!info || !length) return {};
  if (!info->secure() && !info->aead()) return bytes_.from(key_data_offset);
  return bytes_.from(data_offset() + size_t{*length});
}

bool WPA_key::runs_short() const {
  const auto length = wpa_key_length();
  if (!length) return true;
  return !bytes_.has(data_offset(), *length);
}

}  // namespace tarnwick
