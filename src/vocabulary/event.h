#pragma once
// One entry of a record's timeline: where and when something happened, which
// kind of event it is, and an optional free text. Everything the report shows
// about a kind of event (name, severity, arrow, colours) lives in the
// catalogues of events_db.h, so an Event stays small: timelines hold hundreds
// of thousands of them.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/mac_address.h"

namespace tarnwick {

struct Event_Severity {
  enum Code : int { debug = 0, info = 1, warning = 2, error = 3, failure = 4 };

  // "Unknown" for any code outside the table.
  static std::string_view get_name(int code);
};

// Names of the severities, indexed by code.
inline constexpr std::array<std::string_view, 5> severity_names = {"Debug", "Info", "Warning",
                                                                   "Error", "Failure"};

// "To" and "from" are seen from the object owning the timeline: a client's
// to_device event is something the client received.
struct Event_Direction {
  enum Code : int { to_device = 0, from_device = 1, na = 2 };

  // Six U+140A (to), six U+1406 (from) in UTF-8, "------" for anything else.
  static std::string_view print_direction(int code);
  static std::string_view print_direction_to() { return print_direction(to_device); }
  static std::string_view print_direction_from() { return print_direction(from_device); }
  // "To", "From", "------" for anything else.
  static std::string_view direction_string(int code);
};

// A number that may also be absent or the marker text "NA" (rows made up after
// the frame loop have no frame of their own).
template <class T>
class NumberOrNA {
 public:
  constexpr NumberOrNA() = default;  // absent
  // Implicit, so that a plain number can be passed where one is expected.
  constexpr NumberOrNA(T value) : value_(value), kind_(Kind::number) {}  // NOLINT
  static constexpr NumberOrNA absent() { return {}; }
  static constexpr NumberOrNA na() {
    NumberOrNA v;
    v.kind_ = Kind::na;
    return v;
  }

  constexpr bool is_absent() const { return kind_ == Kind::absent; }
  constexpr bool is_na() const { return kind_ == Kind::na; }
  constexpr bool has_number() const { return kind_ == Kind::number; }
  constexpr std::optional<T> number() const {
    return has_number() ? std::optional<T>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const NumberOrNA& a, const NumberOrNA& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::number || a.value_ == b.value_);
  }

 private:
  enum class Kind : std::uint8_t { absent, number, na };
  T value_{};
  Kind kind_ = Kind::absent;
};

using FrameNumber = NumberOrNA<std::int64_t>;  // engine's running frame counter, first frame 1
using SignalLevel = NumberOrNA<int>;           // dBm

// A naive local date and time (no zone attached) at microsecond resolution.
// Differences between two of them are differences of wall-clock readings.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// Seconds since the Unix epoch, rounded to the nearest microsecond (ties to
// even), as a wall-clock reading in the machine's time zone. nullopt for a
// value that is not finite or whose date falls outside years 1 to 9999.
std::optional<LocalTime> to_local_time(double epoch_seconds);

// The same instant in UTC, rounded the same way; nullopt under the same
// conditions (years 1 to 9999 of the UTC calendar).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
std::optional<UtcTime> to_utc_time(double epoch_seconds);

// "Www, DD Mon YYYY HH:MM:SS.ffffff  " with English day and month names,
// whatever the process locale. The two trailing blanks frame an empty zone name.
std::string format_event_time(LocalTime when);

// The time an event is built from: a frame time in epoch seconds, or a text
// taken as it stands ("NA", or another event's already formatted time).
class EventTime {
 public:
  EventTime(double epoch_seconds) : value_(epoch_seconds) {}       // NOLINT: implicit by design
  EventTime(std::string text) : value_(std::move(text)) {}         // NOLINT
  EventTime(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  EventTime(const char* text) : value_(std::string(text)) {}       // NOLINT

  const std::variant<double, std::string>& value() const { return value_; }
  std::variant<double, std::string> take() && { return std::move(value_); }

 private:
  std::variant<double, std::string> value_;
};

// The BSSID column of an event: a MAC address, the marker "NA" (rows made up
// after the frame loop), or nothing.
class EventBssid {
 public:
  constexpr EventBssid() = default;                                                   // nothing
  EventBssid(const MacAddress& mac) : mac_(mac), kind_(Kind::mac) {}                 // NOLINT: implicit by design
  EventBssid(const std::optional<MacAddress>& mac) : mac_(mac.value_or(MacAddress{})), kind_(mac ? Kind::mac : Kind::none) {}  // NOLINT
  // A MAC address text, "NA" or empty. Throws std::length_error for a longer
  // text and std::invalid_argument for any other.
  EventBssid(std::string_view text);  // NOLINT
  EventBssid(const char* text) : EventBssid(std::string_view(text)) {}  // NOLINT
  static EventBssid na() {
    EventBssid b;
    b.kind_ = Kind::na;
    return b;
  }

  bool is_na() const { return kind_ == Kind::na; }
  std::optional<MacAddress> mac() const { return kind_ == Kind::mac ? std::optional<MacAddress>(mac_) : std::nullopt; }
  // "aa:bb:cc:dd:ee:ff", "NA" or "".
  std::string to_string() const;

  friend bool operator==(const EventBssid&, const EventBssid&) = default;

 private:
  enum class Kind : std::uint8_t { none, na, mac };
  MacAddress mac_{};
  Kind kind_ = Kind::none;
};

// What the join verdict reads of an event, set by the handler that makes it
// from the frame's fields (never from the display text, which may change):
// the kind of frame fact, who sent it, its status or reason code, the
// EAPOL-Key message or authentication transaction number. Eight bytes, no
// allocation.
struct EventMark {
  enum class Kind : std::uint8_t {
    none,
    deauthentication,   // code: the reason, when readable (has_code)
    disassociation,     // code: the reason, when readable
    auth_request,       // message: transaction number; algorithm
    auth_response,      // message: transaction number; algorithm; code: status
    assoc_request,      // network: what the request asks for
    assoc_response,     // code: status
    key_message,        // message: 1 to 4
    wps_complete,       // a WPS registration ended as WPS ends it (EAP Failure)
    key_in_use,         // protected data under the new key after M3
    data_both_ways,     // data frames (not EAPOL) went both ways
  };
  enum class Side : std::uint8_t { unknown, client, ap, group };
  // What an association request asks for.
  enum class Network : std::uint8_t { unknown, no_rsn, rsn };

  Kind kind = Kind::none;
  Side side = Side::unknown;
  std::uint8_t message = 0;
  std::uint8_t algorithm = 0;  // authentication algorithm number
  Network network = Network::unknown;
  bool has_code = false;
  std::uint16_t code = 0;
};

// An event's text, shared by every event that shows it: a busy site's
// timelines repeat a few thousand texts hundreds of thousands of times, and a
// shared text is neither allocated nor freed per event. Null is the empty text.
using EventText = std::shared_ptr<const std::string>;

class Event {
 public:
  // How the event's time was given, which decides what time_stamp() means.
  enum class TimeSource : std::uint8_t {
    epoch,          // a frame time that converts: time_stamp() is the local date-time
    text,           // a text: time_stamp() is 0 (nullopt here)
    unconvertible,  // a frame time that fails to convert: time_stamp() unset, time() shows 0
  };

  // The frame time is kept as a number: the local date-time and the texts
  // are made only when the report or the console asks for them.
  Event(FrameNumber frame_num, EventTime time, EventBssid bssid, int event_id, SignalLevel rssi,
        std::string info = {});
  // The same with a text already shared (EventTexts::intern).
  Event(FrameNumber frame_num, EventTime time, EventBssid bssid, int event_id, SignalLevel rssi, EventText info);

  FrameNumber frame_num() const { return frame_num_; }
  TimeSource time_source() const;
  // Seconds since the epoch when the time was given as a frame time.
  std::optional<double> epoch_seconds() const {
    return time_text_ ? std::nullopt : std::optional<double>(epoch_seconds_);
  }
  // The local date-time of the frame; nullopt when the time was given as text
  // (the 0 of a made-up row) or fails to convert.
  std::optional<LocalTime> time_stamp() const;
  // The time column of the report; nullopt when the conversion fails (shown as 0).
  std::optional<std::string> time() const;
  int event_id() const { return event_id_; }
  // A reading revised once later frames told more (kind and text together).
  void revise(int event_id, std::string info) {
    event_id_ = event_id;
    set_info(std::move(info));
  }
  // The BSSID column: "aa:bb:cc:dd:ee:ff", "NA" or "".
  std::string bssid() const { return bssid_.to_string(); }
  const EventBssid& bssid_value() const { return bssid_; }
  SignalLevel rssi() const { return rssi_; }
  const std::string& info() const { return info_ ? *info_ : no_text; }
  void set_info(std::string info);
  const EventMark& mark() const { return mark_; }
  void set_mark(const EventMark& mark) { mark_ = mark; }
  // Folded away under a summary row of the same kind in the report.
  bool hide() const { return hide_; }
  void set_hide(bool hide) { hide_ = hide; }
  // How often the frame behind the event was sent: its retransmissions are
  // counted here instead of becoming events of their own.
  int transmissions() const { return transmissions_; }
  void add_transmission() {
    if (transmissions_ < UINT16_MAX) ++transmissions_;
  }
  // How many events like it (same kind and text, one after another) it
  // stands for: a flood or a run of broadcast teardowns is one row.
  // Of several captures read as one, the index of the capture whose frame
  // raised the event; nullopt for a single capture and made-up rows.
  std::optional<std::uint8_t> source() const {
    return source_ == no_source ? std::nullopt : std::optional<std::uint8_t>(source_);
  }
  void set_source(std::uint8_t source) { source_ = source; }
  int repeats() const { return repeats_; }
  void add_repeat() {
    if (repeats_ < UINT16_MAX) ++repeats_;
  }
  // The info text with what the counts add: " (sent N times)", " (N times)".
  // `shown` is the info the row shows without them.
  std::string info_with_counts(std::string_view shown) const;

 private:
  FrameNumber frame_num_;
  double epoch_seconds_ = 0;
  SignalLevel rssi_;
  std::int32_t event_id_;
  EventBssid bssid_;
  bool hide_ = false;
  EventMark mark_;
  static constexpr std::uint8_t no_source = 0xff;
  std::uint8_t source_ = no_source;
  std::uint16_t transmissions_ = 1;
  std::uint16_t repeats_ = 1;
  EventText info_;
  static inline const std::string no_text{};
  // Only events given a time text carry one; sharing keeps copies cheap and
  // the common case (a frame time) at one null pointer.
  std::shared_ptr<const std::string> time_text_;
};

// Room for one more event on a timeline. A timeline starts with room for a
// few events rather than one: a busy site has thousands of short timelines,
// and their first reallocations were a good part of the cost of an event.
void make_room_for_event(std::vector<Event>& events);

// The event of `events` to fold a new one of kind `event_id` and text `info`
// into: one of the last `window` events with the same kind and text, else null.
Event* foldable_event(std::vector<Event>& events, int event_id, std::string_view info, size_t window = 2);

}  // namespace tarnwick
