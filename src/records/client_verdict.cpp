// Join attempts and their verdicts, read from a client's timeline after the
// frame loop. An attempt begins with an authentication or association request
// (or a handshake message when the capture starts inside one) and ends with
// data flowing both ways, a refusal or a teardown. The cause is decided from
// which frames are there and in what order; a cause that rests on a frame
// being absent is not decided when the capture missed much of the client's
// traffic around the attempt.
#include "records/client_verdict.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vocabulary/constants.h"
#include "vocabulary/events_db.h"

namespace tarnwick {

void SequenceTracker::note(unsigned stream, uint16_t seq) {
  if (stream >= stream_count) return;
  seq &= 0x0fff;
  uint16_t& last = last_[stream];
  if (last != no_number) {
    const int step = (int{seq} - int{last} + 4096) % 4096;
    // A retransmission, or a frame shortly older than the last.
    if (step == 0 || step >= 4096 - largest_gap) return;
    // Further apart either way: the station counts anew (a new association).
    if (step <= largest_gap) total_.missed += static_cast<uint32_t>(step - 1);
  }
  last = seq;
  ++total_.seen;
}

namespace {

using Id = Client_Events_ID;

struct CauseEntry {
  VerdictCause cause;
  std::string_view name;
  VerdictOutcome outcome;
};

constexpr std::array<CauseEntry, 20> cause_table{{
    {VerdictCause::joined, "joined", VerdictOutcome::joined},
    {VerdictCause::joined_handshake_not_captured, "joined_handshake_not_captured", VerdictOutcome::joined},
    {VerdictCause::m1_unanswered, "m1_unanswered", VerdictOutcome::failed},
    {VerdictCause::wrong_passphrase_likely, "wrong_passphrase_likely", VerdictOutcome::failed},
    {VerdictCause::wrong_passphrase, "wrong_passphrase", VerdictOutcome::failed},
    {VerdictCause::m3_unanswered, "m3_unanswered", VerdictOutcome::failed},
    {VerdictCause::handshake_broken_by_teardown, "handshake_broken_by_teardown", VerdictOutcome::failed},
    {VerdictCause::eap_failure, "eap_failure", VerdictOutcome::failed},
    {VerdictCause::eap_method_refused, "eap_method_refused", VerdictOutcome::failed},
    {VerdictCause::eap_no_answer, "eap_no_answer", VerdictOutcome::failed},
    {VerdictCause::eap_timeout, "eap_timeout", VerdictOutcome::failed},
    {VerdictCause::sae_commit_refused, "sae_commit_refused", VerdictOutcome::failed},
    {VerdictCause::sae_password_mismatch_likely, "sae_password_mismatch_likely", VerdictOutcome::failed},
    {VerdictCause::auth_refused, "auth_refused", VerdictOutcome::failed},
    {VerdictCause::assoc_refused, "assoc_refused", VerdictOutcome::failed},
    {VerdictCause::no_answer_from_ap, "no_answer_from_ap", VerdictOutcome::failed},
    {VerdictCause::torn_down_during_join, "torn_down_during_join", VerdictOutcome::failed},
    {VerdictCause::not_decidable, "not_decidable", VerdictOutcome::undecided},
    {VerdictCause::join_not_finished, "join_not_finished", VerdictOutcome::undecided},
    {VerdictCause::no_join_attempt, "no_join_attempt", VerdictOutcome::no_attempt},
}};

const CauseEntry& entry_of(VerdictCause cause) { return cause_table[static_cast<size_t>(cause)]; }

// A deauthentication or disassociation on the timeline.
struct Teardown {
  bool by_ap = true;
  bool deauthentication = true;
  std::optional<int> reason;
  std::string text;
};

std::optional<int> reason_in(std::string_view info) {
  const auto at = info.find("Reason:");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = info.substr(at + 7);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end == digits.data()) return std::nullopt;
  return value;
}

std::optional<Teardown> teardown_of(const Event& event) {
  const auto id = static_cast<Id>(event.event_id());
  const std::string& info = event.info();
  if (id == Id::dissasociate_rx || id == Id::dissasociate_tx)
    return Teardown{id == Id::dissasociate_rx, false, reason_in(info), info};
  if ((id == Id::warning || id == Id::info) && info.starts_with("Deauth"))
    return Teardown{!info.starts_with("Deauth from client"), true, reason_in(info), info};
  return std::nullopt;
}

constexpr std::string_view failed_prefix = "Failed, Status code:";

// What one attempt showed, in the order the frames came.
struct Attempt {
  size_t first = 0, last = 0;  // event indices
  bool auth_req = false, auth_ok = false, sae = false, sae_commit_ok = false, sae_confirm_sent = false;
  std::optional<std::string> auth_refusal;  // status text of the last refusal not followed by success
  bool assoc_req = false, assoc_ok = false;
  std::optional<std::string> assoc_refusal;
  int m1 = 0, m1_after_m2 = 0, m2 = 0, m3 = 0, m3_sent = 0, m4 = 0;
  bool completed = false, m4_not_captured = false;
  bool eap = false, eap_success = false, eap_failure = false, eap_nak_from = false, eap_nak_to = false;
  bool eap_waiting_client = false;  // the last EAP frame was the AP's
  std::string eap_method;
  std::optional<size_t> joined_at;  // event index of data both ways / handshake done
  std::optional<size_t> data_at;    // event index of data both ways
  std::optional<Teardown> teardown;
  size_t teardown_at = 0;

  bool past_association() const {
    return m1 || m2 || m3 || m4 || eap || joined_at || teardown || assoc_ok || assoc_refusal;
  }
};

// "EAPoL M1", alone or followed by its key details in brackets.
bool is_m(const Event& e, Id id, std::string_view message) {
  if (static_cast<Id>(e.event_id()) != id) return false;
  const std::string_view info = e.info();
  return info.starts_with(message) && (info.size() == message.size() || info.substr(message.size()).starts_with(" ("));
}

class AttemptReader {
 public:
  explicit AttemptReader(const std::vector<Event>& events) : events_(events) {}

  std::vector<Attempt> read() {
    for (size_t i = 0; i < events_.size(); ++i) step(i, events_[i]);
    close();
    return std::move(done_);
  }

 private:
  const std::vector<Event>& events_;
  std::optional<Attempt> cur_;
  std::vector<Attempt> done_;

  void close() {
    if (cur_) done_.push_back(std::move(*cur_));
    cur_.reset();
  }
  Attempt& open(size_t i) {
    close();
    cur_.emplace();
    cur_->first = cur_->last = i;
    return *cur_;
  }
  void touch(size_t i) { cur_->last = i; }

  void step(size_t i, const Event& e) {
    const auto id = static_cast<Id>(e.event_id());
    const std::string& info = e.info();
    if (const auto teardown = teardown_of(e)) {
      if (cur_ && !cur_->joined_at) {
        cur_->teardown = *teardown;
        cur_->teardown_at = i;
        touch(i);
      }
      close();
      return;
    }
    switch (id) {
      case Id::auth_req: {
        const bool confirm = info.find("Status:Confirmed") != std::string::npos;
        if (!cur_ || (!confirm && (cur_->assoc_req || cur_->past_association() ||
                                   (cur_->auth_refusal && !cur_->sae))))
          open(i);
        Attempt& a = *cur_;
        a.auth_req = true;
        a.sae = a.sae || info.starts_with("SAE");
        if (confirm) a.sae_confirm_sent = true;
        touch(i);
        break;
      }
      case Id::auth_resp_suc:
        if (!cur_) return;
        cur_->auth_refusal.reset();
        // Under SAE the AP's commit is half way; its confirm ends the exchange.
        if (cur_->sae && info.find("Status:Confirmed") == std::string::npos)
          cur_->sae_commit_ok = true;
        else
          cur_->auth_ok = true;
        touch(i);
        break;
      case Id::auth_resp_fail:
        if (!cur_) open(i);
        cur_->auth_refusal = info.starts_with(failed_prefix) ? info.substr(failed_prefix.size()) : info;
        touch(i);
        break;
      case Id::assoc_req:
      case Id::reassoc_req:
        if (!cur_ || cur_->past_association()) open(i);
        cur_->assoc_req = true;
        touch(i);
        break;
      case Id::assoc_resp_suc:
      case Id::reassoc_resp_suc:
        if (!cur_) return;
        cur_->assoc_ok = true;
        cur_->assoc_refusal.reset();
        touch(i);
        break;
      case Id::assoc_resp_fail:
      case Id::reassoc_resp_fail:
        if (!cur_) open(i);
        cur_->assoc_refusal = info;
        touch(i);
        break;
      case Id::eap_key_to:
      case Id::eap_key_from:
        handshake(i, e);
        break;
      case Id::eapol_4_way_complete:
        if (!cur_) return;
        cur_->completed = true;
        if (!cur_->joined_at) cur_->joined_at = i;
        touch(i);
        break;
      case Id::traffic_bidirectional:
        if (!cur_ || !info.empty() || cur_->data_at) return;
        cur_->data_at = i;
        if (!cur_->joined_at) cur_->joined_at = i;
        touch(i);
        break;
      case Id::eap_sucess:
      case Id::eap_failure:
      case Id::eap_req:
      case Id::eap_resp:
      case Id::eap_id_req:
      case Id::eap_id_resp:
      case Id::eap_nak_from:
      case Id::eap_nak_to:
        eap(i, id, info);
        break;
      default:
        if (cur_ && (id == Id::info || id == Id::encrypted_before_M4) && info.starts_with("M4 not captured")) {
          cur_->m4_not_captured = true;
          if (!cur_->joined_at) cur_->joined_at = i;
          touch(i);
        }
        break;
    }
  }

  void handshake(size_t i, const Event& e) {
    const bool m1 = is_m(e, Id::eap_key_to, "EAPoL M1");
    const bool m3 = is_m(e, Id::eap_key_to, "EAPoL M3");
    const bool m2 = is_m(e, Id::eap_key_from, "EAPoL M2");
    const bool m4 = is_m(e, Id::eap_key_from, "EAPoL M4");
    if (!m1 && !m2 && !m3 && !m4) return;  // group key and other messages
    if (cur_ && cur_->joined_at) return;   // a rekey of a client already on
    if (!cur_) open(i);
    Attempt& a = *cur_;
    if (m1) {
      ++a.m1;
      if (a.m2 && !a.m3) ++a.m1_after_m2;
    } else if (m2) {
      ++a.m2;
    } else if (m3) {
      ++a.m3;
      a.m3_sent += e.transmissions();
    } else {
      ++a.m4;
    }
    touch(i);
  }

  void eap(size_t i, Id id, const std::string& info) {
    if (!cur_) open(i);
    Attempt& a = *cur_;
    a.eap = true;
    if (id == Id::eap_sucess) a.eap_success = true;
    if (id == Id::eap_failure) a.eap_failure = true;
    if (id == Id::eap_nak_from) a.eap_nak_from = true;
    if (id == Id::eap_nak_to) a.eap_nak_to = true;
    if (id == Id::eap_req && !info.empty()) a.eap_method = info;
    a.eap_waiting_client = id == Id::eap_req || id == Id::eap_id_req;
    touch(i);
  }
};

int64_t frame_of(const Event& e) { return e.frame_num().number().value_or(0); }

std::string times(int n) { return n == 1 ? "once" : fmt::format("{} times", n); }

std::string teardown_words(const Teardown& t) {
  return fmt::format("{} by the {}{}", t.deauthentication ? "deauthentication" : "disassociation",
                     t.by_ap ? "AP" : "client", t.reason ? fmt::format(" (reason {})", *t.reason) : "");
}

// The counts of the attempt's stretch: from the mark at its first frame (or
// before) to the first mark after its last frame, else the end.
SequenceCount stretch(const std::vector<SequenceMark>& marks, const SequenceCount& total, int64_t first,
                      int64_t last) {
  SequenceCount begin, end = total;
  for (const SequenceMark& m : marks) {
    if (m.frame <= first) begin = m.count;
    if (m.frame > last) {
      end = m.count;
      break;
    }
  }
  return end - begin;
}

JoinVerdict decide(const Attempt& a, const std::vector<Event>& events) {
  JoinVerdict v;
  v.first_frame = frame_of(events[a.first]);
  v.last_frame = frame_of(events[a.last]);
  auto set = [&v](VerdictCause cause, VerdictConfidence confidence, std::string text) {
    v.cause = cause;
    v.confidence = confidence;
    v.text = std::move(text);
  };
  using C = VerdictCause;
  using K = VerdictConfidence;
  const std::string torn = a.teardown ? "; then " + teardown_words(*a.teardown) : "";

  if (a.joined_at) {
    // Up to the first data both ways, else to the end of the handshake.
    const size_t joined = a.data_at.value_or(*a.joined_at);
    v.last_frame = frame_of(events[joined]);
    // Timed from the first authentication (or association) request only.
    if (a.auth_req || a.assoc_req) {
      const auto t0 = events[a.first].epoch_seconds(), t1 = events[joined].epoch_seconds();
      if (t0 && t1) v.join_ms = std::round((*t1 - *t0) * 1e6) / 1e3;
    }
    const std::string took = v.join_ms ? fmt::format(" in {:.1f} ms", *v.join_ms) : "";
    if (a.m4 && !a.m3) {
      const std::string missing = a.m1 || a.m2 ? "M3 was" : "M1-M3 were";
      set(C::joined_handshake_not_captured, K::medium,
          "Joined" + took + "; 4-way handshake completed (M4 sent) but " + missing + " not captured");
    } else if (a.m4_not_captured && !a.m4) {
      set(C::joined, K::medium, "Joined" + took + " (M4 not captured; the client uses its new key)");
    } else {
      set(C::joined, K::high, "Joined" + took);
    }
    return v;
  }
  if (a.auth_refusal) {
    if (a.sae)
      set(C::sae_commit_refused, K::high, "SAE commit refused: " + *a.auth_refusal);
    else
      set(C::auth_refused, K::high, "Authentication refused: " + *a.auth_refusal);
    return v;
  }
  if (a.assoc_refusal) {
    set(C::assoc_refused, K::high, "Association refused: " + a.assoc_refusal->substr(0, 200));
    return v;
  }
  if (a.eap_failure) {
    set(C::eap_failure, K::high, a.eap_method.empty() ? "EAP Failure" : "EAP Failure (method " + a.eap_method + ")");
    return v;
  }
  if ((a.eap_nak_from || a.eap_nak_to) && !a.eap_success) {
    set(C::eap_method_refused, K::high,
        a.eap_nak_from ? "The client refused the EAP method (NAK)" : "The AP refused the EAP method (NAK)");
    return v;
  }
  // From here the cause rests on frames that are not there. A handshake
  // message sent once and then a teardown: the teardown broke it.
  const std::string broken = a.teardown ? "4-way handshake broken by " + teardown_words(*a.teardown) : "";
  if (a.m3) {
    const bool repeated = a.m3 > 1 || a.m3_sent > 1;
    if (!repeated && a.teardown)
      set(C::handshake_broken_by_teardown, K::medium, broken + " after M3");
    else
      set(C::m3_unanswered, repeated ? K::high : K::medium,
          fmt::format("M3 unanswered: the client did not install the key (M3 sent {}, no M4){}", times(a.m3_sent),
                      torn));
    return v;
  }
  if (a.m2) {
    const bool ap_gives_up = a.teardown && a.teardown->by_ap;
    const bool telling_reason =
        ap_gives_up && a.teardown->reason && (*a.teardown->reason == 2 || *a.teardown->reason == 15 ||
                                              *a.teardown->reason == 23);
    if (a.m1_after_m2 || telling_reason) {
      const K k = a.m1_after_m2 >= 2 || (a.m1_after_m2 && telling_reason) ? K::high : K::medium;
      set(C::wrong_passphrase_likely, k,
          fmt::format("Wrong passphrase likely: M2 sent {}, answered by a new M1 {}, no M3{}", times(a.m2),
                      times(a.m1_after_m2), torn));
    } else if (a.teardown) {
      set(C::handshake_broken_by_teardown, K::medium, broken + " after M2");
    } else {
      set(C::join_not_finished, K::low, "M2 sent, no M3: the capture ends before the AP answered");
    }
    return v;
  }
  if (a.m1) {
    if (a.m1 == 1 && a.teardown)
      set(C::handshake_broken_by_teardown, K::medium, broken + " after M1");
    else
      set(C::m1_unanswered, a.m1 > 1 ? K::high : K::medium,
          fmt::format("M1 unanswered: the client never sent M2 (M1 sent {}){}", times(a.m1), torn));
    return v;
  }
  if (a.eap && !a.eap_success) {
    if (a.eap_waiting_client)
      set(C::eap_no_answer, K::medium, "No EAP answer from the client" + torn);
    else
      set(C::eap_timeout, K::medium, "EAP exchange stopped without success or failure" + torn);
    return v;
  }
  if (a.sae && a.sae_commit_ok && !a.auth_ok) {
    set(C::sae_password_mismatch_likely, K::medium, "SAE confirm never exchanged: password mismatch likely" + torn);
    return v;
  }
  if (a.sae && a.sae_confirm_sent && !a.auth_ok) {
    set(C::sae_password_mismatch_likely, K::medium, "SAE confirm unanswered: password mismatch likely" + torn);
    return v;
  }
  if (a.auth_req && !a.auth_ok && !a.assoc_req) {
    set(C::no_answer_from_ap, K::medium, "No answer from the AP to the authentication request" + torn);
    return v;
  }
  if (a.assoc_req && !a.assoc_ok) {
    set(C::no_answer_from_ap, K::medium, "No answer from the AP to the association request" + torn);
    return v;
  }
  if (a.teardown) {
    set(C::torn_down_during_join, K::high, "Join broken by " + teardown_words(*a.teardown));
    return v;
  }
  set(C::join_not_finished, K::low, "The capture ends before the join finished");
  return v;
}

bool rests_on_absence(VerdictCause cause) {
  switch (cause) {
    case VerdictCause::m1_unanswered:
    case VerdictCause::wrong_passphrase_likely:
    case VerdictCause::m3_unanswered:
    case VerdictCause::eap_no_answer:
    case VerdictCause::eap_timeout:
    case VerdictCause::sae_password_mismatch_likely:
    case VerdictCause::no_answer_from_ap:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view verdict_cause_name(VerdictCause cause) { return entry_of(cause).name; }
VerdictOutcome verdict_outcome_of(VerdictCause cause) { return entry_of(cause).outcome; }

std::string_view verdict_outcome_name(VerdictOutcome outcome) {
  constexpr std::array<std::string_view, 4> names{"joined", "failed", "undecided", "no_attempt"};
  return names[static_cast<size_t>(outcome)];
}

std::string_view verdict_confidence_name(VerdictConfidence confidence) {
  constexpr std::array<std::string_view, 3> names{"high", "medium", "low"};
  return names[static_cast<size_t>(confidence)];
}

std::string JoinVerdict::display_filter() const {
  if (first_frame <= 0) return {};
  if (first_frame == last_frame) return fmt::format("frame.number == {}", first_frame);
  return fmt::format("frame.number >= {} && frame.number <= {}", first_frame, last_frame);
}

std::string verdict_line(const JoinVerdict& verdict) {
  return fmt::format("{} ({}, confidence {}): {}", verdict_outcome_name(verdict.outcome()),
                     verdict_cause_name(verdict.cause), verdict_confidence_name(verdict.confidence), verdict.text);
}

std::string capture_missed_text(const ClientVerdict& verdict) {
  if (!verdict.missed_share) return "unknown (no data frames)";
  return fmt::format("{:.1f}% of the client's data frames ({} of {})", *verdict.missed_share * 100,
                     verdict.frames.missed, verdict.frames.missed + verdict.frames.seen);
}

ClientVerdict decide_client_verdict(const std::vector<Event>& events, const std::vector<SequenceMark>& marks,
                                    const SequenceCount& total) {
  ClientVerdict out;
  out.frames = total;
  out.missed_share = total.missed_share();
  for (const Attempt& a : AttemptReader(events).read()) {
    JoinVerdict v = decide(a, events);
    const SequenceCount around = stretch(marks, total, v.first_frame, v.last_frame);
    v.missed_share = around.missed_share();
    if (rests_on_absence(v.cause) && v.missed_share && *v.missed_share >= undecidable_missed_share) {
      v.text = fmt::format("Not decidable from this capture: it missed {:.0f}% of the client's frames around "
                           "the attempt (would read: {})",
                           *v.missed_share * 100, v.text);
      v.cause = VerdictCause::not_decidable;
      v.confidence = VerdictConfidence::low;
    } else if (rests_on_absence(v.cause) && v.missed_share && *v.missed_share >= undecidable_missed_share / 4 &&
               v.confidence == VerdictConfidence::high) {
      v.confidence = VerdictConfidence::medium;
    }
    if (v.outcome() == VerdictOutcome::failed) ++out.failed_attempts;
    out.attempts.push_back(std::move(v));
  }
  if (out.attempts.empty()) {
    out.last.missed_share = out.missed_share;
    return out;
  }
  out.last = out.attempts.back();
  const int before = out.failed_attempts - (out.last.outcome() == VerdictOutcome::failed ? 1 : 0);
  if (before > 0) out.last.text += fmt::format(" (after {} failed attempt{})", before, before == 1 ? "" : "s");
  return out;
}

}  // namespace tarnwick
