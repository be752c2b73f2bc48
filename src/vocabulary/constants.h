#pragma once
// The 802.11 and 802.1X/EAP vocabulary shared by the engine, the records and
// the report: frame types, element ids, code tables with the texts the user
// sees, thresholds, and the small decoders that turn frame fields into texts.
// Everything here is constant data and pure functions. Numeric constants have
// the width of the field they are compared with.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view _version = "0.18";

// ---- Code tables ----------------------------------------------------------------

struct CodeText {
  int code;
  std::string_view text;
};

// A constant table of codes and texts, sorted by code (checked where each
// table is defined), searched by bisection.
class CodeTable {
 public:
  constexpr explicit CodeTable(std::span<const CodeText> entries) : entries_(entries) {}

  constexpr std::optional<std::string_view> find(int code) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), code,
                               [](const CodeText& e, int c) { return e.code < c; });
    if (it == entries_.end() || it->code != code) return std::nullopt;
    return it->text;
  }
  constexpr std::string_view get(int code, std::string_view fallback) const {
    return find(code).value_or(fallback);
  }
  constexpr bool contains(int code) const { return find(code).has_value(); }

  constexpr size_t size() const { return entries_.size(); }
  constexpr auto begin() const { return entries_.begin(); }
  constexpr auto end() const { return entries_.end(); }

 private:
  std::span<const CodeText> entries_;
};

// A constant set of octet values (action categories), one bit per value.
class OctetSet {
 public:
  constexpr OctetSet(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bits_[v / 64] |= uint64_t{1} << (v % 64);
  }
  constexpr bool contains(int value) const {
    if (value < 0 || value > 255) return false;
    return (bits_[value / 64] >> (value % 64)) & 1;
  }

 private:
  std::array<uint64_t, 4> bits_{};
};

// ---- Capture types -----------------------------------------------------------------

inline constexpr int file_type_unknown = 0;
inline constexpr int file_type_radiotap = 1;
inline constexpr int file_type_nativedot11 = 2;
inline constexpr int file_type_snifferap = 3;
inline constexpr int file_type_omnipeek = 4;
inline constexpr int file_type_pellarin = 5;
inline constexpr int file_type_capwap_peekremote = 6;
// Beyond the first seven: radio headers and a tunnel that other tools write.
inline constexpr int file_type_ppi = 7;
inline constexpr int file_type_avs = 8;
inline constexpr int file_type_capwap_dot11 = 9;  // CAPWAP data carrying bare 802.11 frames
extern const CodeTable file_type_names;

// ---- Frame types and subtypes ---------------------------------------------------------

inline constexpr uint8_t type_management = 0;
inline constexpr uint8_t type_control = 1;
inline constexpr uint8_t type_data = 2;

// Management
inline constexpr uint8_t subtype_assoc_req = 0;
inline constexpr uint8_t subtype_assoc_resp = 1;
inline constexpr uint8_t subtype_reassoc_req = 2;
inline constexpr uint8_t subtype_reassoc_resp = 3;
inline constexpr uint8_t subtype_probe_request = 4;
inline constexpr uint8_t subtype_probe_response = 5;
inline constexpr uint8_t subtype_beacon = 8;
inline constexpr uint8_t subtype_dissasociate = 10;
inline constexpr uint8_t subtype_auth = 11;
inline constexpr uint8_t subtype_deauth = 12;
inline constexpr uint8_t subtype_action = 13;
inline constexpr uint8_t subtype_action_noack = 14;
// Data
inline constexpr uint8_t subtype_data = 0;
inline constexpr uint8_t subtype_data_null = 4;
inline constexpr uint8_t subtype_qos_data = 8;
inline constexpr uint8_t subtype_qos_data_null = 12;
// Control
inline constexpr uint8_t subtype_NDP_announcement = 5;
inline constexpr uint8_t subtype_power_poll = 10;
inline constexpr uint8_t subtype_rts = 11;
inline constexpr uint8_t subtype_cts = 12;

// ---- Element ids, SNAP ------------------------------------------------------------------

inline constexpr uint8_t dot11ie_ssid = 0;
inline constexpr uint8_t dot11ie_rates = 1;
inline constexpr uint8_t dot11ie_dss = 3;
inline constexpr uint8_t dot11ie_tim = 5;
inline constexpr uint8_t dot11ie_qbss = 11;  // BSS Load
inline constexpr uint8_t dot11ie_rsn = 48;
inline constexpr uint8_t dot11ie_ext_rates = 50;
inline constexpr uint8_t dot11ie_orvane_ap = 133;  // the AP-name element of Orvane APs
inline constexpr uint8_t dot11ie_vendor_specific = 221;

// SNAP protocol id of the Orvane neighbor discovery payload in data frames.
inline constexpr uint16_t snap_orvane = 0xCCCD;

// ---- 802.1X and EAP ----------------------------------------------------------------------

inline constexpr uint8_t dot1x_type_eap = 0;
inline constexpr uint8_t dot1x_type_start = 1;
inline constexpr uint8_t dot1x_type_logoff = 2;
inline constexpr uint8_t dot1x_type_key = 3;

inline constexpr uint8_t eap_code_request = 1;
inline constexpr uint8_t eap_code_response = 2;
inline constexpr uint8_t eap_code_sucess = 3;
inline constexpr uint8_t eap_code_failure = 4;

inline constexpr uint8_t eap_type_identity = 1;
inline constexpr uint8_t eap_type_nak = 3;
extern const CodeTable eap_type_names;

// ---- Authentication algorithms and status codes --------------------------------------------

inline constexpr uint16_t dot11_auth_open = 0;
inline constexpr uint16_t dot11_auth_shared_key = 1;
inline constexpr uint16_t dot11_auth_ft = 2;
inline constexpr uint16_t dot11_auth_sae = 3;
inline constexpr uint16_t dot11_auth_fils = 4;
inline constexpr uint16_t dot11_auth_fils_pfs = 5;
inline constexpr uint16_t dot11_auth_fils_public = 6;
inline constexpr uint16_t dot11_auth_network_eap = 3128;
inline constexpr uint16_t dot11_auth_fils_vendor_specific = 65535;

inline constexpr uint16_t status_success = 0;
inline constexpr uint16_t status_SAE_HASH_TO_ELEMENT = 126;
extern const CodeTable dot11_status_codes_names;

// Reason codes. A deauthentication or disassociation with an encrypted body has
// no readable code; it is looked up by the text key `dot11_reason_protected`.
inline constexpr std::string_view dot11_reason_protected = "Protected";
extern const CodeTable dot11_reason_codes_names;  // the numeric codes only

// ---- Cipher and AKM suites (by suite type octet; the OUI is not looked at) -------------------

inline constexpr uint8_t dot11_ciphers_tkip = 2;
inline constexpr uint8_t dot11_ciphers_aes_ccmp = 4;
inline constexpr uint8_t dott11_ciphers_bip = 6;
inline constexpr uint8_t dott11_ciphers_bip_256 = 12;
extern const CodeTable dot11_cipher_names;
extern const CodeTable dot11_akm_names;
inline constexpr uint8_t dot11_akm_8021x = 1;
inline constexpr uint8_t dot11_akm_psk = 2;
inline constexpr uint8_t dot11_akm_ft_8021x = 3;
inline constexpr uint8_t dot11_akm_ft_psk = 4;
inline constexpr uint8_t dot11_akm_8021x_sha256 = 5;
inline constexpr uint8_t dot11_akm_psk_sha256 = 6;
inline constexpr uint8_t dot11_akm_sae = 8;
inline constexpr uint8_t dot11_akm_ft_sae = 9;
inline constexpr uint8_t dot11_akm_owe = 18;

// ---- Action frames --------------------------------------------------------------------------

extern const CodeTable dot11_action;  // category names

// Categories that must be protected once management frame protection is in use.
inline constexpr OctetSet dot11_protected_action_types{
    0, 1, 3, 5, 6, 9, 13, 14, 16, 18, 19, 23, 24, 25, 26, 27, 28, 29, 126};

inline constexpr uint8_t dot11_action_spectrum = 0;
inline constexpr uint8_t dot11_spectrum_channel_switch_announcement = 4;
inline constexpr uint8_t dot11_action_radio_measurement = 5;
inline constexpr uint8_t dot11_rm_neigh_request = 4;
inline constexpr uint8_t dot11_rm_neigh_response = 5;
inline constexpr uint8_t dot11_action_wnm = 10;
inline constexpr uint8_t dot11_wnm_transition_request = 7;
inline constexpr uint8_t dot11_wnm_transition_response = 8;
inline constexpr uint8_t dot11_action_wmm = 17;  // Wi-Fi Alliance WMM admission control
inline constexpr uint8_t dot11_wmm_addts_request = 0;
inline constexpr uint8_t dot11_wmm_addts_response = 1;
inline constexpr uint8_t dot11_wmm_delts_response = 2;
inline constexpr uint8_t dot11_action_noack_vht = 21;
inline constexpr uint8_t dot11_action_noack_he = 30;

extern const CodeTable dot11_wnm_transition_status_code;
extern const CodeTable dot11_wmm_status_code;
extern const CodeTable dot11_wmm_direction;
extern const CodeTable dot11_action_vht;
extern const CodeTable dot11_action_he;

// ---- Thresholds -------------------------------------------------------------------------------

inline constexpr int min_beacons = 10;          // default beacon_count
inline constexpr int min_client_frames = 3;     // default frame_count
inline constexpr int frame_taste = 10;          // frames read to recognise the capture type
inline constexpr int beacon_tolerance = 5;      // missed beacon intervals before a beacon loss
inline constexpr int data_retry_tolerance = 10; // retries of one frame above this are "high"
inline constexpr int high_cu = 80;              // BSS Load channel utilisation, percent
inline constexpr double max_auth_response_delay = 0.12;  // seconds
inline constexpr int rts_flow = 15;             // RTS frames to/from a client before a flood

// ---- Decoders -----------------------------------------------------------------------------------

// One suite type per entry of a cipher or AKM suite list; nullopt for an entry
// whose selector was cut short before its type octet.
using SuiteTypes = std::span<const std::optional<uint8_t>>;

std::string_view get_eap_name(int eap_type);

// Suite names each followed by a blank, in list order. The first unnamed type
// appends "Unknown cipher" / "Unknown auth key management" and ends the walk;
// an entry without a type appends "Error parsing pairwise key" / "Error
// parsing akm" and ends it.
std::string get_pairwise(SuiteTypes cipher_list);
std::string get_akm(SuiteTypes cipher_list);

// A set of suite types (0 to 31; larger types are not kept), for asking what
// a BSS offers without matching texts.
struct SuiteSet {
  uint32_t bits = 0;

  bool empty() const { return bits == 0; }
  bool has(unsigned type) const { return type < 32 && (bits >> type) & 1u; }
  void add(unsigned type) {
    if (type < 32) bits |= 1u << type;
  }
  friend bool operator==(SuiteSet, SuiteSet) = default;
};

// The AKM types that get_akm names, in the same walk: it ends at the first
// entry without a type or with a type it has no name for.
SuiteSet akm_suite_set(SuiteTypes akm_list);
// The pairwise cipher types of a suite list, with the same rule.
SuiteSet cipher_suite_set(SuiteTypes cipher_list);

// AKMs whose name says PSK (PSK, FT PSK, PSK SHA256) or 802.1X (802.1x,
// FT 802.1x, 802.1x SHA256).
bool akm_is_psk(SuiteSet akms);
bool akm_is_dot1x(SuiteSet akms);

// The group cipher's name, from a bare suite type or from a suite entry
// (nullopt: the entry had no type).
std::string_view get_groupkey(int suite_type);
std::string_view get_groupkey(std::optional<uint8_t> suite_type);

std::string_view get_status_code(int status);
std::string_view get_reason_code(int reason);
std::string_view get_reason_code(std::string_view key);  // dot11_reason_protected
std::string_view get_auth_algorithn(int algo);
std::string_view get_curve_parameter(int curve);  // begins with a blank

// MHz for a channel number, 0 when the channel has no entry.
int get_frequency_from_channel(int channel);
// Channel number for a frequency in MHz (2.4, 4.9, 5 and 6 GHz), 0 when unknown.
int get_channel_from_frequency(int frequency);

}  // namespace tarnwick
