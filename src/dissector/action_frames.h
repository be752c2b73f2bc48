#pragma once
// Bodies of Action (management subtype 13) and Action No Ack (subtype 14)
// frames: the Category octet and, per category, the action code and the
// fields the records read. Every view is a cheap copy over the frame body
// starting at the Category octet; fields are read on demand through the
// checked ByteReader and are std::nullopt when the body ends first or when
// the action code says the field is not there.
//
// Each category layout has
//   category_code / no_ack   which frames it applies to,
//   layout_end()             offset after its last field under the decoded
//                            action and flags (a length field counts with
//                            its declared value),
//   truncated()              the body ends before layout_end(): the capture
//                            was cut short or a declared length overruns,
//   rest()                   the undecoded octets after the layout.
//
// Dot11Action::find<Layout>() picks a layout by its type:
//
//   if (auto action = Dot11Action::of(frame))
//     if (auto wnm = action->find<Dot11ActionWNM>())
//       if (wnm->action() == 7 && wnm->dissasociation_inminent()) ...
//
// find() gives nullopt when the category differs, and for the WNM, Radio
// Measurement, WMM, ... layouts on an Action No Ack frame (only the HE and
// VHT no-ack layouts live there).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dissector/action_elements.h"
#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "dissector/elements.h"

namespace tarnwick {

// Octets of an action body from the Category octet on.
class ActionBody {
 public:
  ActionBody() = default;
  explicit ActionBody(std::span<const uint8_t> body) : bytes_(body) {}

  std::optional<uint8_t> category() const { return bytes_.opt_u8(0); }
  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }

 protected:
  bool ends_before(size_t end) const { return end > bytes_.size(); }
  std::span<const uint8_t> after(size_t end) const {
    return ends_before(end) ? std::span<const uint8_t>{} : bytes_.from(end);
  }

  ByteReader bytes_;
};

// ---- Categories whose layout is the action code alone -----------------------------------------

template <uint8_t Category, bool NoAck>
class ActionCodeLayout : public ActionBody {
 public:
  static constexpr uint8_t category_code = Category;
  static constexpr bool no_ack = NoAck;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  size_t layout_end() const { return 2; }
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }
};

using Dot11QoS = ActionCodeLayout<1, false>;
using Dot11ActionFT = ActionCodeLayout<6, false>;
using Dot11ActionHT = ActionCodeLayout<7, false>;
using Dot11SAQuery = ActionCodeLayout<8, false>;
using Dot11ActionDMG = ActionCodeLayout<16, false>;
using Dot11ActionFILS = ActionCodeLayout<26, false>;
using Dot11ActionNoAckVHT = ActionCodeLayout<21, true>;
using Dot11ActionNoAckHE = ActionCodeLayout<30, true>;

// Public (4): nothing is decoded after the category.
class Dot11ActionPublic : public ActionBody {
 public:
  static constexpr uint8_t category_code = 4;
  static constexpr bool no_ack = false;
  using ActionBody::ActionBody;

  size_t layout_end() const { return 1; }
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }
};

// ---- Spectrum Management (0) -------------------------------------------------------------------

class Dot11ActionSpectrumManagement : public ActionBody {
 public:
  static constexpr uint8_t category_code = 0;
  static constexpr bool no_ack = false;
  static constexpr uint8_t channel_switch_announcement = 4;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  // Channel Switch Announcement (action 4): the element that follows the
  // action code, read with the CSA layout whatever its ID octet says.
  // nullopt for other actions or when not one octet follows.
  std::optional<Dot11EltCSA> csa() const;

  size_t layout_end() const { return 2; }
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }
};

// ---- Block Ack (3) -------------------------------------------------------------------------------

// ADDBA requests (0, 128, 132) carry Dialog Token, Block Ack Parameter Set,
// Timeout and Starting Sequence Control; ADDBA responses (1, 129, 133) Dialog
// Token, Status, Parameter Set and Timeout. All are read big-endian. DELBA
// (2, 130, 134) decodes the action code alone.
class Dot11ActionBlockAck : public ActionBody {
 public:
  static constexpr uint8_t category_code = 3;
  static constexpr bool no_ack = false;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  bool is_addba_request() const;
  bool is_addba_response() const;

  std::optional<uint8_t> dialog_token() const;
  std::optional<uint16_t> req_parameter() const { return request_field(3); }
  std::optional<uint16_t> req_timeout() const { return request_field(5); }
  std::optional<uint16_t> starting_seq() const { return request_field(7); }
  std::optional<uint16_t> status() const { return response_field(3); }
  std::optional<uint16_t> res_parameter() const { return response_field(5); }
  std::optional<uint16_t> res_timeout() const { return response_field(7); }

  size_t layout_end() const;
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }

 private:
  std::optional<uint16_t> request_field(size_t offset) const {
    return is_addba_request() ? bytes_.opt_be16(offset) : std::nullopt;
  }
  std::optional<uint16_t> response_field(size_t offset) const {
    return is_addba_response() ? bytes_.opt_be16(offset) : std::nullopt;
  }
};

// ---- Radio Measurement (5) -----------------------------------------------------------------------

class Dot11ActionRM : public ActionBody {
 public:
  static constexpr uint8_t category_code = 5;
  static constexpr bool no_ack = false;
  static constexpr uint8_t measurement_request = 0;
  static constexpr uint8_t measurement_report = 1;
  static constexpr uint8_t neighbor_report_request = 4;
  static constexpr uint8_t neighbor_report_response = 5;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  std::optional<uint8_t> dialog_token() const { return bytes_.opt_u8(2); }

  // Neighbor Report Response (5): the elements after the dialog token,
  // normally one Neighbor Report element (Dot11EltNeighborReport) per BSS.
  // nullopt for other actions.
  std::optional<Elements> elements() const;

  // Radio Measurement Request (0): Number of Repetitions, little-endian.
  std::optional<uint16_t> number_of_repetitions() const;
  // Measurement Request elements of a request (after Number of Repetitions)
  // or Measurement Report elements of a report; nullopt for other actions.
  std::optional<Elements> measurement_elements() const;

  size_t layout_end() const;
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }
};

// ---- WNM (10) --------------------------------------------------------------------------------------

// BSS Transition Management Request Mode bits.
inline constexpr uint8_t wnm_request_mode_preferred_list = 0x01;
inline constexpr uint8_t wnm_request_mode_abridged = 0x02;
inline constexpr uint8_t wnm_request_mode_dissasociation_inminent = 0x04;
inline constexpr uint8_t wnm_request_mode_bss_termination = 0x08;
inline constexpr uint8_t wnm_request_mode_ess_dissasociation_inminent = 0x10;

// BSS Transition Management Request (7): Dialog Token, Request Mode,
// Disassociation Timer (LE), Validity Interval and, when Request Mode bit 4
// is set, the Session Information URL (length octet, then the URL) directly
// after the Validity Interval. BSS Termination Duration and the candidate
// list are left in rest(). Response (8): Dialog Token, Status Code, BSS
// Termination Delay, BSSID. Query (6): Dialog Token, Query Reason. Sleep Mode
// Request (16): Dialog Token, then elements; Sleep Mode Response (17):
// Dialog Token, Key Data Length (LE), Key Data, then elements.
class Dot11ActionWNM : public ActionBody {
 public:
  static constexpr uint8_t category_code = 10;
  static constexpr bool no_ack = false;
  static constexpr uint8_t bss_transition_query = 6;
  static constexpr uint8_t bss_transition_request = 7;
  static constexpr uint8_t bss_transition_response = 8;
  static constexpr uint8_t sleep_mode_request = 16;
  static constexpr uint8_t sleep_mode_response = 17;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  // Actions 6, 7, 8, 16 and 17.
  std::optional<uint8_t> dialog_token() const;

  // BSS Transition Management Request (7).
  std::optional<uint8_t> request_mode() const { return on(bss_transition_request, 3); }
  std::optional<bool> preferred_list() const { return mode_bit(wnm_request_mode_preferred_list); }
  std::optional<bool> abridged() const { return mode_bit(wnm_request_mode_abridged); }
  std::optional<bool> dissasociation_inminent() const { return mode_bit(wnm_request_mode_dissasociation_inminent); }
  std::optional<bool> bss_termination() const { return mode_bit(wnm_request_mode_bss_termination); }
  std::optional<bool> ess_dissasociation_inminent() const {
    return mode_bit(wnm_request_mode_ess_dissasociation_inminent);
  }
  std::optional<uint16_t> dissasociation_timer() const;
  std::optional<uint8_t> validity_interval() const { return on(bss_transition_request, 6); }
  std::optional<uint8_t> url_len() const;
  // The URL octets as far as captured (fewer than url_len() when truncated).
  std::optional<std::span<const uint8_t>> url() const;

  // BSS Transition Management Response (8).
  std::optional<uint8_t> status_code() const { return on(bss_transition_response, 3); }
  std::optional<uint8_t> termination_delay() const { return on(bss_transition_response, 4); }
  std::optional<MacAddress> BSSID() const;

  // BSS Transition Management Query (6).
  std::optional<uint8_t> query_reason() const { return on(bss_transition_query, 3); }

  // WNM Sleep Mode Response (17): Key Data Length and the Key Data as far
  // as captured.
  std::optional<uint16_t> key_data_length() const;
  std::optional<std::span<const uint8_t>> key_data() const;
  // WNM Sleep Mode Request/Response: the elements after the fixed fields
  // (WNM Sleep Mode, TFS and ...); nullopt for other actions or when the
  // Key Data overruns the body.
  std::optional<Elements> sleep_mode_elements() const;
  // The first WNM Sleep Mode element of those.
  std::optional<WnmSleepModeElement> sleep_mode() const;

  size_t layout_end() const;
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }

 private:
  std::optional<uint8_t> on(uint8_t wanted_action, size_t offset) const {
    return action() == wanted_action ? bytes_.opt_u8(offset) : std::nullopt;
  }
  std::optional<bool> mode_bit(uint8_t mask) const {
    const auto mode = request_mode();
    return mode ? std::optional<bool>((*mode & mask) != 0) : std::nullopt;
  }
};

// ---- WMM admission control (17) ---------------------------------------------------------------

inline constexpr uint8_t wmm_tspec_oui_type = 2;
inline constexpr size_t wmm_tspec_length = 61;  // element body: OUI to Medium Time

// ADDTS Request/Response and DELTS: Action, Dialog Token, Status Code, then
// the first octet of an element. When that is 221: its Length, OUI
// (big-endian), OUI Type, and for OUI Type 2 the TSPEC: OUI Subtype,
// Version, TS Info (three octets, one little-endian number) and the TSPEC
// numbers (little-endian). The TSPEC is read at its fixed offsets; the
// element's Length octet is not used to bound it (see invalid_tag_length()).
class Dot11ActionWMM : public ActionBody {
 public:
  static constexpr uint8_t category_code = 17;
  static constexpr bool no_ack = false;
  static constexpr uint8_t addts_request = 0;
  static constexpr uint8_t addts_response = 1;
  static constexpr uint8_t delts = 2;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  std::optional<uint8_t> dialog_token() const { return bytes_.opt_u8(2); }
  std::optional<uint8_t> status_code() const { return bytes_.opt_u8(3); }
  std::optional<uint8_t> element_id() const { return bytes_.opt_u8(4); }

  // Element 221.
  std::optional<uint8_t> tag_length() const { return vendor_u8(5); }
  std::optional<uint32_t> oui() const;
  std::optional<uint8_t> oui_type() const { return vendor_u8(9); }
  // The Length octet is too small for what the OUI Type declares (the OUI
  // and type, or the whole TSPEC for type 2).
  bool invalid_tag_length() const;

  // Element 221 with OUI Type 2: the TSPEC.
  bool has_tspec() const { return oui_type() == wmm_tspec_oui_type; }
  std::optional<uint8_t> oui_subtype() const { return tspec_u8(10); }
  std::optional<uint8_t> version() const { return tspec_u8(11); }
  std::optional<uint32_t> ts_info() const;  // 24 bits
  std::optional<uint8_t> tsinfo_type() const { return ts_bits(0, 1); }
  std::optional<uint8_t> tsinfo_tid() const { return ts_bits(1, 4); }
  std::optional<uint8_t> tsinfo_direction() const { return ts_bits(5, 2); }
  std::optional<uint8_t> tsinfo_static() const { return ts_bits(7, 3); }
  std::optional<uint8_t> tsinfo_up() const { return ts_bits(10, 3); }
  std::optional<uint8_t> tsinfo_psb() const { return ts_bits(13, 1); }
  std::optional<uint16_t> tsinfo_reserved1() const;
  std::optional<uint16_t> nominal_msdu_size() const { return tspec_le16(15); }
  std::optional<uint16_t> max_msdu_size() const { return tspec_le16(17); }
  std::optional<uint32_t> min_service_interval() const { return tspec_le32(19); }
  std::optional<uint32_t> max_service_interval() const { return tspec_le32(23); }
  std::optional<uint32_t> inactivity_interval() const { return tspec_le32(27); }
  std::optional<uint32_t> suspension_interval() const { return tspec_le32(31); }
  std::optional<uint32_t> service_start() const { return tspec_le32(35); }
  std::optional<uint32_t> min_rate() const { return tspec_le32(39); }
  std::optional<uint32_t> mean_rate() const { return tspec_le32(43); }
  std::optional<uint32_t> peak_rate() const { return tspec_le32(47); }
  std::optional<uint32_t> max_burst() const { return tspec_le32(51); }
  std::optional<uint32_t> delay_bound() const { return tspec_le32(55); }
  std::optional<uint32_t> min_phy_rate() const { return tspec_le32(59); }
  std::optional<uint16_t> surplus_allowed() const { return tspec_le16(63); }
  std::optional<uint16_t> medium_time() const { return tspec_le16(65); }

  size_t layout_end() const;
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }

 private:
  bool vendor() const { return element_id() == 221; }
  std::optional<uint8_t> vendor_u8(size_t o) const { return vendor() ? bytes_.opt_u8(o) : std::nullopt; }
  std::optional<uint8_t> tspec_u8(size_t o) const { return has_tspec() ? bytes_.opt_u8(o) : std::nullopt; }
  std::optional<uint16_t> tspec_le16(size_t o) const { return has_tspec() ? bytes_.opt_le16(o) : std::nullopt; }
  std::optional<uint32_t> tspec_le32(size_t o) const { return has_tspec() ? bytes_.opt_le32(o) : std::nullopt; }
  std::optional<uint8_t> ts_bits(unsigned shift, unsigned width) const;
};

// ---- VHT (21) --------------------------------------------------------------------------------------

// Group ID Management (action 1): Membership Status Array (8 octets) and
// User Position Array (16 octets). membership_status() is the array read as
// one big-endian number; is_member() and user_position_of() read a group's
// entry with the usual bit order (group g: bit g % 8 of octet g / 8; two
// bits per group in the position array).
class Dot11ActionVHT : public ActionBody {
 public:
  static constexpr uint8_t category_code = 21;
  static constexpr bool no_ack = false;
  static constexpr uint8_t group_id_management = 1;
  using ActionBody::ActionBody;

  std::optional<uint8_t> action() const { return bytes_.opt_u8(1); }
  std::optional<uint64_t> membership_status() const;
  std::optional<std::span<const uint8_t>> membership_status_octets() const { return group_slice(2, 8); }
  // The 16 octets of the User Position Array (a 128-bit big-endian number).
  std::optional<std::span<const uint8_t>> user_position() const { return group_slice(10, 16); }
  std::optional<bool> is_member(uint8_t group_id) const;
  std::optional<uint8_t> user_position_of(uint8_t group_id) const;

  size_t layout_end() const { return action() == group_id_management ? 26 : 2; }
  bool truncated() const { return ends_before(layout_end()); }
  std::span<const uint8_t> rest() const { return after(layout_end()); }

 private:
  std::optional<std::span<const uint8_t>> group_slice(size_t offset, size_t n) const {
    return action() == group_id_management ? bytes_.slice(offset, n) : std::nullopt;
  }
};

// ---- The frame ----------------------------------------------------------------------------------

// The body of an Action or Action No Ack frame.
class Dot11Action {
 public:
  enum class Kind : uint8_t { action, no_ack };

  explicit Dot11Action(std::span<const uint8_t> body, Kind kind = Kind::action) : body_(body), kind_(kind) {}
  // A management frame of subtype 13 (Action) or 14 (Action No Ack) whose
  // MAC header was captured; nullopt for any other frame.
  static std::optional<Dot11Action> of(const Dot11Frame& frame);

  bool is_no_ack() const { return kind_ == Kind::no_ack; }
  std::optional<uint8_t> category() const { return ByteReader(body_).opt_u8(0); }
  std::span<const uint8_t> body() const { return body_; }
  // A category layout exists for this frame kind and category.
  bool has_category_layout() const;

  template <class Layout>
  std::optional<Layout> find() const {
    if (is_no_ack() != Layout::no_ack || category() != Layout::category_code) return std::nullopt;
    return Layout(body_);
  }

  // The Channel Switch Announcement of a Spectrum Management action 4.
  std::optional<Dot11EltCSA> csa() const;

 private:
  std::span<const uint8_t> body_;
  Kind kind_;
};

// ---- Display names (for showing decoded frames) ---------------------------------------------

std::optional<std::string_view> action_category_name(uint8_t category);
std::optional<std::string_view> spectrum_management_action_name(uint8_t action);
std::optional<std::string_view> radio_measurement_action_name(uint8_t action);
std::optional<std::string_view> wmm_action_name(uint8_t action);
std::optional<std::string_view> block_ack_action_name(uint8_t action);
std::optional<std::string_view> wnm_action_name(uint8_t action);
std::optional<std::string_view> vht_noack_action_name(uint8_t action);
std::optional<std::string_view> he_noack_action_name(uint8_t action);

}  // namespace tarnwick
