// Client record: the joining phase. Probe requests the client sends, probe
// responses it receives, its (re)association requests with the check of the
// fast-transition key name, and the authentication exchange the engine's
// handler reports to it.
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "dissector/elements.h"
#include "dissector/ft_elements.h"
#include "dissector/rsn.h"
#include "dissector/wpa_eapol_ext.h"
#include "profiler/profiler.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

constexpr std::string_view wildcard_ssid = "Null";
constexpr std::string_view akm_error = "Error in akm. ";

std::string text_of(std::span<const uint8_t> octets) { return std::string(octets.begin(), octets.end()); }

// Group management cipher suites that mean the client protects its
// management frames: BIP-CMAC-128, BIP-GMAC-128, BIP-GMAC-256, BIP-CMAC-256.
bool is_pmf_group_management_cipher(std::optional<uint8_t> type) {
  return type && (*type == 6 || *type == 11 || *type == 12 || *type == 13);
}

bool frame_has_frequency(const RecordContext& context) {
  return context.frame.frequency && *context.frame.frequency != 0;
}

void append_hex(std::string& out, std::span<const uint8_t> octets) {
  static constexpr char digits[] = "0123456789abcdef";
  for (uint8_t o : octets) {
    out.push_back(digits[o >> 4]);
    out.push_back(digits[o & 0xf]);
  }
}

// Counts the current frame invalid with "<prefix><what><suffix>", without a
// heap allocation once the text has been counted before.
void count_missing(RecordContext& context, std::string_view prefix, std::string_view what, std::string_view suffix) {
  char text[160];
  const auto result = fmt::format_to_n(text, sizeof text, "{}{}{}", prefix, what, suffix);
  context.stats_invalid_frame_inc(std::string_view(text, std::min(result.size, sizeof text)));
}

// Where an element found by a chain walk ends, as an offset into the chain.
size_t end_of(const Element& e, std::span<const uint8_t> chain) {
  return static_cast<size_t>(e.body.data() - chain.data()) + e.body.size();
}

// The first SSID element of a request's element chain, as its name ("Null"
// when empty or without a Length octet). nullopt when there is none; throws
// MissingField when its body was cut off by the end of the capture.
std::optional<std::span<const uint8_t>> first_ssid_body(std::span<const uint8_t> elements, bool& without_length) {
  const Elements chain(elements);
  if (const auto ssid = chain.find(dot11ie_ssid)) return ssid->body;
  // The walk stops at an element cut short; it may be the SSID itself.
  const std::span<const uint8_t> tail = chain.trailing();
  if (tail.empty() || tail[0] != dot11ie_ssid) return std::nullopt;
  if (tail.size() == 1) {
    without_length = true;
    return std::span<const uint8_t>{};
  }
  throw MissingField("SSID");
}

}  // namespace

// ---- Probes ------------------------------------------------------------------------------------------

void Client::process_probe(const Dot11Frame& frame) {
  RecordContext& context = *parent;
  try {
    // A probe request body is its element chain; the first element must be
    // the SSID, whatever follows.
    const ByteReader body(frame.body());
    const std::optional<uint8_t> first_id = body.opt_u8(0);
    if (!first_id) throw MissingField("SSID");
    if (*first_id != dot11ie_ssid) {
      context.stats_invalid_frame_inc("No SSID IE");
      return;
    }
    std::string ssid;
    const std::optional<uint8_t> length = body.opt_u8(1);
    if (!length) {
      ssid = wildcard_ssid;
      ++stats_invalid_probe;
    } else if (*length == 0) {
      ssid = wildcard_ssid;
    } else {
      const auto octets = body.slice(2, *length);
      if (!octets) throw MissingField("SSID");
      if (!is_strict_utf8(*octets)) {
        ++stats_invalid_frame;
        context.stats_invalid_frame_inc("Non ascii characters in SSID, possibly bad FCS frame");
        return;
      }
      ssid = text_of(*octets);
    }

    if (auto known = ssid_probed.find(ssid); known != ssid_probed.end()) {
      known.value().update();
    } else {
      SSID record(ssid);
      record.where.push_back(context.frame.number);
      ssid_probed.emplace(ssid, std::move(record));
      if (last_state == client_state_none) set_probing();
    }
    add_event(Client_Events_ID::probing, "SSID:" + ssid);
    ++probe_count;
    if (frame_has_frequency(context)) context.channel_add_client_probing(address, *context.frame.frequency);

    const Elements elements(frame.body());
    if (!elements.contains(dot11ie_rates) && !elements.contains(dot11ie_ext_rates)) ++stats_invalid_probe;
  } catch (const MissingField& missing) {
    count_missing(context, "Frame with missing ", missing.what(), " field");
  } catch (...) {
    context.add_exception("Client::process_probe");
  }
}

// Probe responses come by the thousand: a client probes for few networks,
// so a walk over them finds the name without making a key string.
void Client::process_probe_response(std::string_view ssid) {
  for (auto it = ssid_probed.begin(); it != ssid_probed.end(); ++it) {
    if (it->first == ssid) {
      it.value().update_response();
      return;
    }
  }
  // The response that makes the record is not counted as one.
  ssid_probed.emplace(std::string(ssid), SSID(std::string(ssid)));
  if (last_state == client_state_none) set_probing();
}

// ---- Association requests ---------------------------------------------------------------------------

namespace {

// The clauses of the request type that an RSN element gives, and what the
// client and the BSSID learn from it.
std::string rsn_request_type(Client& client, const RsnElement& rsn) {
  if (!rsn.akm.count) return std::string(akm_error);  // the AKM suites cannot be read
  const SuiteTypes akms = rsn.akm.types();
  client.association_type.emplace(akms.begin(), akms.end());
  std::string text = get_akm(akms);
  text += ". ";
  const uint16_t pmkid_count = rsn.pmkid_count.value_or(0);
  if (pmkid_count > 0 && text.find("FT") == std::string::npos) text.insert(0, "OKC -");

  BSSID* bssid = client.parent->current_bssid();
  if (!bssid) return std::string(akm_error);
  const bool ap_pmf_capable = !bssid->security.empty() && bssid->pmf_capable;
  if (bssid->security.empty()) bssid->parse_security(rsn);

  if (pmkid_count > 0) fmt::format_to(std::back_inserter(text), "PMKID Count{}. ", pmkid_count);
  // Both sides capable of management frame protection use it. A client may
  // leave out the group management cipher when it is the default
  // (BIP-CMAC-128); the AP's capability counts only when its own beacon or
  // probe response showed it.
  const bool default_cipher = !rsn.group_management_cipher && rsn.mfpc() && ap_pmf_capable;
  if (default_cipher ||
      (rsn.group_management_cipher && is_pmf_group_management_cipher(rsn.group_management_cipher->type))) {
    client.pmf = true;
    text += "Using PMF. ";
  } else if (!rsn.group_management_cipher) {
    client.pmf = false;
  }
  return text;
}

// The clauses of the request type that a WPA element gives: its pairwise
// ciphers and AKM suites, "WPA/TKIP PSK . " for the common case.
std::string wpa_request_type(Client& client, const WpaElement& wpa) {
  client.pmf = false;
  if (!wpa.akm.count) return std::string(akm_error);
  const SuiteTypes akms = wpa.akm.types();
  client.association_type.emplace(akms.begin(), akms.end());
  if (BSSID* bssid = client.parent->current_bssid(); bssid && bssid->security.empty()) bssid->parse_wpa(wpa);
  std::string text = "WPA/";
  text += get_pairwise(wpa.pairwise.types());
  text += get_akm(akms);
  text += ". ";
  return text;
}

// What the request tells the roam measurement.
RoamRequest roam_request_of(const RsnElement* rsn, const WpaElement* wpa, std::span<const uint8_t> elements) {
  RoamRequest request;
  request.fast_transition = Elements(elements).contains(element_id_fast_bss_transition);
  if (wpa) {
    request.rsn = true;
    request.psk = wpa->akm.count && akm_is_psk(akm_suite_set(wpa->akm.types()));
  }
  if (!rsn) return request;
  request.rsn = true;
  request.pmkid = rsn->pmkid_count.value_or(0) > 0;
  request.psk = rsn->akm.count && akm_is_psk(akm_suite_set(rsn->akm.types()));
  return request;
}

// The request's WPA element, when it has no RSN element.
std::optional<WpaElement> wpa_of(std::span<const uint8_t> elements) {
  for (const Element& e : Elements(elements))
    if (is_wpa_element(e)) return WpaElement::parse(e.body);
  return std::nullopt;
}

}  // namespace

void Client::process_assoc_request(const Dot11Frame& frame, bool reassoc) {
  RecordContext& context = *parent;
  try {
    const std::span<const uint8_t> elements = assoc_request_elements(frame.body(), reassoc);

    if (context.profiler) {
      const std::optional<MacAddress> transmitter = frame.addr2();
      if (!transmitter) throw MissingField("source address");
      Profile profile = context.profiler->profile(*transmitter, elements);
      // A request the profiler could not read leaves nothing of its profile.
      if (profile.failure) throw std::runtime_error(std::string(*profile.failure));
      manufacturer = std::move(profile.manufacturer);
      if (capabilities.count(profile.ssid) == 0)
        capabilities.emplace(std::move(profile.ssid), context.capability_pool.share(std::move(profile.capabilities)));
    }

    std::string request_type = "Type: ";
    std::optional<RsnElement> rsn;
    std::optional<WpaElement> wpa;
    size_t rsn_end = 0;
    if (const auto rsn_element = Elements(elements).find(dot11ie_rsn)) {
      rsn.emplace(RsnElement::parse(rsn_element->body));
      rsn_end = end_of(*rsn_element, elements);
      if (rsn->pmkids_present() && parent->frame.bssid)
        pmkids_of(*parent->frame.bssid).association += static_cast<int>(rsn->pmkids_present());
      request_type += rsn_request_type(*this, *rsn);
    } else if ((wpa = wpa_of(elements))) {
      request_type += wpa_request_type(*this, *wpa);
    } else {
      request_type += "Open";
      pmf = false;
    }

    bool without_length = false;
    if (const auto ssid_body = first_ssid_body(elements, without_length)) {
      if (!ssid_body->empty() && !is_strict_utf8(*ssid_body)) {
        ++stats_invalid_frame;
        context.stats_invalid_frame_inc("Frame with non Ascii SSID name, possibly bad FCS");
      } else {
        std::string info = request_type;
        info += "To SSID:";
        if (ssid_body->empty())
          info += wildcard_ssid;
        else
          info.append(ssid_body->begin(), ssid_body->end());
        const EventMark mark{.kind = EventMark::Kind::assoc_request,
                             .side = EventMark::Side::client,
                             .network = rsn || wpa ? EventMark::Network::rsn : EventMark::Network::no_rsn};
        if (reassoc) {
          add_event(Client_Events_ID::reassoc_req, std::move(info)).set_mark(mark);
          ++reassoc_tx_count;
        } else {
          add_event(Client_Events_ID::assoc_req, std::move(info)).set_mark(mark);
          ++assoc_tx_count;
        }
        send_state_machine(client_state_assoc_req);
        note_request_ssid(*ssid_body);
        // Encrypted data is expected again only after the new handshake.
        protected_tx = false;
        roam_assoc_request(*this, roam_request_of(rsn ? &*rsn : nullptr, wpa ? &*wpa : nullptr, elements));
      }
    }

    if (reassoc && rsn && request_type.find("FT") != std::string::npos)
      _validatePMKR1Name(*rsn, elements.subspan(rsn_end));
    mlo_assoc_request(*this, frame, elements);
  } catch (const MissingField& missing) {
    count_missing(context, "Frame with missing ", missing.what(), " field");
  } catch (...) {
    context.add_exception("Client::process_assoc_request");
  }
}

// PMKR1Name = Truncate-128(SHA-256("FT-R1N" || PMKR0Name || R1KH-ID || S1KH-ID)),
// the key name the client must send as the PMKID of its FT reassociation.
void Client::_validatePMKR1Name(const RsnElement& rsn, std::span<const uint8_t> after_rsn) {
  if (!PMKR0Name) return;
  const auto ft = find_fast_bss_transition(after_rsn);
  if (!ft) {
    parent->stats_invalid_frame_inc("Frame with missing field Fast BSS Transition element");
    return;
  }
  const auto r1kh = ft->options().find(ft_subelement_r1kh_id);
  if (!r1kh || r1kh->data().empty()) return;
  if (r1kh->truncated()) {
    parent->stats_invalid_frame_inc("Frame with missing field R1KH-ID");
    return;
  }
  if (rsn.pmkids_present() == 0) {
    parent->stats_invalid_frame_inc("Frame with missing field PMKID list");
    return;
  }

  static constexpr std::string_view label = "FT-R1N";
  std::array<uint8_t, label.size() + pmkid_length + 255 + 6> input{};
  size_t n = 0;
  auto put = [&](std::span<const uint8_t> octets) {
    std::memcpy(input.data() + n, octets.data(), octets.size());
    n += octets.size();
  };
  put({reinterpret_cast<const uint8_t*>(label.data()), label.size()});
  put(*PMKR0Name);
  put(r1kh->data());
  put(address.octets);
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(input.data(), n, digest.data());
  const std::span<const uint8_t> expected(digest.data(), pmkid_length);
  const std::span<const uint8_t> sent = rsn.pmkid(0);

  if (std::equal(sent.begin(), sent.end(), expected.begin())) {
    std::string info = "Valid FT PMKR1Name from client: ";
    append_hex(info, expected);
    add_event(Client_Events_ID::info, std::move(info));
  } else {
    std::string info = "Invalid FT PMKR1Name from client: ";
    append_hex(info, sent);
    info += ", Expected: ";
    append_hex(info, expected);
    add_event(Client_Events_ID::error, std::move(info));
  }
}

// ---- Authentication ------------------------------------------------------------------------------------

// The event first, so a `no_auth_response` the state machine raises follows it.
void Client::add_auth_request_event(std::string info, const EventMark& mark) {
  add_event(Client_Events_ID::auth_req, std::move(info)).set_mark(mark);
  send_state_machine(client_state_auth_req);
  ++auth_tx_count;
}

void Client::add_auth_response_fail_event(std::string info, const EventMark& mark) {
  add_event(Client_Events_ID::auth_resp_fail, std::move(info)).set_mark(mark);
  send_state_machine(client_state_authe_failed);
  ++auth_rx_count;
}

void Client::add_auth_response_success_event(std::string info, const EventMark& mark) {
  add_event(Client_Events_ID::auth_resp_suc, std::move(info)).set_mark(mark);
  send_state_machine(client_state_authenticated);
  ++auth_rx_count;
}

}  // namespace tarnwick
