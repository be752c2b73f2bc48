#include "vocabulary/event.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace tarnwick {
namespace {

// Fixed English names: the report reads the same on every machine, whatever
// locale the process runs in (strftime's %a and %b would follow LC_TIME).
constexpr std::array<std::string_view, 7> weekday_names = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view arrow_to = "\u140A\u140A\u140A\u140A\u140A\u140A";
constexpr std::string_view arrow_from = "\u1406\u1406\u1406\u1406\u1406\u1406";
constexpr std::string_view no_direction = "------";

constexpr int min_year = 1;
constexpr int max_year = 9999;
// Whole seconds beyond this cannot be a time_t; the year check rejects them anyway.
constexpr double max_whole_seconds = 9.2e18;

struct WholeAndMicros {
  double whole_seconds;
  double micros;  // 0 <= micros < 1e6
};

// Splits off the fraction as microseconds, rounded to nearest with ties to
// even, carrying into the whole seconds when the rounding reaches a full second.
WholeAndMicros split_seconds(double epoch_seconds) {
  double whole = 0;
  double micros = std::nearbyint(std::modf(epoch_seconds, &whole) * 1e6);
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1;
  } else if (micros < 0) {
    micros += 1e6;
    whole -= 1;
  }
  return {whole, micros};
}

}  // namespace

std::string_view Event_Severity::get_name(int code) {
  if (code < 0 || code >= static_cast<int>(severity_names.size())) return "Unknown";
  return severity_names[static_cast<std::size_t>(code)];
}

std::string_view Event_Direction::print_direction(int code) {
  switch (code) {
    case to_device:
      return arrow_to;
    case from_device:
      return arrow_from;
    default:
      return no_direction;
  }
}

std::string_view Event_Direction::direction_string(int code) {
  switch (code) {
    case to_device:
      return "To";
    case from_device:
      return "From";
    default:
      return no_direction;
  }
}

std::optional<LocalTime> to_local_time(double epoch_seconds) {
  if (!std::isfinite(epoch_seconds)) return std::nullopt;
  auto [whole, micros] = split_seconds(epoch_seconds);
  if (std::fabs(whole) > max_whole_seconds) return std::nullopt;

  const auto whole_time = static_cast<std::time_t>(whole);
  std::tm local{};
  if (localtime_r(&whole_time, &local) == nullptr) return std::nullopt;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < min_year || year > max_year) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{static_cast<int>(year)},
                            month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  // Zones with leap seconds report second 60; a wall-clock reading has no such second.
  const int second = std::min(local.tm_sec, 59);
  return local_days{sys_days{date}.time_since_epoch()} + hours{local.tm_hour} +
         minutes{local.tm_min} + std::chrono::seconds{second} +
         microseconds{static_cast<long long>(micros)};
}

std::optional<UtcTime> to_utc_time(double epoch_seconds) {
  if (!std::isfinite(epoch_seconds)) return std::nullopt;
  auto [whole, micros] = split_seconds(epoch_seconds);
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr double first_second = -62135596800.0;
  constexpr double last_second = 253402300799.0;
  if (whole < first_second || whole > last_second) return std::nullopt;
  using namespace std::chrono;
  return UtcTime{seconds{static_cast<long long>(whole)}} + microseconds{static_cast<long long>(micros)};
}

std::string format_event_time(LocalTime when) {
  using namespace std::chrono;
  const auto date_part = floor<days>(when);
  const year_month_day date{date_part};
  const hh_mm_ss clock{when - date_part};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d}.{:06d}  ",
                     weekday_names[weekday{date_part}.c_encoding()],
                     static_cast<unsigned>(date.day()),
                     month_names[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count(), clock.subseconds().count());
}

EventBssid::EventBssid(std::string_view text) {
  if (text.empty()) return;
  if (text == "NA") {
    kind_ = Kind::na;
    return;
  }
  if (text.size() > 17) throw std::length_error(fmt::format("BSSID text too long for an event: '{}'", text));
  auto mac = MacAddress::parse(text);
  if (!mac) throw std::invalid_argument(fmt::format("not a BSSID: '{}'", text));
  mac_ = *mac;
  kind_ = Kind::mac;
}

std::string EventBssid::to_string() const {
  switch (kind_) {
    case Kind::mac: return mac_.to_string();
    case Kind::na: return "NA";
    case Kind::none: break;
  }
  return {};
}

namespace {

EventText text_of_one_event(std::string info) {
  return info.empty() ? nullptr : std::make_shared<const std::string>(std::move(info));
}

}  // namespace

Event::Event(FrameNumber frame_num, EventTime time, EventBssid bssid, int event_id, SignalLevel rssi,
             std::string info)
    : Event(frame_num, std::move(time), bssid, event_id, rssi, text_of_one_event(std::move(info))) {}

Event::Event(FrameNumber frame_num, EventTime time, EventBssid bssid, int event_id, SignalLevel rssi, EventText info)
    : frame_num_(frame_num), rssi_(rssi), event_id_(event_id), bssid_(bssid), info_(std::move(info)) {
  auto given = std::move(time).take();
  if (auto* text = std::get_if<std::string>(&given))
    time_text_ = std::make_shared<const std::string>(std::move(*text));
  else
    epoch_seconds_ = std::get<double>(given);
}

void Event::set_info(std::string info) { info_ = text_of_one_event(std::move(info)); }

Event::TimeSource Event::time_source() const {
  if (time_text_) return TimeSource::text;
  return to_local_time(epoch_seconds_) ? TimeSource::epoch : TimeSource::unconvertible;
}

std::optional<LocalTime> Event::time_stamp() const {
  if (time_text_) return std::nullopt;
  return to_local_time(epoch_seconds_);
}

std::optional<std::string> Event::time() const {
  if (time_text_) return *time_text_;
  if (auto local = to_local_time(epoch_seconds_)) return format_event_time(*local);
  return std::nullopt;
}

std::string Event::info_with_counts(std::string_view shown) const {
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  std::string text(shown);
  if (repeats_ > 1) text += fmt::format(" ({} times)", repeats_);
  if (transmissions_ > 1) text += fmt::format(" (sent {} times)", transmissions_);
  return text;
}

void make_room_for_event(std::vector<Event>& events) {
  constexpr size_t first_room = 8;
  if (events.size() == events.capacity()) events.reserve(std::max(first_room, events.capacity() * 2));
}

Event* foldable_event(std::vector<Event>& events, int event_id, std::string_view info, size_t window) {
  for (size_t i = events.size(); i > 0 && events.size() - i < window; --i) {
    Event& event = events[i - 1];
    if (event.event_id() == event_id && event.info() == info) return &event;
  }
  return nullptr;
}

}  // namespace tarnwick
