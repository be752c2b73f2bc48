// Join attempts and their verdicts, read from a client's timeline after the
// frame loop, from the marks the handlers set on its events. An attempt
// begins with an authentication or association request (or the AP's answer,
// or a handshake or EAP message, when the client's side was not captured) and
// ends with data flowing both ways, a refusal, a teardown, a new request after
// a silence or a WPS registration's end. The cause is decided from which
// frames are there and in what order; a cause that rests on a frame being
// absent holds only when the capture gave the answer time to come, and is not
// decided when the capture missed much of the client's traffic around the
// attempt.
#include "records/client_verdict.h"

#include <algorithm>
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
using Kind = EventMark::Kind;
using Side = EventMark::Side;
using Network = EventMark::Network;

struct CauseEntry {
  VerdictCause cause;
  std::string_view name;
  VerdictOutcome outcome;
};

constexpr std::array<CauseEntry, 21> cause_table{{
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
    {VerdictCause::wps_registration_complete, "wps_registration_complete", VerdictOutcome::undecided},
    {VerdictCause::not_decidable, "not_decidable", VerdictOutcome::undecided},
    {VerdictCause::join_not_finished, "join_not_finished", VerdictOutcome::undecided},
    {VerdictCause::no_join_attempt, "no_join_attempt", VerdictOutcome::no_attempt},
}};

const CauseEntry& entry_of(VerdictCause cause) { return cause_table[static_cast<size_t>(cause)]; }

// A deauthentication or disassociation on the timeline.
struct Teardown {
  Side side = Side::ap;
  bool deauthentication = true;
  std::optional<int> reason;
  bool by_ap() const { return side != Side::client; }
  // Reasons by which an AP says it waited for the handshake in vain.
  bool handshake_timed_out() const {
    return by_ap() && reason && (*reason == 2 || *reason == 15 || *reason == 23);
  }
};

std::optional<Teardown> teardown_of(const EventMark& mark) {
  if (mark.kind != Kind::deauthentication && mark.kind != Kind::disassociation) return std::nullopt;
  return Teardown{mark.side, mark.kind == Kind::deauthentication,
                  mark.has_code ? std::optional<int>(mark.code) : std::nullopt};
}

bool auth_success(const EventMark& mark) {
  return mark.code == status_success || mark.code == status_SAE_HASH_TO_ELEMENT;
}

// What one attempt showed, in the order the frames came.
struct Attempt {
  size_t first = 0, last = 0;  // event indices
  bool heard_client = false;   // a frame the client sent is in the attempt
  bool auth_req = false, auth_ok = false, sae = false, sae_commit_ok = false, sae_confirm_sent = false;
  std::optional<uint16_t> auth_refusal;  // status of the last refusal not followed by success
  bool assoc_req = false, assoc_ok = false;
  std::optional<uint16_t> assoc_refusal;
  Network network = Network::unknown;
  int m1 = 0, m1_after_m2 = 0, m2 = 0, m3 = 0, m3_sent = 0, m4 = 0;
  bool completed = false;
  std::optional<size_t> key_proof;  // a protected frame under the new key
  bool eap = false, eap_success = false, eap_failure = false, eap_nak_from = false, eap_nak_to = false;
  bool eap_waiting_client = false;  // the last EAP frame was the AP's
  std::string eap_method;
  bool wps = false;                  // a WPS registration that ended as WPS ends
  std::optional<size_t> joined_at;   // event index of data both ways / handshake done / key in use
  std::optional<size_t> data_at;     // event index of data both ways
  std::optional<Teardown> teardown;  // the teardown that ended the attempt
  std::optional<Teardown> group_teardown;  // a broadcast one, when nothing of the attempt followed it
  bool ended = false;                // torn down: only the handshake going on continues it

  bool past_association() const {
    return m1 || m2 || m3 || m4 || eap || joined_at || teardown || assoc_ok || assoc_refusal;
  }
  std::optional<Teardown> final_teardown() const { return teardown ? teardown : group_teardown; }
};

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
  void touch(size_t i) {
    cur_->last = i;
    cur_->group_teardown.reset();
  }
  // Seconds since the attempt's last frame.
  double silence(size_t i) const {
    if (!cur_) return 0;
    const auto now = events_[i].epoch_seconds(), before = events_[cur_->last].epoch_seconds();
    return now && before ? *now - *before : 0;
  }
  bool quiet_for_long(size_t i) const { return silence(i) > new_attempt_silence_seconds; }

  void step(size_t i, const Event& e) {
    const EventMark& mark = e.mark();
    if (const auto teardown = teardown_of(mark)) return torn_down(i, *teardown);
    switch (mark.kind) {
      case Kind::auth_request: return auth_request(i, mark);
      case Kind::auth_response: return auth_response(i, mark);
      case Kind::assoc_request: return assoc_request(i, mark);
      case Kind::assoc_response: return assoc_response(i, mark);
      case Kind::key_message: return key_message(i, mark);
      case Kind::key_in_use: return key_proof(i);
      case Kind::data_both_ways: return data(i);
      case Kind::wps_complete: return wps(i);
      default: break;
    }
    const auto id = static_cast<Id>(e.event_id());
    switch (id) {
      case Id::eapol_4_way_complete:
        if (!cur_ || cur_->ended) return;
        cur_->completed = true;
        if (!cur_->joined_at) cur_->joined_at = i;
        touch(i);
        break;
      case Id::protected_action_from:
      case Id::protected_action_to:
        key_proof(i);
        break;
      case Id::eap_sucess:
      case Id::eap_failure:
      case Id::eap_req:
      case Id::eap_resp:
      case Id::eap_id_req:
      case Id::eap_id_resp:
      case Id::eap_nak_from:
      case Id::eap_nak_to:
        eap(i, id, e.info());
        break;
      default:
        break;
    }
  }

  void torn_down(size_t i, const Teardown& teardown) {
    if (!cur_) return;
    if (cur_->joined_at) return close();
    // A broadcast teardown ends the attempt only when nothing of it follows.
    if (teardown.side == Side::group) {
      cur_->group_teardown = teardown;
      return;
    }
    cur_->teardown = teardown;
    cur_->ended = true;
    cur_->last = i;
  }

  void auth_request(size_t i, const EventMark& mark) {
    const bool sae = mark.algorithm == dot11_auth_sae;
    const bool confirm = sae && mark.message == 2;
    if (!cur_ || cur_->ended || quiet_for_long(i) || cur_->wps ||
        (!confirm && (cur_->assoc_req || cur_->past_association() || (cur_->auth_refusal && !cur_->sae))))
      open(i);
    Attempt& a = *cur_;
    a.auth_req = a.heard_client = true;
    a.sae = a.sae || sae;
    if (confirm) a.sae_confirm_sent = true;
    touch(i);
  }

  void auth_response(size_t i, const EventMark& mark) {
    // The AP's answer alone, when the client's request was not captured.
    if (!cur_ || cur_->ended || cur_->joined_at) open(i);
    Attempt& a = *cur_;
    if (!auth_success(mark)) {
      a.auth_refusal = mark.code;
    } else {
      a.auth_refusal.reset();
      if (mark.algorithm == dot11_auth_sae) {
        // The AP's commit is half way; its confirm ends the exchange.
        a.sae = true;
        (mark.message == 1 ? a.sae_commit_ok : a.auth_ok) = true;
      } else if (mark.algorithm != dot11_auth_shared_key || mark.message != 2) {
        // Shared Key: transaction 2 is the AP's challenge, 4 its result.
        a.auth_ok = true;
      }
    }
    touch(i);
  }

  void assoc_request(size_t i, const EventMark& mark) {
    if (!cur_ || cur_->ended || cur_->past_association() || quiet_for_long(i)) open(i);
    Attempt& a = *cur_;
    a.assoc_req = a.heard_client = true;
    a.network = mark.network;
    touch(i);
  }

  void assoc_response(size_t i, const EventMark& mark) {
    if (!cur_ || cur_->ended || cur_->joined_at) open(i);
    Attempt& a = *cur_;
    if (mark.code == status_success) {
      a.assoc_ok = true;
      a.assoc_refusal.reset();
    } else {
      a.assoc_refusal = mark.code;
    }
    touch(i);
  }

  void key_message(size_t i, const EventMark& mark) {
    const int n = mark.message;
    if (n < 1 || n > 4) return;                       // group key and other messages
    if (cur_ && cur_->joined_at && !cur_->ended) return;  // a rekey of a client already on
    // A new M1 after a teardown or a silence is a new handshake; any other
    // message carries on the one under way, whatever teardown came between.
    if (!cur_ || quiet_for_long(i) || (cur_->ended && n == 1)) open(i);
    Attempt& a = *cur_;
    a.ended = false;
    a.teardown.reset();
    switch (n) {
      case 1:
        ++a.m1;
        if (a.m2 && !a.m3) ++a.m1_after_m2;
        break;
      case 2:
        ++a.m2;
        a.heard_client = true;
        break;
      case 3:
        ++a.m3;
        a.m3_sent += events_[i].transmissions();
        break;
      default:
        ++a.m4;
        a.heard_client = true;
        break;
    }
    touch(i);
  }

  // Protected data or a protected robust action frame after M1 or M3: the
  // pairwise key is installed, whatever handshake messages were missed.
  void key_proof(size_t i) {
    if (!cur_ || cur_->ended || cur_->joined_at || !(cur_->m1 || cur_->m3)) return;
    cur_->key_proof = i;
    cur_->joined_at = i;
    touch(i);
  }

  void data(size_t i) {
    if (!cur_ || cur_->ended || cur_->data_at) return;
    cur_->data_at = i;
    cur_->heard_client = true;
    if (!cur_->joined_at) cur_->joined_at = i;
    touch(i);
  }

  // A WPS registration is an attempt of its own: the enrollee joins again
  // with the credentials it got.
  void wps(size_t i) {
    if (!cur_ || cur_->ended) open(i);
    cur_->wps = true;
    touch(i);
    close();
  }

  void eap(size_t i, Id id, const std::string& info) {
    if (!cur_ || (cur_->ended && id == Id::eap_id_req) || cur_->wps) open(i);
    Attempt& a = *cur_;
    a.ended = false;
    a.teardown.reset();
    a.eap = true;
    if (id == Id::eap_sucess) a.eap_success = true;
    if (id == Id::eap_failure) a.eap_failure = true;
    if (id == Id::eap_nak_from) a.eap_nak_from = true;
    if (id == Id::eap_nak_to) a.eap_nak_to = true;
    if (id == Id::eap_req && !info.empty()) a.eap_method = info;
    if (id == Id::eap_resp || id == Id::eap_id_resp || id == Id::eap_nak_from) a.heard_client = true;
    a.eap_waiting_client = id == Id::eap_req || id == Id::eap_id_req;
    touch(i);
  }
};

int64_t frame_of(const Event& e) { return e.frame_num().number().value_or(0); }

std::string times(int n) { return n == 1 ? "once" : fmt::format("{} times", n); }

std::string teardown_words(const Teardown& t) {
  return fmt::format("{}{} by the {}{}", t.side == Side::group ? "broadcast " : "",
                     t.deauthentication ? "deauthentication" : "disassociation", t.by_ap() ? "AP" : "client",
                     t.reason ? fmt::format(" (reason {})", *t.reason) : "");
}

// The counts of the attempt's stretch: from the mark at its first frame (or
// before) to the first mark after its last frame, else the end.
// The marks are in frame order: two binary searches, not a walk per attempt.
SequenceCount stretch(const std::vector<SequenceMark>& marks, const SequenceCount& total, int64_t first,
                      int64_t last) {
  const auto frame_after = [](int64_t frame, const SequenceMark& m) { return frame < m.frame; };
  const auto after_first = std::upper_bound(marks.begin(), marks.end(), first, frame_after);
  const auto after_last = std::upper_bound(marks.begin(), marks.end(), last, frame_after);
  const SequenceCount begin = after_first == marks.begin() ? SequenceCount{} : std::prev(after_first)->count;
  const SequenceCount end = after_last == marks.end() ? total : after_last->count;
  return end - begin;
}

using C = VerdictCause;
using K = VerdictConfidence;

// The verdict under construction: its cause, confidence and text.
struct Draft {
  JoinVerdict& v;
  void set(C cause, K confidence, std::string text) const {
    v.cause = cause;
    v.confidence = confidence;
    v.text = std::move(text);
  }
};

// "M2 and M4 were", the handshake messages the attempt lacks.
std::string missing_messages(const Attempt& a) {
  const int counts[] = {a.m1, a.m2, a.m3, a.m4};
  std::string out;
  int missing = 0;
  for (int n = 0; n < 4; ++n) {
    if (counts[n]) continue;
    out += fmt::format("{}M{}", out.empty() ? "" : ", ", n + 1);
    ++missing;
  }
  return out + (missing == 1 ? " was" : " were");
}

void decide_joined(const Attempt& a, const std::vector<Event>& events, const Draft& d) {
  JoinVerdict& v = d.v;
  // The display filter runs to the first data both ways, else to where the
  // key showed (handshake done or a protected frame).
  const size_t joined = a.data_at.value_or(*a.joined_at);
  v.last_frame = frame_of(events[joined]);
  // From the attempt's first request to the first data both ways after the keys.
  if ((a.auth_req || a.assoc_req) && a.data_at) {
    const auto t0 = events[a.first].epoch_seconds(), t1 = events[*a.data_at].epoch_seconds();
    if (t0 && t1) v.join_ms = std::round((*t1 - *t0) * 1e6) / 1e3;
  }
  const std::string took = v.join_ms ? fmt::format(" in {:.1f} ms", *v.join_ms) : "";
  if (!a.heard_client) {
    d.set(C::joined, K::low, "Joined" + took + " (the client's own frames were not captured: read from the AP's)");
  } else if (!a.auth_req && !a.assoc_req && (a.auth_ok || a.assoc_ok)) {
    d.set(C::joined, K::medium, "Joined" + took + " (the client's requests were not captured)");
  } else if (a.m4 && !a.m3) {
    const std::string missing = a.m1 || a.m2 ? "M3 was" : "M1-M3 were";
    d.set(C::joined_handshake_not_captured, K::medium,
          "Joined" + took + "; 4-way handshake completed (M4 sent) but " + missing + " not captured");
  } else if (a.key_proof && !a.m4 && !(a.m2 && a.m3)) {
    d.set(C::joined_handshake_not_captured, K::medium,
          fmt::format("Joined{}: the key is in use (protected frame at {}) but {} not captured", took,
                      frame_of(events[*a.key_proof]), missing_messages(a)));
  } else if (a.key_proof && !a.m4) {
    d.set(C::joined, K::medium, "Joined" + took + " (M4 not captured; the client uses its new key)");
  } else if (a.network == Network::no_rsn && !a.data_at) {
    d.set(C::joined, K::medium, "Joined" + took + " (network without RSN; no data both ways captured)");
  } else {
    d.set(C::joined, K::high, "Joined" + took);
  }
}

// A network without RSN or WPA (open, WEP, 802.1X with dynamic WEP) has no
// 4-way handshake: the join is done at association, or at EAP Success when
// 802.1X runs.
std::optional<size_t> joined_without_rsn(const Attempt& a, const std::vector<Event>& events) {
  if (a.network != Network::no_rsn || !a.assoc_ok || a.m1 || a.m3) return std::nullopt;
  if (a.eap && !a.eap_success) return std::nullopt;
  for (size_t i = a.last + 1; i-- > a.first;) {
    const auto id = static_cast<Id>(events[i].event_id());
    if (a.eap ? id == Id::eap_sucess : events[i].mark().kind == Kind::assoc_response) return i;
  }
  return std::nullopt;
}

bool decide_refusal(const Attempt& a, const Draft& d) {
  if (a.auth_refusal) {
    const std::string status(get_status_code(*a.auth_refusal));
    if (a.sae)
      d.set(C::sae_commit_refused, K::high, "SAE commit refused: " + status);
    else
      d.set(C::auth_refused, K::high, "Authentication refused: " + status);
  } else if (a.assoc_refusal) {
    d.set(C::assoc_refused, K::high,
          fmt::format("Association refused: Error Status code: {} ({})", *a.assoc_refusal,
                      get_status_code(*a.assoc_refusal))
              .substr(0, 221));
  } else if (a.eap_failure) {
    d.set(C::eap_failure, K::high, a.eap_method.empty() ? "EAP Failure" : "EAP Failure (method " + a.eap_method + ")");
  } else if ((a.eap_nak_from || a.eap_nak_to) && !a.eap_success) {
    d.set(C::eap_method_refused, K::high,
          a.eap_nak_from ? "The client refused the EAP method (NAK)" : "The AP refused the EAP method (NAK)");
  } else {
    return false;
  }
  return true;
}

// The causes that rest on a frame not coming.
void decide_absence(const Attempt& a, const Draft& d) {
  const std::optional<Teardown> teardown = a.final_teardown();
  const std::string torn = teardown ? "; then " + teardown_words(*teardown) : "";
  const std::string broken = teardown ? "4-way handshake broken by " + teardown_words(*teardown) : "";
  // The AP's teardown with a handshake-timeout reason is the consequence of the
  // missing answer; any other after a message sent once is what broke it.
  const bool ap_gave_up = teardown && teardown->handshake_timed_out();
  if (a.m3) {
    const bool repeated = a.m3 > 1 || a.m3_sent > 1;
    if (!repeated && teardown && !ap_gave_up)
      d.set(C::handshake_broken_by_teardown, K::medium, broken + " after M3");
    else
      d.set(C::m3_unanswered, repeated || ap_gave_up ? K::high : K::medium,
            fmt::format("M3 unanswered: the client did not install the key (M3 sent {}, no M4){}", times(a.m3_sent),
                        torn));
    return;
  }
  if (a.m2) {
    if (a.m1_after_m2 || ap_gave_up) {
      const K k = a.m1_after_m2 >= 2 || (a.m1_after_m2 && ap_gave_up) ? K::high : K::medium;
      d.set(C::wrong_passphrase_likely, k,
            fmt::format("Wrong passphrase likely: M2 sent {}, answered by a new M1 {}, no M3{}", times(a.m2),
                        times(a.m1_after_m2), torn));
    } else if (teardown) {
      d.set(C::handshake_broken_by_teardown, K::medium, broken + " after M2");
    } else {
      d.set(C::join_not_finished, K::low, "M2 sent, no M3: the capture ends before the AP answered");
    }
    return;
  }
  if (a.m1) {
    if (a.m1 == 1 && teardown && !ap_gave_up)
      d.set(C::handshake_broken_by_teardown, K::medium, broken + " after M1");
    else
      d.set(C::m1_unanswered, a.m1 > 1 || ap_gave_up ? K::high : K::medium,
            fmt::format("M1 unanswered: the client never sent M2 (M1 sent {}){}", times(a.m1), torn));
    return;
  }
  if (a.eap && !a.eap_success) {
    if (a.eap_waiting_client)
      d.set(C::eap_no_answer, K::medium, "No EAP answer from the client" + torn);
    else
      d.set(C::eap_timeout, K::medium, "EAP exchange stopped without success or failure" + torn);
    return;
  }
  if (a.sae && a.sae_commit_ok && !a.auth_ok) {
    d.set(C::sae_password_mismatch_likely, K::medium, "SAE confirm never exchanged: password mismatch likely" + torn);
    return;
  }
  if (a.sae && a.sae_confirm_sent && !a.auth_ok) {
    d.set(C::sae_password_mismatch_likely, K::medium, "SAE confirm unanswered: password mismatch likely" + torn);
    return;
  }
  const char* request = a.auth_req && !a.auth_ok && !a.assoc_req ? "authentication"
                        : a.assoc_req && !a.assoc_ok            ? "association"
                                                                : nullptr;
  // The AP tearing the client down in answer to its request refuses it.
  if (request && teardown && teardown->by_ap()) {
    d.set(C::torn_down_during_join, K::high,
          fmt::format("Join refused: the {} request answered by {}", request, teardown_words(*teardown)));
    return;
  }
  if (request) {
    d.set(C::no_answer_from_ap, K::medium, fmt::format("No answer from the AP to the {} request{}", request, torn));
    return;
  }
  if (teardown) {
    d.set(C::torn_down_during_join, K::high, "Join broken by " + teardown_words(*teardown));
    return;
  }
  d.set(C::join_not_finished, K::low, "The capture ends before the join finished");
}


// Whether the capture gives the missing answer time to come: the attempt was
// torn down, the client's timeline goes on after it, or the capture runs past
// the answer's time.
bool answer_was_due(const Attempt& a, const std::vector<Event>& events, std::optional<double> capture_end,
                    double answer_seconds, double& left_seconds) {
  left_seconds = 0;
  if (a.final_teardown() || a.last + 1 < events.size()) return true;
  // The answer is awaited since the first of the repeats the attempt ends with
  // (the rows the analysis adds between them, unmarked, do not end the run).
  size_t first = a.last;
  for (size_t i = a.last; i-- > a.first;) {
    const Event& e = events[i];
    if (e.mark().kind == Kind::none && e.event_id() != events[a.last].event_id()) continue;
    if (e.event_id() != events[a.last].event_id() || e.mark().message != events[a.last].mark().message) break;
    first = i;
  }
  const std::optional<double> since = events[first].epoch_seconds(), last = events[a.last].epoch_seconds();
  if (!since || !last) return true;
  const double end = std::max(capture_end.value_or(*last), *last);
  left_seconds = end - *last;
  return end - *since >= answer_seconds;
}

JoinVerdict decide(Attempt a, const std::vector<Event>& events, std::optional<double> capture_end) {
  JoinVerdict v;
  v.first_frame = frame_of(events[a.first]);
  v.last_frame = frame_of(events[a.last]);
  const Draft d{v};
  if (a.wps) {
    d.set(C::wps_registration_complete, K::high, "WPS registration complete");
    return v;
  }
  if (!a.joined_at) a.joined_at = joined_without_rsn(a, events);
  if (a.joined_at) {
    decide_joined(a, events, d);
    return v;
  }
  if (decide_refusal(a, d)) return v;
  decide_absence(a, d);
  // The AP accepted a client none of whose frames were captured: what the
  // AP's answers say is all there is.
  const std::optional<Teardown> teardown = a.final_teardown();
  if (!a.heard_client && a.assoc_ok && !teardown &&
      (verdict_rests_on_absence(v.cause) || v.cause == C::join_not_finished)) {
    d.set(C::joined, K::low, "Associated; the client's own frames were not captured (read from the AP's answers)");
    return v;
  }
  if (!verdict_rests_on_absence(v.cause)) return v;
  // Absence read where the client was never heard: the capture may simply
  // not reach it, unless the AP itself said it waited in vain.
  if (!a.heard_client && !(teardown && teardown->handshake_timed_out())) {
    d.set(C::not_decidable, K::low, "Not decidable: none of the client's own frames were captured (would read: " +
                                        v.text + ")");
    return v;
  }
  double left = 0;
  if (!answer_was_due(a, events, capture_end, verdict_answer_seconds(v.cause), left))
    d.set(C::join_not_finished, K::low,
          fmt::format("The capture ends {:.0f} ms after the attempt's last frame, before an answer was due "
                      "(would read: {})",
                      left * 1000, v.text));
  return v;
}

}  // namespace

std::string_view verdict_cause_name(VerdictCause cause) { return entry_of(cause).name; }

bool verdict_rests_on_absence(VerdictCause cause) {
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

double verdict_answer_seconds(VerdictCause cause) {
  switch (cause) {
    case VerdictCause::eap_no_answer:
    case VerdictCause::eap_timeout:
      return eap_answer_seconds;
    case VerdictCause::sae_password_mismatch_likely:
      return sae_answer_seconds;
    case VerdictCause::no_answer_from_ap:
      return management_answer_seconds;
    default:
      return key_answer_seconds;
  }
}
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
                                    const SequenceCount& total, std::optional<double> capture_end) {
  ClientVerdict out;
  out.frames = total;
  out.missed_share = total.missed_share();
  for (const Attempt& a : AttemptReader(events).read()) {
    JoinVerdict v = decide(a, events, capture_end);
    const SequenceCount around = stretch(marks, total, v.first_frame, v.last_frame);
    v.missed_share = around.missed_share();
    if (verdict_rests_on_absence(v.cause) && v.missed_share && *v.missed_share >= undecidable_missed_share) {
      v.text = fmt::format("Not decidable from this capture: it missed {:.0f}% of the client's frames around "
                           "the attempt (would read: {})",
                           *v.missed_share * 100, v.text);
      v.cause = VerdictCause::not_decidable;
      v.confidence = VerdictConfidence::low;
    } else if (verdict_rests_on_absence(v.cause) && v.missed_share && *v.missed_share >= doubtful_missed_share &&
               v.confidence == VerdictConfidence::high) {
      v.confidence = VerdictConfidence::medium;
    }
    out.attempts.push_back(std::move(v));
  }
  if (out.attempts.empty()) {
    out.last.missed_share = out.missed_share;
    return out;
  }
  settle_last_attempt(out);
  return out;
}

void settle_last_attempt(ClientVerdict& verdict) {
  if (verdict.attempts.empty()) return;
  verdict.failed_attempts = 0;
  for (const JoinVerdict& v : verdict.attempts)
    if (v.outcome() == VerdictOutcome::failed) ++verdict.failed_attempts;
  verdict.last = verdict.attempts.back();
  const int before = verdict.failed_attempts - (verdict.last.outcome() == VerdictOutcome::failed ? 1 : 0);
  if (before > 0) verdict.last.text += fmt::format(" (after {} failed attempt{})", before, before == 1 ? "" : "s");
}

}  // namespace tarnwick
