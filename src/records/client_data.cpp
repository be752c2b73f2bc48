// Client record: the data plane. Data and QoS Data in both directions, Null
// and QoS Null and PS-Poll from the client: traffic counters, signal and rate
// histograms, per-TID counts and sequence tracking, the CCMP packet-number
// check, retries, power save and the security checks on data.
//
// Data frames are the bulk of every capture: once a station is known nothing
// here allocates for a frame, except the per-second series (one entry per
// second) and the first retry of a given frame (one key per TID and sequence
// number, so at most 8 x 4096 per client).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "crypto/frame_protection.h"
#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "dissector/eapol_pdu.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

// Sequence numbers (and packet numbers) further apart than this are a jump.
constexpr int sequence_window = 63;
constexpr int sequence_modulus = 4096;

constexpr uint8_t cipher_tkip = 2;

// The CCMP (and GCMP) header in front of a protected body.
struct CcmpHeader {
  uint64_t pn = 0;  // PN5..PN0 as one 48-bit number
  uint8_t key_id = 0;
  bool reserved_set = false;  // reserved octet or reserved Key ID bits not zero
};

// Whether the bssid offers TKIP, as far as its record tells; true without one.
bool bssid_may_use_tkip(const BSSID* bssid) {
  if (!bssid) return true;
  if (bssid->security_rsn_ciphers.empty() && bssid->security_wpa_ciphers.empty()) return true;
  return bssid->security_rsn_ciphers.has(cipher_tkip) || bssid->security_wpa_ciphers.has(cipher_tkip);
}

// The CCMP header of a protected body; nullopt for WEP (no Ext IV), TKIP and
// a body too short to hold the header. TKIP's second octet repeats its first
// with bit 5 set and bit 7 clear (the WEP seed); a CCMP packet number can match
// that by chance, so the BSSID's ciphers decide then.
std::optional<CcmpHeader> ccmp_header(std::span<const uint8_t> body, const RecordContext& context) {
  const auto bytes = ByteReader(body).slice(0, 8);
  if (!bytes) return std::nullopt;
  const std::span<const uint8_t> h = *bytes;
  if (!(h[3] & 0x20)) return std::nullopt;
  if (h[1] == ((h[0] | 0x20) & 0x7f) && bssid_may_use_tkip(context.current_bssid())) return std::nullopt;
  CcmpHeader ccmp;
  ccmp.pn = *protection_packet_number(h);
  ccmp.key_id = h[3] >> 6;
  ccmp.reserved_set = h[2] != 0 || (h[3] & 0x1f) != 0;
  return ccmp;
}

// The body of an unprotected data frame that holds one packet behind its
// LLC header (not an A-MSDU); empty otherwise.
std::span<const uint8_t> clear_llc_body(const Dot11Frame& frame) {
  if (frame.is_protected()) return {};
  if (frame.has_qos() && (frame.qos_control().value_or(0) & 0x80)) return {};
  return frame.body();
}

bool has_signal(const FrameContext& frame) { return frame.rssi && *frame.rssi != 0; }
bool has_rate(const FrameContext& frame) { return frame.data_rate && *frame.data_rate != 0; }

// The TID of a data frame: 0 without QoS Control; nullopt, counted invalid,
// when its QoS Control octets were not captured.
std::optional<unsigned> data_tid(const Dot11Frame& frame, RecordContext& context) {
  if (!frame.has_qos()) return 0u;
  const auto qos = frame.qos_control();
  if (!qos) {
    context.stats_invalid_frame_inc("Missing field QoS Control");
    return std::nullopt;
  }
  return *qos & 0x0fu;
}

}  // namespace

void Client::_check_sleep_flag(const Dot11Frame& frame) {
  if (frame.power_mgmt()) {
    if (!sleeping) {
      add_event(Client_Events_ID::going_to_sleep);
      sleeping = true;
    }
  } else if (sleeping) {
    add_event(Client_Events_ID::going_awake);
    sleeping = false;
  }
}

void Client::add_tx_signal_and_rate(bool with_rate) {
  const FrameContext& frame = parent->frame;
  const auto second = static_cast<int64_t>(frame.time);
  if (has_signal(frame)) {
    update(rssi_tx_spreadbin, *frame.rssi);
    if (with_rate) rssi_series.add(second, *frame.rssi);
  }
  if (with_rate && has_rate(frame)) {
    update(data_tx_spreadbin, *frame.data_rate);
    rate_series.add(second, *frame.data_rate);
  }
}

bool Client::eapol_retransmission(const Dot11Frame& frame) {
  const auto transmitter = frame.addr2(), receiver = frame.addr1();
  return transmitter && receiver && parent->retransmission(*transmitter, *receiver, RecordContext::eapol_kind);
}

void Client::process_qos_data_from(const Dot11Frame& frame) {
  try {
    const auto a1 = frame.addr1();
    if (a1 && a1 == frame.addr2() && a1 == frame.addr3()) {
      add_event(Client_Events_ID::calibration);
      return;
    }
    const FrameContext& context = parent->frame;
    last_data_frame = context.time;
    roam_tracker.note_exchange(context);
    _check_sleep_flag(frame);
    add_tx_signal_and_rate(true);
    rts_tx_count = 0;
    note_sequence_from(frame);

    uint64_t pn = iv;
    const std::optional<EapolPdu> eapol = EapolPdu::of(frame);
    if (frame.is_protected()) {
      if (!parent->keyring.empty()) open_protected(frame, true);
      const auto ccmp = ccmp_header(frame.body(), *parent);
      if (!ccmp) return;  // WEP or TKIP: no packet number to follow
      if (ccmp->reserved_set) {
        ++stats_invalid_frame;
        return;
      }
      pn = ccmp->pn;
      protected_tx = true;
      // Encrypted data after M3 and before M4: the client uses its new key.
      // Said once per handshake; if no M4 follows, the capture missed it.
      if (last_state == client_state_eapol_m3 && !encrypted_after_m3_) {
        add_event(Client_Events_ID::encrypted_before_M4).set_mark({.kind = EventMark::Kind::key_in_use});
        encrypted_after_m3_ = events.size() - 1;
      }
      if (ccmp->key_id != 0) add_event(Client_Events_ID::wrong_ccmp);
    } else if (protected_tx && !eapol) {
      add_event(Client_Events_ID::clear_text_frame);
    }

    const std::optional<unsigned> tid = data_tid(frame, *parent);
    if (!tid) return;

    if (context.retry) {
      if (*tid >= tid_count) {
        ++stats_invalid_frame;
        return;
      }
      if (tid_seq_from[*tid] == context.seq) {
        auto it = multi_retry.try_emplace(RetryKey::qos(static_cast<uint8_t>(*tid), context.seq), 0).first;
        int& count = it.value();
        if (++count > data_retry_tolerance) {
          add_event(Client_Events_ID::high_retries);
          count = 0;
        }
      } else {
        ++stats_data_retrans_from_client;
      }
    } else {
      ++stats_data_from_client;
    }
    _update_tid_from(context.seq, *tid, pn, !eapol);

    if (!eapol) {
      register_tx_data();
      read_llc_payload(clear_llc_body(frame), true);
    } else if (!eapol->header_complete()) {
      parent->_stats_not_parsed_inc();
    } else if (!eapol_retransmission(frame)) {
      _proccess_eapol(frame, true);
    }
  } catch (...) {
    parent->add_exception("Client::process_qos_data_from");
  }
}

void Client::process_qos_data_to(const Dot11Frame& frame) {
  try {
    const FrameContext& context = parent->frame;
    roam_tracker.note_exchange(context);
    if (has_signal(context)) update(rssi_rx_spreadbin, *context.rssi);
    if (has_rate(context)) update(data_rx_spreadbin, *context.data_rate);
    if (context.retry)
      ++stats_data_retrans_to_client;
    else
      ++stats_data_to_client;
    rts_rx_count = 0;

    const std::optional<EapolPdu> eapol = EapolPdu::of(frame);
    if (eapol) {
      if (!eapol->header_complete()) {
        parent->stats_invalid_frame_inc(
            "Frame with missing field EAPOL header. Possible corrupted/incomplete frame ");
        return;
      }
      if (!eapol_retransmission(frame)) _proccess_eapol(frame, false);
    } else {
      register_rx_data();
      read_llc_payload(clear_llc_body(frame), false);
      if (frame.is_protected() && !parent->keyring.empty()) open_protected(frame, false);
      if (!frame.is_protected()) {
        BSSID* bssid = parent->current_bssid();
        if (!bssid) throw BssidRecordMissing(context.bssid);
        if (bssid->security_rsn || bssid->security_wpa) {
          bssid->add_event(BSSID_Events_ID::leaked_traffic);
          add_event(Client_Events_ID::ap_leaked_traffic);
        }
      }
    }

    const std::optional<unsigned> tid = data_tid(frame, *parent);
    if (!tid) return;
    // The AP numbers its non-QoS frames for every station together.
    if (frame.has_qos() && *tid < tid_count) sequences.note(SequenceTracker::to_client_first + *tid, context.seq);
    _update_tid_to(context.seq, *tid, !eapol);
  } catch (...) {
    parent->add_exception("Client::process_qos_data_to");
  }
}

void Client::_update_tid_from(uint16_t seq, unsigned tid, uint64_t pn, bool data) {
  if (tid >= tid_count) {
    add_event(Client_Events_ID::dot11, "Invalid TID from client (either device error or bad FCS frame)");
    return;
  }
  const std::optional<uint16_t> last = tid_seq_from[tid];
  if (last && *last != 0) {
    if (pn < iv) return;  // an older packet
    const uint64_t pn_difference = pn - iv;
    const int seq_difference = std::abs(int{seq} - int{*last});
    if (pn_difference >= static_cast<uint64_t>(sequence_window)) {
      // A packet-number jump is accepted only when the sequence numbers
      // jumped as far; either way the frame does not count on the TID.
      if (pn_difference == static_cast<uint64_t>(seq_difference)) iv = pn;
      return;
    }
    iv = pn;
    if (seq_difference > sequence_window) {
      const int window = (*last + sequence_window) % sequence_modulus;
      if (seq > window)
        add_event(Client_Events_ID::frame_seq_jump, fmt::format("Possible SEQ (jump) error on TID:{}", tid));
    }
  } else {
    iv = pn;
  }
  tid_seq_from[tid] = seq;
  ++tid_from_count[tid];
  tid_data_from[tid] = tid_data_from[tid] || data;
  if (!tid_bidirectional[tid] && tid_data_from[tid] && tid_data_to[tid]) {
    add_event(Client_Events_ID::traffic_bidirectional, fmt::format("Bidirectional traffic for TID:{}", tid));
    tid_bidirectional[tid] = true;
  }
}

void Client::_update_tid_to(uint16_t, unsigned tid, bool data) {
  if (tid >= tid_count) {
    add_event(Client_Events_ID::dot11, "Invalid TID to client (either device error or bad FCS frame)");
    return;
  }
  ++tid_to_count[tid];
  tid_data_to[tid] = tid_data_to[tid] || data;
  if (!tid_bidirectional[tid] && tid_data_from[tid] && tid_data_to[tid]) {
    add_event(Client_Events_ID::traffic_bidirectional, fmt::format("Bidirectional traffic for TID:{}", tid));
    tid_bidirectional[tid] = true;
  }
}

void Client::note_sequence_from(const Dot11Frame& frame) {
  if (!frame.has_qos()) {
    sequences.note(SequenceTracker::from_client_non_qos, parent->frame.seq);
  } else if (const auto qos = frame.qos_control()) {
    if ((*qos & 0x0fu) < tid_count) sequences.note(*qos & 0x0fu, parent->frame.seq);
  }
}

void Client::null_data_from(const Dot11Frame& frame) {
  const FrameContext& context = parent->frame;
  last_data_frame = context.time;
  roam_tracker.note_exchange(context);
  _check_sleep_flag(frame);
  add_tx_signal_and_rate(false);
  int& retries = multi_retry.try_emplace(RetryKey::null_frames(), 0).first.value();
  if (context.retry && context.seq == qos_null_seq) {
    if (++retries > data_retry_tolerance) {
      add_event(Client_Events_ID::high_retries);
      retries = 0;
    }
    return;
  }
  if (context.retry)
    ++stats_data_retrans_from_client;
  else
    ++stats_data_from_client;
  qos_null_seq = context.seq;
  retries = 1;
}

void Client::process_null_data_from(const Dot11Frame& frame) {
  try {
    null_data_from(frame);
  } catch (...) {
    parent->add_exception("Client::process_null_data_from");
  }
}

void Client::process_qos_null_data_from(const Dot11Frame& frame) {
  try {
    null_data_from(frame);
  } catch (...) {
    parent->add_exception("Client::process_qos_null_data_from");
  }
}

void Client::process_power_poll_from(const Dot11Frame&) {
  try {
    last_data_frame = parent->frame.time;
    roam_tracker.note_exchange(parent->frame);
    add_event(Client_Events_ID::going_awake);
    add_tx_signal_and_rate(false);
  } catch (...) {
    parent->add_exception("Client::process_power_poll_from");
  }
}

}  // namespace tarnwick
