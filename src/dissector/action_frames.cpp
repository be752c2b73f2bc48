#include "dissector/action_frames.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tarnwick {
namespace {

constexpr uint8_t management_type = 0;
constexpr uint8_t action_subtype = 13;
constexpr uint8_t action_noack_subtype = 14;

bool one_of(std::optional<uint8_t> value, std::initializer_list<uint8_t> codes) {
  if (!value) return false;
  for (uint8_t c : codes)
    if (*value == c) return true;
  return false;
}

// Names of codes 0 .. N-1.
template <size_t N>
std::optional<std::string_view> name_in(const std::array<std::string_view, N>& names, uint8_t code) {
  return code < N ? std::optional<std::string_view>(names[code]) : std::nullopt;
}

constexpr std::array<std::string_view, 32> category_names{
    "Spectrum Management", "QoS", "Reserved", "Block Ack", "Public", "Radio Measurement",
    "Fast BSS Transition", "HT", "SA Query", "Protected Dual of Public", "WNM", "Unprotected WNM",
    "TDLS", "Mesh", "Multihop", "Self-protected", "DMG", "WMM (used by the Wi-alliance)",
    "Fast Session Transfer", "Robust AV Streaming", "Unprotected DMG", "VHT", "Unprotected S1G", "S1G",
    "Flow control", "Control Response MCS Negotiation", "FILS", "CDMG", "CMMG", "GLK", "HE",
    "Protected HE"};

constexpr std::array<std::string_view, 5> spectrum_names{
    "Spectrum Measurement Request", "Spectrum Measurement Reportt", "TPC Request", "TPC Report",
    "Channel Switch Announcement"};

constexpr std::array<std::string_view, 6> radio_measurement_names{
    "Radio Measurement Request", "Radio Measurement Report", "Link Measurement Request",
    "Link Measurement Report", "Neighbor Report Request", "Neighbor Report Response"};

constexpr std::array<std::string_view, 4> wmm_names{"ADDTS Request", "ADDTS Response", "DELDTS Request",
                                                    "Reserved"};

constexpr std::array<std::string_view, 3> block_ack_names{"ADDBA Request", "ADDBA Response", "DELBA"};
constexpr std::array<std::string_view, 7> block_ack_ndp_bat_names{
    "NDP ADDBA Request", "NDP ADDBA Response", "NDP DELBA", "", "BAT ADDBA Request", "BAT ADDBA Response",
    "BAT DELBA"};

constexpr std::array<std::string_view, 28> wnm_names{
    "Event Request", "Event Report", "Diagnostic Request", "Diagnostic Report",
    "Location Configuration Request", "Location Configuration Response", "BSS Transition Management Query",
    "BSS Transition Management Request", "BSS Transition Management Response", "FMS Request", "FMS Response",
    "Collocated Interference Request", "Collocated Interference Report", "TFS Request", "TFS Response",
    "TFS Notify", "WNM Sleep Mode Request", "WNM Sleep Mode Response", "TIM Broadcast Request",
    "TIM Broadcast Response", "QoS Traffic Capability Update", "Channel Usage Request",
    "Channel Usage Response", "DMS Request", "DMS Response", "Timing Measurement Request",
    "WNM Notification Request", "WNM Notification Response"};

constexpr std::array<std::string_view, 3> vht_noack_names{"VHT Compressed Beamforming/CQI",
                                                          "Group ID Management", "Operating Mode Notification"};
constexpr std::array<std::string_view, 3> he_noack_names{"HE Compressed Beamforming/CQI", "Quiet Time Period",
                                                         "OPS"};

}  // namespace

// ---- Spectrum Management ---------------------------------------------------------------------

std::optional<Dot11EltCSA> Dot11ActionSpectrumManagement::csa() const {
  if (action() != channel_switch_announcement || !bytes_.has(2, 1)) return std::nullopt;
  return Dot11EltCSA(bytes_.from(2));
}

// ---- Block Ack --------------------------------------------------------------------------------

bool Dot11ActionBlockAck::is_addba_request() const { return one_of(action(), {0, 128, 132}); }
bool Dot11ActionBlockAck::is_addba_response() const { return one_of(action(), {1, 129, 133}); }

std::optional<uint8_t> Dot11ActionBlockAck::dialog_token() const {
  return is_addba_request() || is_addba_response() ? bytes_.opt_u8(2) : std::nullopt;
}

size_t Dot11ActionBlockAck::layout_end() const {
  return is_addba_request() || is_addba_response() ? 9 : 2;
}

// ---- Radio Measurement ------------------------------------------------------------------------

std::optional<Elements> Dot11ActionRM::elements() const {
  if (action() != neighbor_report_response) return std::nullopt;
  return Elements(bytes_.from(3));
}

std::optional<uint16_t> Dot11ActionRM::number_of_repetitions() const {
  return action() == measurement_request ? bytes_.opt_le16(3) : std::nullopt;
}

std::optional<Elements> Dot11ActionRM::measurement_elements() const {
  if (action() == measurement_request) {
    if (!bytes_.has(3, 2)) return std::nullopt;
    return Elements(bytes_.from(5));
  }
  if (action() == measurement_report) return Elements(bytes_.from(3));
  return std::nullopt;
}

size_t Dot11ActionRM::layout_end() const { return action() == measurement_request ? 5 : 3; }

// ---- WNM --------------------------------------------------------------------------------------

std::optional<uint8_t> Dot11ActionWNM::dialog_token() const {
  const bool has_token = one_of(action(), {bss_transition_query, bss_transition_request,
                                           bss_transition_response, sleep_mode_request, sleep_mode_response});
  return has_token ? bytes_.opt_u8(2) : std::nullopt;
}

std::optional<uint16_t> Dot11ActionWNM::dissasociation_timer() const {
  return action() == bss_transition_request ? bytes_.opt_le16(4) : std::nullopt;
}

std::optional<uint8_t> Dot11ActionWNM::url_len() const {
  if (ess_dissasociation_inminent() != true) return std::nullopt;
  return bytes_.opt_u8(7);
}

std::optional<std::span<const uint8_t>> Dot11ActionWNM::url() const {
  const auto length = url_len();
  if (!length) return std::nullopt;
  const std::span<const uint8_t> rest = bytes_.from(8);
  return rest.first(std::min(rest.size(), size_t{*length}));
}

std::optional<MacAddress> Dot11ActionWNM::BSSID() const {
  return action() == bss_transition_response ? bytes_.opt_mac(5) : std::nullopt;
}

std::optional<uint16_t> Dot11ActionWNM::key_data_length() const {
  return action() == sleep_mode_response ? bytes_.opt_le16(3) : std::nullopt;
}

std::optional<std::span<const uint8_t>> Dot11ActionWNM::key_data() const {
  const auto length = key_data_length();
  if (!length) return std::nullopt;
  const std::span<const uint8_t> rest = bytes_.from(5);
  return rest.first(std::min(rest.size(), size_t{*length}));
}

std::optional<Elements> Dot11ActionWNM::sleep_mode_elements() const {
  if (action() == sleep_mode_request) return Elements(bytes_.from(3));
  const auto length = key_data_length();
  if (!length || ends_before(5 + size_t{*length})) return std::nullopt;
  return Elements(bytes_.from(5 + size_t{*length}));
}

std::optional<WnmSleepModeElement> Dot11ActionWNM::sleep_mode() const {
  const auto chain = sleep_mode_elements();
  if (!chain) return std::nullopt;
  if (const auto e = chain->find(WnmSleepModeElement::element_id)) return WnmSleepModeElement(*e);
  // A Sleep Mode element cut short by the end of the body.
  if (const auto tail = chain->truncated_tail(); tail && tail->id == WnmSleepModeElement::element_id)
    return WnmSleepModeElement(*tail);
  return std::nullopt;
}

size_t Dot11ActionWNM::layout_end() const {
  switch (action().value_or(0xff)) {
    case bss_transition_query:
      return 4;
    case bss_transition_request: {
      if (!request_mode()) return 4;
      if (ess_dissasociation_inminent() != true) return 7;
      const auto length = url_len();
      return length ? 8 + size_t{*length} : 8;
    }
    case bss_transition_response:
      return 11;
    case sleep_mode_request:
      return 3;
    case sleep_mode_response: {
      const auto length = key_data_length();
      return length ? 5 + size_t{*length} : 5;
    }
    default:
      return 2;
  }
}

// ---- WMM --------------------------------------------------------------------------------------

std::optional<uint32_t> Dot11ActionWMM::oui() const {
  if (!vendor() || !bytes_.has(6, 3)) return std::nullopt;
  return (uint32_t{bytes_.u8(6)} << 16) | (uint32_t{bytes_.u8(7)} << 8) | bytes_.u8(8);
}

bool Dot11ActionWMM::invalid_tag_length() const {
  const auto length = tag_length();
  if (!length) return false;
  if (has_tspec()) return *length < wmm_tspec_length;
  return *length < 4;
}

std::optional<uint32_t> Dot11ActionWMM::ts_info() const {
  if (!has_tspec() || !bytes_.has(12, 3)) return std::nullopt;
  return uint32_t{bytes_.le16(12)} | (uint32_t{bytes_.u8(14)} << 16);
}

std::optional<uint8_t> Dot11ActionWMM::ts_bits(unsigned shift, unsigned width) const {
  const auto info = ts_info();
  if (!info) return std::nullopt;
  return static_cast<uint8_t>((*info >> shift) & ((1u << width) - 1));
}

std::optional<uint16_t> Dot11ActionWMM::tsinfo_reserved1() const {
  const auto info = ts_info();
  if (!info) return std::nullopt;
  return static_cast<uint16_t>(*info >> 14);
}

size_t Dot11ActionWMM::layout_end() const {
  if (!vendor()) return 5;
  if (!has_tspec()) return 10;
  return 67;
}

// ---- VHT --------------------------------------------------------------------------------------

std::optional<uint64_t> Dot11ActionVHT::membership_status() const {
  const auto octets = membership_status_octets();
  if (!octets) return std::nullopt;
  return ByteReader(*octets).be64(0);
}

std::optional<bool> Dot11ActionVHT::is_member(uint8_t group_id) const {
  const auto octets = membership_status_octets();
  if (!octets || group_id >= 64) return std::nullopt;
  return (((*octets)[group_id / 8] >> (group_id % 8)) & 1) != 0;
}

std::optional<uint8_t> Dot11ActionVHT::user_position_of(uint8_t group_id) const {
  const auto octets = user_position();
  if (!octets || group_id >= 64) return std::nullopt;
  return static_cast<uint8_t>(((*octets)[group_id / 4] >> (2 * (group_id % 4))) & 0x03);
}

// ---- The frame --------------------------------------------------------------------------------

std::optional<Dot11Action> Dot11Action::of(const Dot11Frame& frame) {
  if (!frame.valid() || frame.type() != management_type || !frame.header_complete()) return std::nullopt;
  if (frame.subtype() == action_subtype) return Dot11Action(frame.body(), Kind::action);
  if (frame.subtype() == action_noack_subtype) return Dot11Action(frame.body(), Kind::no_ack);
  return std::nullopt;
}

bool Dot11Action::has_category_layout() const {
  if (is_no_ack()) return one_of(category(), {Dot11ActionNoAckVHT::category_code, Dot11ActionNoAckHE::category_code});
  return one_of(category(), {0, 1, 3, 4, 5, 6, 7, 8, 10, 16, 17, 21, 26});
}

std::optional<Dot11EltCSA> Dot11Action::csa() const {
  const auto spectrum = find<Dot11ActionSpectrumManagement>();
  return spectrum ? spectrum->csa() : std::nullopt;
}

// ---- Display names ----------------------------------------------------------------------------

std::optional<std::string_view> action_category_name(uint8_t category) {
  if (category == 126) return "Vendor-specific Protected";
  if (category == 127) return "Vendor-specific";
  return name_in(category_names, category);
}

std::optional<std::string_view> spectrum_management_action_name(uint8_t action) {
  return name_in(spectrum_names, action);
}

std::optional<std::string_view> radio_measurement_action_name(uint8_t action) {
  return name_in(radio_measurement_names, action);
}

std::optional<std::string_view> wmm_action_name(uint8_t action) { return name_in(wmm_names, action); }

std::optional<std::string_view> block_ack_action_name(uint8_t action) {
  if (action >= 128) {
    const auto name = name_in(block_ack_ndp_bat_names, static_cast<uint8_t>(action - 128));
    return name && !name->empty() ? name : std::nullopt;
  }
  return name_in(block_ack_names, action);
}

std::optional<std::string_view> wnm_action_name(uint8_t action) { return name_in(wnm_names, action); }

std::optional<std::string_view> vht_noack_action_name(uint8_t action) { return name_in(vht_noack_names, action); }

std::optional<std::string_view> he_noack_action_name(uint8_t action) { return name_in(he_noack_names, action); }

}  // namespace tarnwick
