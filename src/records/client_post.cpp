// Client timeline after the frame loop: severity tally, late authentication
// responses, runs of summary events folded under one row, then the probe,
// sleep and buffered-traffic folding that gives the timeline the report shows.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {
namespace {

using Id = Client_Events_ID;
using Micros = std::chrono::microseconds;

// Whole microseconds: comparing them is comparing the seconds they make.
constexpr Micros max_auth_delay{static_cast<int64_t>(max_auth_response_delay * 1'000'000 + 0.5)};
constexpr Micros long_buffering{2'000'000};

// The time stamp a timeline entry takes part in differences with: a local
// date-time, or the 0 of a row whose time was given as text. Reading it from
// an entry whose frame time never converted is a failure.
struct Stamp {
  std::optional<LocalTime> local;  // nullopt: the 0 of a text time
};

class NoTimeStamp : public std::runtime_error {
 public:
  NoTimeStamp() : std::runtime_error("event has no time stamp (its frame time did not convert)") {}
};

Stamp stamp_of(const Event& event) {
  switch (event.time_source()) {
    case Event::TimeSource::epoch: return {event.time_stamp()};
    case Event::TimeSource::text: return {std::nullopt};
    case Event::TimeSource::unconvertible: break;
  }
  throw NoTimeStamp();
}

// later - earlier; a 0 or missing operand is a failure, as a date-time minus 0 is.
Micros difference(const Stamp& later, const Stamp& earlier) {
  if (!later.local || !earlier.local) throw std::invalid_argument("time difference with a time stamp of 0 or none");
  return *later.local - *earlier.local;
}

Micros difference(const Stamp& later, const std::optional<Stamp>& earlier) {
  if (!earlier) throw std::invalid_argument("time difference with a time stamp of 0 or none");
  return difference(later, *earlier);
}

// "H:MM:SS.ffffff" for a positive duration, with "N day(s), " in front past 24 hours.
std::string duration_text(Micros d) {
  const int64_t us = d.count();
  const int64_t seconds = us / 1'000'000;
  const int64_t days = seconds / 86'400;
  std::string text = days ? fmt::format("{} day{}, ", days, days == 1 ? "" : "s") : std::string();
  text += fmt::format("{}:{:02}:{:02}.{:06}", (seconds % 86'400) / 3600, (seconds % 3600) / 60, seconds % 60,
                      us % 1'000'000);
  return text;
}

// Seconds as the shortest decimal that reads back the same, with at least one
// fractional digit: 3.25, 3.0.
std::string seconds_text(Micros d) {
  const double seconds = static_cast<double>(d.count()) / 1e6;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string buffered_warning(const std::string& amount) {
  return "Client had traffic buffered for more than " + amount + " seconds";
}

// A row made up after the frame loop: no time, BSSID or signal of its own.
Event na_row(Id id, FrameNumber frame, std::string info) {
  return Event(frame, EventTime("NA"), EventBssid::na(), static_cast<int>(id), SignalLevel::na(), std::move(info));
}

}  // namespace

void Client::post_processing() {
  settle_encrypted_after_m3(client_state_none);
  // After the frame loop the frame context holds the capture's last frame.
  const double capture_end = parent->frame.time;
  verdict = decide_client_verdict(events, sequence_marks, sequences.total(),
                                  capture_end > 0 ? std::optional<double>(capture_end) : std::nullopt);
  if (!keys.m2_checks.empty()) {
    note_disproven_keys(keys, parent->keyring);
    apply_key_evidence(verdict, keys);
  }
  show_event_counts<Client_Events>(events);
  // A run of consecutive summary events: positions of its first event and
  // just past its last; both stay put while the run is open, since rows are
  // only inserted after the walk's position until the run closes.
  struct Run {
    int id;
    size_t first;
    size_t end;
    int count;
  };
  int pending_requests = 0;
  // The last authentication request's time, while one awaits its response.
  // (A flag beside a plain Stamp: GCC 12 takes an optional of it, itself
  // holding an optional, for read uninitialized.)
  bool awaiting_response = false;
  Stamp request_time;
  std::optional<Run> run;

  // Inserts the run's summary row right after its last hidden event; `at` is
  // the walk's position, moved on when the row lands before it.
  auto close_run = [&](size_t& at) {
    const Run closing = *run;
    run.reset();
    const std::string info =
        fmt::format("{}. Continuous frames:{}", Client_Events::get_text(closing.id), closing.count);
    insert_event(static_cast<Id>(closing.id), events[closing.first], closing.end, info);
    if (closing.end <= at) ++at;
  };
  auto open_run = [&](size_t at) {
    events[at].set_hide(true);
    run = Run{events[at].event_id(), at, at + 1, 1};
  };

  for (size_t i = 0; i < events.size(); ++i) {
    try {
      const int id = events[i].event_id();
      ++event_summary[std::string(Client_Events::get_severity_name(id))];
      switch (static_cast<Id>(id)) {
        case Id::auth_req:
          ++pending_requests;
          request_time = stamp_of(events[i]);
          awaiting_response = true;
          continue;
        case Id::auth_resp_suc:
        case Id::auth_resp_fail: {
          --pending_requests;
          if (pending_requests < 0) {
            pending_requests = 0;
            awaiting_response = false;
            continue;
          }
          std::string info = pending_requests > 0 ? "Multiple pending requests" : "";
          if (awaiting_response && difference(stamp_of(events[i]), request_time) > max_auth_delay) {
            pending_requests = 0;
            awaiting_response = false;
            insert_event(Id::auth_resp_delay, events[i], i + 1, std::move(info));
          }
          continue;
        }
        case Id::assoc_resp_suc:
        case Id::assoc_resp_fail:
        case Id::eapol_4_way_complete:
        case Id::traffic_bidirectional:
          pending_requests = 0;
          awaiting_response = false;
          continue;
        default: break;
      }
      if (Client_Events::do_summary(id)) {
        if (!run) {
          open_run(i);
        } else if (run->id == id) {
          events[i].set_hide(true);
          ++run->count;
          run->end = i + 1;
        } else {
          close_run(i);
          open_run(i);
        }
      } else if (run) {
        close_run(i);
      }
    } catch (...) {
      parent->add_exception("Client::post_processing");
    }
  }
  if (run) {
    size_t past_end = events.size();
    close_run(past_end);
  }
  events = process_sleeping();
  // The rows inserted above grew the vector by doubling; what is left is
  // kept until the report is written, for every station of the capture.
  events.shrink_to_fit();
}

std::vector<Event> Client::process_sleeping() const {
  enum class Sleep { none, asleep, awake_after_sleep };

  std::vector<Event> out;
  out.reserve(events.size());
  std::vector<const Event*> requests;
  std::vector<const Event*> responses;
  int cycles = 0;
  Sleep sleep = Sleep::none;
  const Event* sleep_stop = nullptr;
  std::optional<Stamp> sleep_time = Stamp{};  // 0
  int buffered = 0;
  FrameNumber buffered_frame;             // absent until a buffering period starts; 0 once one closed
  std::optional<Stamp> buffered_time;     // none until then; 0 once one closed

  auto flush_probes = [&] {
    if (!requests.empty()) {
      for (const Event* request : requests) out.emplace_back(*request).set_hide(true);
      out.push_back(na_row(Id::probing, requests.back()->frame_num(),
                           fmt::format("Consecutive requests:{}", requests.size())));
      requests.clear();
    }
    if (!responses.empty()) {
      for (const Event* response : responses) out.emplace_back(*response).set_hide(true);
      out.push_back(na_row(Id::probe_response, responses.back()->frame_num(),
                           fmt::format("Consecutive responses:{}", responses.size())));
      responses.clear();
    }
  };
  auto write_cycles = [&](FrameNumber frame) {
    out.push_back(na_row(Id::sleep_cycles, frame, fmt::format("Consecutive sleep-awake cycles:{}", cycles)));
  };
  auto buffered_row = [&] {
    out.push_back(na_row(Id::going_awake, buffered_frame,
                         fmt::format("Collected buffered data, Consecutive beacons:{}", buffered)));
  };
  auto long_buffering_row = [&](Micros buffering) {
    if (buffering > long_buffering)
      out.push_back(na_row(Id::buffered_time, buffered_frame, buffered_warning(duration_text(buffering))));
  };

  for (const Event& entry : events) {
    switch (static_cast<Id>(entry.event_id())) {
      case Id::probe_response: responses.push_back(&entry); break;
      case Id::probing: requests.push_back(&entry); break;
      case Id::data_buffered:
        if (buffered == 0) {
          buffered_frame = entry.frame_num();
          buffered_time = stamp_of(entry);
        }
        ++buffered;
        break;
      case Id::going_to_sleep:
        if (sleep == Sleep::none) {
          flush_probes();
          sleep = Sleep::asleep;
          sleep_stop = nullptr;
          sleep_time = stamp_of(entry);
          out.push_back(entry);
        } else if (sleep == Sleep::awake_after_sleep) {
          sleep = Sleep::asleep;
          sleep_time = stamp_of(entry);
        } else {
          // The record alternates sleep and awake, so this does not arise;
          // keep the entry and count the sleep from it.
          sleep_time = stamp_of(entry);
          out.push_back(entry);
        }
        break;
      case Id::going_awake:
        if (buffered > 0) {
          buffered_row();
          try {
            long_buffering_row(difference(stamp_of(entry), buffered_time));
          } catch (...) {
            parent->add_exception("Client::process_sleeping");
          }
          buffered = 0;
          buffered_frame = 0;
          buffered_time = Stamp{};
        }
        if (sleep == Sleep::none) {
          flush_probes();
          out.push_back(entry);
        } else if (sleep == Sleep::awake_after_sleep) {
          sleep = Sleep::none;
          sleep_time = Stamp{};
          if (cycles > 0) {
            write_cycles(entry.frame_num());
            if (sleep_stop) out.push_back(*sleep_stop);
            cycles = 0;
          }
          sleep_stop = nullptr;
          out.push_back(entry);
        } else {
          sleep = Sleep::awake_after_sleep;
          ++cycles;
          sleep_stop = &entry;
          try {
            const Micros slept = difference(stamp_of(entry), sleep_time);
            if (slept > long_buffering)
              out.push_back(na_row(Id::buffered_time, buffered_frame, buffered_warning(seconds_text(slept))));
          } catch (...) {
            // A sleep without a usable start time has no length to warn about.
          }
        }
        break;
      default:
        if (cycles > 0) {
          write_cycles(entry.frame_num());
          if (sleep_stop) out.push_back(*sleep_stop);
          cycles = 0;
          sleep = Sleep::none;
        }
        flush_probes();
        out.push_back(entry);
        break;
    }
  }
  flush_probes();
  if (cycles > 0) {
    write_cycles(events.back().frame_num());
    if (sleep_stop) out.push_back(*sleep_stop);
  }
  if (buffered > 0) {
    buffered_row();
    long_buffering_row(difference(stamp_of(events.back()), buffered_time));
  }
  return out;
}

}  // namespace tarnwick
