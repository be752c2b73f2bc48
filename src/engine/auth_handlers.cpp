// Authentication and teardown handlers. The authentication handler follows
// Open System, Shared Key, FT, SAE and FILS exchanges by transaction sequence
// number and direction; the teardown handlers tell from the addresses whether
// the AP tore a client down or a client left.
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging.h"
#include "dissector/byte_reader.h"
#include "dissector/elements.h"
#include "dissector/rsn.h"
#include "engine/handlers.h"
#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/client_states.h"
#include "vocabulary/constants.h"

namespace tarnwick {

namespace {

constexpr std::string_view null_bssid_or_destination =
    "Frame has null BSSID/destination. Either invalid or FCS error on reception";

// ---- Authentication -------------------------------------------------------------------------------

// Authentication body: Algorithm Number, Transaction Sequence Number, Status
// Code; then, depending on the algorithm, SAE fields or elements.
constexpr size_t auth_algorithm_offset = 0;
constexpr size_t auth_transaction_offset = 2;
constexpr size_t auth_status_offset = 4;
constexpr size_t auth_fixed_length = 6;

// SAE statuses a station may send in a commit: a rejected group, an unknown
// password identifier, hash-to-element.
constexpr uint16_t status_unsupported_group = 77;
constexpr uint16_t status_unknown_password_identifier = 123;

struct AuthFields {
  uint16_t algorithm;
  uint16_t transaction;
  uint16_t status;
};

// The three fixed fields, or the text naming the first one missing. An
// encrypted body (the Shared Key challenge answer) has none that can be read.
std::optional<AuthFields> read_auth_fields(const Dot11Frame& frame, std::string_view& missing) {
  if (frame.is_protected()) {
    missing = "Frame is missing field: Authentication (encrypted body)";
    return std::nullopt;
  }
  const ByteReader body(frame.body());
  const auto status = body.opt_le16(auth_status_offset);
  if (!status) {
    missing = "Frame is missing field: Status Code";
    return std::nullopt;
  }
  const auto transaction = body.opt_le16(auth_transaction_offset);
  const auto algorithm = body.opt_le16(auth_algorithm_offset);
  if (!transaction || !algorithm) {  // cannot happen once the status is there; kept for clarity
    missing = "Frame is missing field: Authentication Transaction Sequence Number";
    return std::nullopt;
  }
  return AuthFields{*algorithm, *transaction, *status};
}

// Algorithms whose requests must carry status 0: Open System, FT, FILS with
// and without PFS, vendor specific.
bool request_status_must_be_zero(uint16_t algorithm) {
  return algorithm == dot11_auth_open || algorithm == dot11_auth_ft || algorithm == dot11_auth_fils_pfs ||
         algorithm == dot11_auth_fils || algorithm == dot11_auth_fils_vendor_specific;
}

std::string mac_text_after(std::string_view prefix, const MacAddress& mac) {
  const auto text = mac.to_chars();
  std::string out(prefix);
  out.append(text.data(), text.size());
  return out;
}

std::string with_algorithm(uint16_t algorithm, std::string_view additional) {
  std::string out(get_auth_algorithn(algorithm));
  out += additional;
  return out;
}

// The marks of an authentication frame: a station's request, the AP's answer.
EventMark auth_request_mark(const AuthFields& auth) {
  return {.kind = EventMark::Kind::auth_request,
          .side = EventMark::Side::client,
          .message = static_cast<uint8_t>(auth.transaction),
          .algorithm = static_cast<uint8_t>(auth.algorithm)};
}
EventMark auth_response_mark(const AuthFields& auth) {
  return {.kind = EventMark::Kind::auth_response,
          .side = EventMark::Side::ap,
          .message = static_cast<uint8_t>(auth.transaction),
          .algorithm = static_cast<uint8_t>(auth.algorithm),
          .has_code = true,
          .code = auth.status};
}

std::string failed_status_text(uint16_t status) {
  std::string out = "Failed, Status code:";
  out += get_status_code(status);
  return out;
}

// The PMKID an FT authentication request carries is the PMKR0Name its
// reassociation's PMKR1Name derives from.
void note_ft_pmkid(Client& client, const Dot11Frame& frame) {
  const auto elements = ByteReader(frame.body()).from(auth_fixed_length);
  const auto rsn_element = Elements(elements).find(dot11ie_rsn);
  if (!rsn_element) {
    client.add_event(Client_Events_ID::warning, "FT auth request without RSN IE, either client issue or malformed frame");
    client.PMKR0Name.reset();
    return;
  }
  const RsnElement rsn = RsnElement::parse(rsn_element->body);
  if (!rsn.pmkid_count) {
    Logger::channel(engine_channel).warning("No PMKID list found during FT auth processing");
    return;
  }
  if (rsn.pmkids_present() == 0)
    throw std::runtime_error("FT authentication RSN element with a PMKID count and no PMKID");
  const std::span<const uint8_t> first = rsn.pmkid(0);
  if (std::all_of(first.begin(), first.end(), [](uint8_t o) { return o == 0; })) {
    client.add_event(Client_Events_ID::warning, "Client sent empty PMKID, this is probably client side defect");
    client.PMKR0Name.reset();
  } else if (rsn.pmkids_present() == 1) {
    client.PMKR0Name.emplace();
    std::copy(first.begin(), first.end(), client.PMKR0Name->begin());
  } else {
    client.add_event(Client_Events_ID::info, "Client with more than one PMKID in FT auth");
    client.PMKR0Name.reset();
  }
}

// Transaction 1 or 3: a commit, a request or a challenge answer.
void auth_first_or_third(RecordContext& context, const Dot11Frame& frame, const AuthFields& auth,
                         const MacAddress& transmitter, const MacAddress& receiver, const MacAddress& bssid) {
  std::string additional;
  // The station of the exchange: the sender of a request, the receiver of an
  // AP's own SAE commit. An access point never gets a client record.
  if (receiver != bssid && transmitter != bssid) return;
  Client* const station = context.station_record(receiver == bssid ? transmitter : receiver);
  if (!station) return;
  if (receiver == bssid) station->flood_tracking.evaluate_frame_single(subtype_auth);

  if (auth.algorithm == dot11_auth_sae) {
    if (auth.status == status_success) {
      // The low octet of the finite cyclic group that follows the fixed fields.
      const auto group = ByteReader(frame.body()).opt_u8(auth_fixed_length);
      if (!group) throw MissingField("SAE finite cyclic group");
      additional = " Status:Commit.";
      additional += get_curve_parameter(*group);
    } else if (receiver == bssid && auth.status != status_unsupported_group &&
               auth.status != status_unknown_password_identifier && auth.status != status_SAE_HASH_TO_ELEMENT) {
      station->add_event(Client_Events_ID::info, "Client sent auth req with invalid status code during SAE");
    }
  } else if (auth.algorithm == dot11_auth_ft && receiver == bssid) {
    note_ft_pmkid(*station, frame);
  }

  if (receiver == bssid) {
    Client& sender = *station;
    BSSID& ap = context.get_or_create_bssid(receiver);
    sender.add_auth_request_event(with_algorithm(auth.algorithm, additional), auth_request_mark(auth));
    if (auth.transaction == 1) roam_auth_request(sender, auth.algorithm);
    ap.add_event(BSSID_Events_ID::auth_req, mac_text_after("Request from:", transmitter));
    if (request_status_must_be_zero(auth.algorithm) && auth.status != status_success)
      sender.add_event(Client_Events_ID::info, "Client sent auth req with invalid status code");
  } else if (transmitter == bssid) {
    // The AP's own SAE commit.
    BSSID& ap = context.get_or_create_bssid(transmitter);
    if (auth.status == status_success) {
      station->add_auth_response_success_event(with_algorithm(auth.algorithm, additional), auth_response_mark(auth));
      ap.add_event(BSSID_Events_ID::client_authenticated, mac_text_after("Response. Client:", receiver));
    } else if (auth.status == status_SAE_HASH_TO_ELEMENT) {
      std::string info = " SAE Hash to Element. ";
      info += additional;
      station->add_auth_response_success_event(std::move(info), auth_response_mark(auth));
      ap.add_event(BSSID_Events_ID::client_authenticated,
                   mac_text_after("Response. SAE Hash to Element. Client:", receiver));
    } else {
      station->add_auth_response_fail_event(failed_status_text(auth.status), auth_response_mark(auth));
      roam_auth_failed(*station, auth.status);
      ap.add_event(BSSID_Events_ID::auth_failure, fmt::format("Dot11 Auth failed. Code:{}", auth.status));
    }
  }
}

// Transaction 2 or 4: a confirm, a response or a result.
void auth_second_or_fourth(RecordContext& context, const AuthFields& auth, const MacAddress& transmitter,
                           const MacAddress& receiver, const MacAddress& bssid) {
  const std::string_view additional =
      auth.algorithm == dot11_auth_sae && auth.status == status_success ? " Status:Confirmed." : "";
  if (receiver == bssid) {
    // A station's SAE confirm.
    Client* station = context.station_record(transmitter);
    if (!station) return;
    BSSID& ap = context.get_or_create_bssid(receiver);
    station->add_auth_request_event(with_algorithm(auth.algorithm, additional), auth_request_mark(auth));
    ap.add_event(BSSID_Events_ID::auth_req, mac_text_after("Request from:", transmitter));
    ap.flood_tracking.evaluate_frame_bssid(subtype_auth);
  } else if (transmitter == bssid) {
    BSSID& ap = context.get_or_create_bssid(transmitter);
    Client* station = context.station_record(receiver);
    if (!station) return;
    if (auth.status == status_success) {
      station->add_auth_response_success_event(with_algorithm(auth.algorithm, additional), auth_response_mark(auth));
      ap.add_event(BSSID_Events_ID::client_authenticated, mac_text_after("Completed. Client:", receiver));
    } else {
      station->add_auth_response_fail_event(failed_status_text(auth.status), auth_response_mark(auth));
      roam_auth_failed(*station, auth.status);
      ap.add_event(BSSID_Events_ID::auth_failure, fmt::format("Dot11 Auth failed. Code:{}", auth.status));
    }
  }
}

// Any other transaction number: a station's request out of sequence. From
// the AP side it is ignored.
void auth_out_of_sequence(RecordContext& context, const AuthFields& auth, const MacAddress& transmitter,
                          const MacAddress& receiver, const MacAddress& bssid) {
  if (receiver != bssid) return;
  Client* station = context.station_record(transmitter);
  if (!station) return;
  BSSID& ap = context.get_or_create_bssid(receiver);
  station->add_auth_request_event(std::string(get_auth_algorithn(auth.algorithm)), auth_request_mark(auth));
  ap.add_event(BSSID_Events_ID::auth_req, mac_text_after("Request from:", transmitter));
  station->add_event(Client_Events_ID::error,
                    fmt::format("Client sent auth req with invalid sequence number: {}", auth.transaction));
}

// ---- Teardown -----------------------------------------------------------------------------------------

// The reason of a deauthentication or disassociation: its code, or the key
// "Protected" for an encrypted (PMF) body that has none to read.
struct Reason {
  std::optional<uint16_t> code;

  std::string_view text() const { return code ? get_reason_code(*code) : get_reason_code(dot11_reason_protected); }
  // "Reason:<code or Protected> (<text>)".
  std::string display() const;
};

}  // namespace
}  // namespace tarnwick

// Written in place, so a row can be built on the stack.
template <>
struct fmt::formatter<tarnwick::Reason> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarnwick::Reason& reason, Context& ctx) const {
    if (reason.code) return fmt::format_to(ctx.out(), "Reason:{} ({})", *reason.code, reason.text());
    return fmt::format_to(ctx.out(), "Reason:{} ({})", tarnwick::dot11_reason_protected, reason.text());
  }
};

namespace tarnwick {
namespace {

std::string Reason::display() const { return fmt::format("{}", *this); }

std::optional<Reason> read_reason(RecordContext& context, const Dot11Frame& frame, std::string_view missing_text) {
  if (frame.is_protected()) return Reason{};
  const auto code = ByteReader(frame.body()).opt_le16(0);
  if (!code) {
    context.stats_invalid_frame_inc(missing_text);
    return std::nullopt;
  }
  return Reason{*code};
}

std::string after(std::string_view prefix, std::string_view display) {
  std::string out(prefix);
  out += display;
  return out;
}

void remove_from_bssid(RecordContext& context, const MacAddress& bssid, const MacAddress& client) {
  if (BSSID* record = context.find_bssid(bssid)) record->remove_client(client);
}

// What tells a deauthentication from a disassociation in the records.
struct TeardownKind {
  int subtype;
  int state;                  // the client state it leaves
  bool deauthentication;
  std::string_view missing;   // the invalid-frame reason of a body without its Reason Code
};
constexpr TeardownKind deauthentication{subtype_deauth, client_state_deauthenticated, true,
                                        "Frame is missing field: Reason Code"};
constexpr TeardownKind disassociation{subtype_dissasociate, client_state_dissasociated, false,
                                      "Frame is missing field Reason Code"};

struct Teardown {
  const TeardownKind& kind;
  Reason reason;
  MacAddress bssid;
};

EventMark teardown_mark(const Teardown& teardown, EventMark::Side side) {
  return {.kind = teardown.kind.deauthentication ? EventMark::Kind::deauthentication : EventMark::Kind::disassociation,
          .side = side,
          .has_code = teardown.reason.code.has_value(),
          .code = teardown.reason.code.value_or(0)};
}

// Which of the client's APs a teardown concerns. A client the capture never
// saw join is taken to be with the AP the frame names.
enum class WhichAp { current, previous, other };
WhichAp which_ap(const Client& client, const MacAddress& bssid) {
  if (!client.bssid_current || bssid == client.bssid_current) return WhichAp::current;
  return bssid == client.bssid_previous ? WhichAp::previous : WhichAp::other;
}

std::string teardown_info(const Teardown& teardown, WhichAp which, bool by_ap) {
  if (!teardown.kind.deauthentication)
    return after(by_ap ? "Dissasociate received. Reason code:" : "Dissasociate sent. Reason code:",
                 teardown.reason.text());
  static constexpr std::string_view from_ap[] = {"Deauth from Current AP. ", "Deauth from Previous AP. ",
                                                 "Deauth received. "};
  static constexpr std::string_view from_client[] = {"Deauth from client to Current AP. ",
                                                     "Deauth from client to Previous AP. ",
                                                     "Deauth sent from client, not to current AP. "};
  const auto index = static_cast<size_t>(which);
  return after(by_ap ? from_ap[index] : from_client[index], teardown.reason.display());
}

// The client's side of a teardown: the event, the state it leaves, the roam
// it ends. The event is raised before the state moves, so a handshake broken
// off reads in that order.
void client_torn_down(Client& client, const Teardown& teardown, bool by_ap) {
  const WhichAp which = which_ap(client, teardown.bssid);
  std::string info = teardown_info(teardown, which, by_ap);
  const EventMark mark = teardown_mark(teardown, by_ap ? EventMark::Side::ap : EventMark::Side::client);
  if (teardown.kind.deauthentication)
    client.add_event(which == WhichAp::previous ? Client_Events_ID::info : Client_Events_ID::warning, std::move(info))
        .set_mark(mark);
  else
    client.add_event(by_ap ? Client_Events_ID::dissasociate_rx : Client_Events_ID::dissasociate_tx, std::move(info))
        .set_mark(mark);
  client.send_state_machine(teardown.kind.state);
  roam_teardown(client, teardown.kind.deauthentication, teardown.reason.code);
}

std::string_view mac_text(const std::array<char, 17>& chars) { return {chars.data(), chars.size()}; }

// The AP (or someone in its name) tore a station down. A station the capture
// had not seen yet gets its record here: the teardown is a fact about it.
void ap_tore_down(RecordContext& context, const Teardown& teardown, const MacAddress& station, const MacAddress& ap) {
  Client* client = context.station_record(station);
  if (!client) return;
  client_torn_down(*client, teardown, true);
  client->flood_tracking.evaluate_frame_single(teardown.kind.subtype);
  if (BSSID* record = context.find_bssid(ap))
    record->add_event(teardown.kind.deauthentication ? BSSID_Events_ID::deauth : BSSID_Events_ID::dissasociate,
                      fmt::format("Sent to:{}. {}", mac_text(station.to_chars()), teardown.reason));
  remove_from_bssid(context, teardown.bssid, station);
}

// A station left its AP.
void station_left(RecordContext& context, const Teardown& teardown, const MacAddress& station, const MacAddress& ap) {
  Client* client = context.station_record(station);
  if (!client) return;
  client_torn_down(*client, teardown, false);
  if (BSSID* record = context.find_bssid(ap)) {
    record->add_event(teardown.kind.deauthentication ? BSSID_Events_ID::deauth_rx : BSSID_Events_ID::dissasociate_rx,
                      fmt::format("From:{}. {}", mac_text(station.to_chars()), teardown.reason));
    record->flood_tracking.evaluate_frame_bssid(teardown.kind.subtype);
  }
  remove_from_bssid(context, teardown.bssid, station);
}

// A teardown to a group address: one row on the BSSID's timeline for a run
// of them, its flood tracking, and the teardown on every client associated
// with the BSSID at the time.
void group_torn_down(RecordContext& context, const Teardown& teardown, const MacAddress& receiver) {
  BSSID& record = context.get_or_create_bssid(teardown.bssid);
  // Built on the stack: a storm of them folds into one row without a heap allocation.
  char text[160];
  const auto written =
      fmt::format_to_n(text, sizeof text, "Sent to:{}. {}", mac_text(receiver.to_chars()), teardown.reason);
  record.add_folded_event(teardown.kind.deauthentication ? BSSID_Events_ID::deauth : BSSID_Events_ID::dissasociate,
                          std::string_view(text, std::min(written.size, sizeof text)));
  record.flood_tracking.evaluate_frame_bssid(teardown.kind.subtype);
  if (record.clients.empty()) return;
  const std::string info = after(teardown.kind.deauthentication ? "Deauthenticated by broadcast. "
                                                                 : "Disassociated by broadcast. ",
                                 teardown.reason.display());
  for (const auto& [station, aid] : record.clients) {
    Client* client = context.find_client(station);
    if (!client) continue;
    client->add_event(teardown.kind.deauthentication ? Client_Events_ID::warning : Client_Events_ID::dissasociate_rx,
                      info)
        .set_mark(teardown_mark(teardown, EventMark::Side::group));
    client->leave_by_group_teardown(teardown.kind.state);
    roam_teardown(*client, teardown.kind.deauthentication, teardown.reason.code);
  }
  // Every station left the BSS at once.
  record.clients.clear();
  record.aids.clear();
}

// Who tore down whom, from the BSSID the frame names: its sender is the AP,
// or its receiver is. Frames between two stations of neither (a WDS link)
// go to whichever end the analysis knows as a client.
void teardown(RecordContext& context, const Dot11Frame& frame, const TeardownKind& kind) {
  const auto receiver = frame.addr1(), transmitter = frame.addr2();
  const std::optional<MacAddress>& bssid = context.frame.bssid;
  if (!bssid || !receiver || !transmitter) {
    context.stats_invalid_frame_inc(null_bssid_or_destination);
    return;
  }
  const std::optional<Reason> reason = read_reason(context, frame, kind.missing);
  if (!reason) return;
  const Teardown torn{kind, *reason, *bssid};
  if (receiver->is_multicast()) {
    group_torn_down(context, torn, *receiver);
  } else if (*transmitter == *bssid) {
    ap_tore_down(context, torn, *receiver, *transmitter);
  } else if (*receiver == *bssid) {
    station_left(context, torn, *transmitter, *receiver);
  } else if (context.find_client(*receiver)) {
    ap_tore_down(context, torn, *receiver, *transmitter);
  } else if (context.find_client(*transmitter)) {
    station_left(context, torn, *transmitter, *receiver);
  }
}

}  // namespace

void _parse_auth(RecordContext& context, const Dot11Frame& frame) {
  std::string_view missing;
  const std::optional<AuthFields> auth = read_auth_fields(frame, missing);
  if (!auth) {
    context.stats_invalid_frame_inc(missing);
    return;
  }
  const auto transmitter = frame.addr2(), receiver = frame.addr1();
  const auto& bssid = context.frame.bssid;
  if (!transmitter) {
    context.stats_invalid_frame_inc(null_bssid_or_destination);
    return;
  }
  if (!bssid || !receiver) {
    context.stats_invalid_frame_inc(null_bssid_or_destination);
    return;
  }
  switch (auth->transaction) {
    case 1:
    case 3:
      auth_first_or_third(context, frame, *auth, *transmitter, *receiver, *bssid);
      break;
    case 2:
    case 4:
      auth_second_or_fourth(context, *auth, *transmitter, *receiver, *bssid);
      break;
    default:
      auth_out_of_sequence(context, *auth, *transmitter, *receiver, *bssid);
      break;
  }
}

void _parse_deauth(RecordContext& context, const Dot11Frame& frame) { teardown(context, frame, deauthentication); }

void _parse_dissasociate(RecordContext& context, const Dot11Frame& frame) {
  teardown(context, frame, disassociation);
}

}  // namespace tarnwick
