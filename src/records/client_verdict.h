#pragma once
// The answer first: for every join attempt of a client, how it ended and
// why, and for the client one verdict line. Decided after the frame loop from
// the client's timeline (event kinds, the marks their handlers set, order and
// times), from when the capture ends, and from how much of the client's
// traffic the capture missed, told by gaps in sequence numbers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/event.h"

namespace tarnwick {

// Frames of a client's data streams: distinct frames seen and sequence
// numbers skipped (frames the capture missed). Retransmissions repeat a
// sequence number and are neither.
struct SequenceCount {
  uint32_t seen = 0;
  uint32_t missed = 0;

  // Missed frames per frame sent; nullopt before any frame.
  std::optional<double> missed_share() const {
    const uint64_t sent = uint64_t{seen} + missed;
    return sent ? std::optional<double>(static_cast<double>(missed) / static_cast<double>(sent)) : std::nullopt;
  }
  friend SequenceCount operator-(SequenceCount a, SequenceCount b) { return {a.seen - b.seen, a.missed - b.missed}; }
};

// Follows the sequence numbers of a client's streams: QoS data per TID each
// way and the client's non-QoS data (the AP numbers its non-QoS frames for
// all stations together, so those tell nothing of one client). Fixed arrays:
// nothing is allocated per frame.
class SequenceTracker {
 public:
  static constexpr unsigned from_client_non_qos = 8;   // stream of the client's non-QoS data
  static constexpr unsigned to_client_first = 9;       // streams 9..16: QoS data to the client per TID
  static constexpr unsigned stream_count = 17;
  // A jump larger than this is a new count (a restart), not frames missed.
  static constexpr int largest_gap = 256;

  void note(unsigned stream, uint16_t seq);
  // Forget the streams' last numbers (the stations count anew).
  void restart_all() { last_.fill(no_number); }
  const SequenceCount& total() const { return total_; }

 private:
  static constexpr uint16_t no_number = 0xffff;
  std::array<uint16_t, stream_count> last_ = filled();
  SequenceCount total_;
  static constexpr std::array<uint16_t, stream_count> filled() {
    std::array<uint16_t, stream_count> a{};
    a.fill(no_number);
    return a;
  }
};

// Where a join attempt may begin, with the counts up to that frame.
struct SequenceMark {
  int64_t frame = 0;
  SequenceCount count;
};

enum class VerdictOutcome : uint8_t { joined, failed, undecided, no_attempt };
enum class VerdictConfidence : uint8_t { high, medium, low };

// Fixed list; the names are stable (JSON, README).
enum class VerdictCause : uint8_t {
  joined,
  joined_handshake_not_captured,
  m1_unanswered,
  wrong_passphrase_likely,
  wrong_passphrase,
  m3_unanswered,
  handshake_broken_by_teardown,
  eap_failure,
  eap_method_refused,
  eap_no_answer,
  eap_timeout,
  sae_commit_refused,
  sae_password_mismatch_likely,
  auth_refused,
  assoc_refused,
  no_answer_from_ap,
  torn_down_during_join,
  wps_registration_complete,
  not_decidable,
  join_not_finished,
  no_join_attempt,
};

std::string_view verdict_cause_name(VerdictCause cause);
std::string_view verdict_outcome_name(VerdictOutcome outcome);
std::string_view verdict_confidence_name(VerdictConfidence confidence);
VerdictOutcome verdict_outcome_of(VerdictCause cause);

// How one join attempt ended.
struct JoinVerdict {
  VerdictCause cause = VerdictCause::no_join_attempt;
  VerdictConfidence confidence = VerdictConfidence::low;
  std::string text = "No join attempt captured";
  int64_t first_frame = 0;  // 0: none
  int64_t last_frame = 0;
  std::optional<double> join_ms;             // joined: first authentication to first data
  std::optional<double> missed_share;        // of the client's frames around the attempt
  VerdictOutcome outcome() const { return verdict_outcome_of(cause); }
  // "frame.number == N" or "frame.number >= A && frame.number <= B"; empty without frames.
  std::string display_filter() const;
};

// The client's verdict: its last attempt (the one that tells where it stands),
// the attempts before, and the share of its frames the capture missed.
struct ClientVerdict {
  JoinVerdict last;
  std::vector<JoinVerdict> attempts;
  int failed_attempts = 0;
  std::optional<double> missed_share;
  SequenceCount frames;
};

// "failed (wrong_passphrase_likely, confidence high): <text>", as the
// summary and the sheet head it.
std::string verdict_line(const JoinVerdict& verdict);
// "12.5% of the client's data frames (2 of 16)", or "unknown (no data frames)".
std::string capture_missed_text(const ClientVerdict& verdict);

// Share of missed frames above which an attempt whose verdict rests on a
// frame not being there cannot be decided.
inline constexpr double undecidable_missed_share = 0.2;
// Share at which a high confidence in such a cause drops to medium.
inline constexpr double doubtful_missed_share = 0.05;

// How long an answer may take before its absence means something: a cause
// that rests on a frame not coming holds only when the capture runs this far
// past the attempt's last frame, or the client's timeline goes on after it.
// Authentication and association: mac80211 gives up on a response after
// 200 ms and sends its request again.
inline constexpr double management_answer_seconds = 0.2;
// EAPOL-Key: hostapd sends M1 and M3 again after 100 ms the first time and
// 1 s after that (four times in all); a supplicant answers within
// milliseconds. A second covers the AP's retry or the client's answer.
inline constexpr double key_answer_seconds = 1.0;
// SAE: hostapd retransmits a commit or confirm after 40 ms, mac80211 waits
// 2/3 s for the peer; a second covers both.
inline constexpr double sae_answer_seconds = 1.0;
// EAP: an authenticator retransmits its request after 3 s by default, and
// the authentication server may take seconds to answer.
inline constexpr double eap_answer_seconds = 5.0;
// A new authentication, association or SAE commit after this long without a
// frame of the attempt begins a new attempt: a station that got no answer
// tries again within a second.
inline constexpr double new_attempt_silence_seconds = 3.0;

// Whether the cause rests on a frame not coming (an answer that may only
// have been missed), and how long that answer may take.
bool verdict_rests_on_absence(VerdictCause cause);
double verdict_answer_seconds(VerdictCause cause);

// Whether the client made a join attempt the capture shows (listed even when
// it has few frames).
inline bool has_join_attempt(const ClientVerdict& verdict) { return !verdict.attempts.empty(); }

// Decides the attempts of a timeline (events as the frame loop left them).
// `capture_end`: epoch seconds of the capture's last frame; without it the
// timeline's last event stands for it.
ClientVerdict decide_client_verdict(const std::vector<Event>& events, const std::vector<SequenceMark>& marks,
                                    const SequenceCount& total, std::optional<double> capture_end = std::nullopt);

// The failed attempts counted and the last attempt made the verdict, its
// text naming the failed attempts before it: after the attempts changed.
void settle_last_attempt(ClientVerdict& verdict);

}  // namespace tarnwick
