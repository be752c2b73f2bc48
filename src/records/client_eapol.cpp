// Client record: 802.1X carried in data frames. EAPOL-Start and Logoff, the
// EAP exchange, and the EAPOL-Key messages of the 4-way and group-key
// handshakes told apart by their Key Information bits. The connection state
// machine turns the order of the messages into the handshake errors.
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "dissector/dot11.h"
#include "dissector/eapol_key.h"
#include "dissector/eapol_pdu.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

constexpr std::string_view message_m1 = "M1";
constexpr std::string_view message_m2 = "M2";
constexpr std::string_view message_m3 = "M3";
constexpr std::string_view message_m4 = "M4";
constexpr std::string_view message_m5 = "M5 (GTK)";
constexpr std::string_view message_m6 = "M6 (GTK)";
constexpr std::string_view message_unknown = "Not identified";

// The WPA key descriptor: its message 3 need not set Secure. Known by its
// Descriptor Type, or by the HMAC-MD5/RC4 descriptor version it mostly uses.
constexpr uint8_t descriptor_type_wpa = 254;
constexpr uint16_t descriptor_version_wpa = 1;

// Type-Data as text when every octet is ASCII.
std::optional<std::string> ascii_text(std::span<const uint8_t> data) {
  for (uint8_t c : data)
    if (c >= 0x80) return std::nullopt;
  return std::string(data.begin(), data.end());
}

// The names of WSC Message Type values.
std::string_view wsc_message_name(uint8_t type) {
  static constexpr std::string_view names[] = {"M1", "M2", "M2D", "M3", "M4", "M5", "M6", "M7", "M8", "WSC_ACK",
                                               "WSC_NACK", "WSC_Done"};
  if (type >= 0x04 && type <= 0x0F) return names[type - 0x04];
  if (type == 0x01) return "Beacon";
  if (type == 0x02) return "Probe Request";
  if (type == 0x03) return "Probe Response";
  return "message";
}

// What an EAPOL-Key row shows besides the message: the replay counter and
// the Key Information field with its set flags, as an engineer compares them
// with the frames ("replay counter 2; Key Information 0x010a: version 2,
// Pairwise, Key MIC"). Empty when the fields were not captured.
std::string key_details(const WPA_key& key) {
  const std::optional<KeyInformation> info = key.key_information();
  const std::optional<uint64_t> replay = key.replay_counter_value();
  if (!info || !replay) return {};
  std::string text = fmt::format("replay counter {}; Key Information 0x{:04x}: version {}, {}", *replay, info->value,
                                 info->descriptor_version(), info->pairwise() ? "Pairwise" : "Group");
  static constexpr std::pair<uint16_t, std::string_view> flags[] = {
      {key_info_install, "Install"}, {key_info_key_ack, "Key ACK"},   {key_info_key_mic, "Key MIC"},
      {key_info_secure, "Secure"},   {key_info_error, "Error"},       {key_info_request, "Request"},
      {key_info_encrypted_key_data, "Encrypted Key Data"},            {key_info_smk_message, "SMK"}};
  for (const auto& [bit, name] : flags)
    if (info->value & bit) fmt::format_to(std::back_inserter(text), ", {}", name);
  return text;
}

// "EAPoL M1" with its key details in brackets when they were captured.
std::string key_event_text(std::string_view message, const WPA_key& key) {
  const std::string details = key_details(key);
  return details.empty() ? fmt::format("EAPoL {}", message) : fmt::format("EAPoL {} ({})", message, details);
}

}  // namespace

bool Client::wps_registration_complete() const {
  return wps_message_ && *wps_message_ >= WscMessage::m8 && *wps_message_ != WscMessage::wsc_nack;
}

// Message 2 carries the supplicant's RSN element (or, under an AEAD
// descriptor, its encrypted key data beyond the AES-SIV tag); message 4 no key
// data. Neither Secure (set in a message 2 of a rekey by some clients) nor
// the nonce (non-zero in the message 4 of some clients) tells them apart.
std::string_view Client::_get_eapol_message(uint16_t eapol_type, uint16_t wpa_key_length, uint8_t descriptor_type) {
  const KeyInformation info{eapol_type};
  if (!info.pairwise()) return info.key_ack() ? message_m5 : message_m6;
  const bool wpa = descriptor_type == descriptor_type_wpa || (eapol_type & 0x3) == descriptor_version_wpa;
  if (info.key_ack()) {
    if (!info.key_mic() && !info.secure()) return message_m1;
    if (wpa) return info.key_mic() ? message_m3 : message_unknown;
    return (info.key_mic() || info.aead()) && info.secure() ? message_m3 : message_unknown;
  }
  if (info.aead()) return wpa_key_length > aead_key_data_overhead ? message_m2 : message_m4;
  if (!info.key_mic()) return message_unknown;
  return wpa_key_length > 0 ? message_m2 : message_m4;
}

void Client::_proccess_eapol(const Dot11Frame& frame, bool from_client) {
  try {
    const std::optional<EapolPdu> pdu = EapolPdu::of(frame);
    if (pdu) eapol_pdu(pdu->bytes(), from_client);
  } catch (...) {
    parent->add_exception("Client::_proccess_eapol");
  }
}

void Client::eapol_pdu(std::span<const uint8_t> bytes, bool from_client) {
  const EapolPdu pdu(bytes);
  const std::optional<uint8_t> packet_type = pdu.packet_type();
  if (!packet_type) return;
  switch (*packet_type) {
    case dot1x_type_key:
      eapol_key(pdu.bytes(), from_client);
      break;
    case dot1x_type_start:
      add_event(Client_Events_ID::eap_start, "EAP START");
      break;
    case dot1x_type_logoff:
      add_event(Client_Events_ID::eap_logoff, "EAP Logoff");
      break;
    case dot1x_type_eap:
      eap_packet(pdu.body(), from_client);
      break;
    default:
      break;
  }
}

namespace {

// Whether clear key data holds a PMKID KDE (type 0xdd, OUI 00-0F-AC, data
// type 4, then the 16-octet PMKID).
bool has_pmkid_kde(std::optional<std::span<const uint8_t>> key_data) {
  if (!key_data) return false;
  std::span<const uint8_t> rest = *key_data;
  while (rest.size() >= 2) {
    const size_t length = rest[1];
    if (rest.size() < 2 + length) return false;
    if (rest[0] == 0xdd && length >= 20 && rest[2] == 0x00 && rest[3] == 0x0f && rest[4] == 0xac && rest[5] == 4)
      return true;
    rest = rest.subspan(2 + length);
  }
  return false;
}

}  // namespace

namespace {
// 1 to 4 for the pairwise handshake's messages, 0 for any other.
int key_message_number(std::string_view message) {
  return message == message_m1   ? 1
         : message == message_m2 ? 2
         : message == message_m3 ? 3
         : message == message_m4 ? 4
                                 : 0;
}
}  // namespace

void Client::eapol_key(std::span<const uint8_t> pdu, bool from_client) {
  const std::optional<WPA_key> key = WPA_key::from_eapol(pdu);
  const std::optional<uint16_t> key_info = key ? key->key_info() : std::nullopt;
  const std::optional<uint16_t> key_data_length = key ? key->wpa_key_length() : std::nullopt;
  if (!key_info || !key_data_length) {
    add_event(Client_Events_ID::error, "Unrecognized EAPoL message");
    return;
  }
  const std::string_view message = _get_eapol_message(*key_info, *key_data_length, key->descriptor_type().value_or(0));
  roam_key_message(*this, key_message_number(message));
  const EventMark mark{.kind = EventMark::Kind::key_message,
                       .side = from_client ? EventMark::Side::client : EventMark::Side::ap,
                       .message = static_cast<uint8_t>(key_message_number(message))};
  if (!parent->keyring.empty())
    note_key_message(*key, pdu, message == message_m5 ? 5 : key_message_number(message), from_client);
  if (from_client) {
    add_event(Client_Events_ID::eap_key_from, key_event_text(message, *key)).set_mark(mark);
    if (message == message_m2) {
      send_state_machine(client_state_eapol_m2);
      // Zero-length sub-elements of a Fast BSS Transition element: bad
      // padding after the key data or a defect in the client.
      if (const auto ft = key->fast_bss_transition())
        for (const FTSubElement& sub : ft->options())
          if (sub.len() == 0) add_event(Client_Events_ID::invalid_key_data);
    } else if (message == message_m4) {
      send_state_machine(client_state_eapol_4way_completed);
    }
    return;
  }
  if (message == message_m1 && parent->frame.bssid && has_pmkid_kde(key->key_data()))
    ++pmkids_of(*parent->frame.bssid).m1;
  if (message == message_m1)
    send_state_machine(client_state_eapol_m1);
  else if (message == message_m3)
    send_state_machine(client_state_eapol_m3);
  add_event(Client_Events_ID::eap_key_to, key_event_text(message, *key)).set_mark(mark);
}

void Client::eap_packet(std::span<const uint8_t> packet, bool from_client) {
  const EapPacket eap(packet);
  const std::optional<uint8_t> code = eap.code();
  if (!code) throw MissingField("EAP");
  roam_eap(*this, *code == eap_code_failure);
  const std::optional<uint8_t> type = eap.type();

  if (!type || *type == 0) {
    if (*code == eap_code_failure && wps_registration_complete()) {
      // WPS ends every registration with an EAP Failure: the enrollee got its
      // credentials and connects again with them.
      add_event(Client_Events_ID::info, "WPS registration complete").set_mark({.kind = EventMark::Kind::wps_complete});
      wps_message_.reset();
    } else if (*code == eap_code_failure) {
      add_event(Client_Events_ID::eap_failure, wps_message_ ? "EAP failure (WPS registration not completed)"
                                                            : "EAP failure");
      wps_message_.reset();
      send_state_machine(client_state_dot1x_failed);
    } else if (*code == eap_code_sucess) {
      if (from_client) {
        add_event(Client_Events_ID::error, "Unexpected EAP success type from client");
      } else {
        add_event(Client_Events_ID::eap_sucess, "Dot1x Auth success");
        send_state_machine(client_state_dot1x_done);
      }
    }
    return;
  }

  if (*type == eap_type_identity) {
    if (from_client && *code == eap_code_request) {
      add_event(Client_Events_ID::error, "Unexpected EAP ID type from client");
    } else if (from_client && *code == eap_code_response) {
      const auto identity = ascii_text(eap.type_data());
      add_event(Client_Events_ID::eap_id_resp, identity && !identity->empty()
                                                   ? "Identy response. Provided ID: " + *identity
                                                   : std::string("Identy response"));
      send_state_machine(client_state_dot1x);
    } else if (!from_client && *code == eap_code_request) {
      const auto prompt = ascii_text(eap.type_data());
      add_event(Client_Events_ID::eap_id_req, prompt && !prompt->empty() ? "Identy request. Provided ID:" + *prompt
                                                                         : std::string("Identy request"));
      send_state_machine(client_state_eap_id_pending);
    } else if (!from_client && *code == eap_code_response) {
      add_event(Client_Events_ID::error, "Unexpected EAP ID type from AP");
    }
    return;
  }

  if (*type == eap_type_nak) {
    add_event(from_client ? Client_Events_ID::eap_nak_from : Client_Events_ID::eap_nak_to, "EAP NAK");
    return;
  }

  if (*type == WscMessage::eap_type_expanded) {
    if (const auto wsc = WscMessage::of(eap.type_data())) {
      if (wsc->message_type) wps_message_ = *wsc->message_type;
      const std::string text = wsc->message_type ? fmt::format("WPS {}", wsc_message_name(*wsc->message_type))
                                                 : std::string("WPS");
      add_event(*code == eap_code_request ? Client_Events_ID::eap_req : Client_Events_ID::eap_resp, text);
      return;
    }
  }

  if (*type > eap_type_nak) {
    const std::string_view method = get_eap_name(*type);
    if (*code == eap_code_request)
      add_event(Client_Events_ID::eap_req, std::string(method));
    else if (*code == eap_code_response)
      add_event(Client_Events_ID::eap_resp, std::string(method));
  }
  // Notification (2): nothing to record.
}

}  // namespace tarnwick
