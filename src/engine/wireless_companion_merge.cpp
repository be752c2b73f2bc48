// Several captures of one site analysed as one: each is tasted (all must be
// pcap or pcapng captures of one kind), their clocks are aligned on the
// beacons more than one heard, and their frames run through the one frame
// loop in aligned time order, a frame heard twice once.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/capture_type.h"
#include "capture/clock_alignment.h"
#include "capture/frame_feeds.h"
#include "capture/frame_ring.h"
#include "capture/merged_captures.h"
#include "engine/wireless_companion.h"
#include "records/client.h"
#include "records/record_context.h"
#include "vocabulary/constants.h"
#include "vocabulary/events_db.h"

namespace tarnwick {
namespace {

std::string type_name(int type) { return std::string(file_type_names.get(type, "Unknown")); }

// Said only when there is one: most sets are one machine's adapters or
// sensors on one time server.
std::string drift_text(const ClockOffset& clock) {
  return clock.drift_ppm == 0 ? std::string() : fmt::format(", drift {:+.3f} ppm", clock.drift_ppm);
}

}  // namespace

WirelessCompanion::WirelessCompanion(const std::vector<std::string>& files, Options options, Logger* logger,
                                     Progress* progress)
    : WirelessCompanion(std::move(options), logger) {
  file = files.empty() ? std::string() : files.front();
  progress_ = progress;
  run_guarded([this, &files] { analyse_set(files); });
  if (progress_) progress_->finished = true;
}

// The capture type the set shares; nullopt (with critical_error set and
// failed_source naming the capture) when one cannot be read or differs.
std::optional<int> WirelessCompanion::taste_set(const std::vector<std::string>& files) {
  std::optional<int> shared;
  for (const auto& each : files) {
    std::string unreadable;
    const auto tasted = taste_capture_file(each, [this, &unreadable](std::string_view kind, std::string_view message) {
      context_->add_critical_Error(message);
      if (kind != "not a capture") unreadable = message;
    });
    std::string problem;
    if (!tasted || *tasted == file_type_unknown) {
      problem = unreadable.empty() ? fmt::format("*** Unknown File type: {}", each)
                                   : fmt::format("*** Cannot read the file {}: {}", each, unreadable);
    } else if (*tasted == file_type_omnipeek) {
      problem = fmt::format("*** {} is an OmniPeek capture: only pcap and pcapng captures are merged", each);
      context_->add_critical_Error(problem.substr(4));
    } else if (shared && *tasted != *shared) {
      problem = fmt::format("*** {} holds {} frames, {} holds {}: a merged set is of one kind", each,
                            type_name(*tasted), files.front(), type_name(*shared));
      context_->add_critical_Error(problem.substr(4));
    }
    if (!problem.empty()) {
      logger->error(problem);
      type = tasted;
      failed_source = each;
      critical_error = true;
      return std::nullopt;
    }
    shared = tasted;
  }
  return shared;
}

void WirelessCompanion::analyse_set(const std::vector<std::string>& files) {
  start_time = wall_clock_now();
  logger->info(fmt::format("Checking file types of {} captures...", files.size()));
  const auto shared = taste_set(files);
  if (!shared) {
    end_time = wall_clock_now();
    return;
  }
  type = shared;
  logger->info("Aligning the captures' clocks...");
  const auto offsets = align_clocks(sample_heard_times(files));
  logger->info("Parsing files...");
  run_merged_loop(files, offsets, unwrap_for_capture_type(*type));
  end_time = wall_clock_now();
  note_set_coverage();
  logger->info("Postprocessing...");
  post_process();
}

void WirelessCompanion::run_merged_loop(const std::vector<std::string>& files,
                                        const std::vector<ClockOffset>& offsets, Unwrap unwrap) {
  MergedCaptures merged(files, offsets);
  set_progress_total(merged.file_size());
  MergedFeed feed(merged, link_type_of_capture_type(*type), unwrap);
  analyse_feed(feed, reading_ring().get());
  sources = merged.sources();
  for (const auto& source : sources) {
    if (source.damage.empty()) continue;
    // As for one capture cut short: the frames before the damage are analysed.
    const auto text = fmt::format("Capture file {} damaged after its frame {}: {}", source.file, source.frames,
                                  source.damage);
    logger->warning(text);
    context_->add_critical_Error(text);
  }
  report_progress(merged.file_size());
}

std::string WirelessCompanion::clock_kind(const MergeSource& source) const {
  if (&source == &sources.front()) return "reference";
  return source.clock.measured ? "common frames" : "own time stamps";
}

std::optional<size_t> WirelessCompanion::join_source(const Client& client) const {
  if (sources.size() < 2) return std::nullopt;
  const auto join_request = [](const Event& event) {
    const int id = event.event_id();
    return id == static_cast<int>(Client_Events_ID::assoc_req) ||
           id == static_cast<int>(Client_Events_ID::reassoc_req);
  };
  const auto last = std::find_if(client.events.rbegin(), client.events.rend(), join_request);
  if (last == client.events.rend()) return std::nullopt;
  const auto source = last->source();
  if (!source || *source >= sources.size()) return std::nullopt;
  return *source;
}

std::vector<size_t> WirelessCompanion::joins_heard_per_source() const {
  std::vector<size_t> joins(sources.size());
  for (const auto& [mac, client] : context_->clients) {
    if (const auto source = join_source(*client)) ++joins[*source];
  }
  return joins;
}

std::vector<std::string> WirelessCompanion::source_lines() const {
  std::vector<std::string> lines;
  const auto joins = joins_heard_per_source();
  for (const auto& source : sources) {
    std::string clock = clock_kind(source);
    if (source.clock.measured && &source != &sources.front()) {
      clock = fmt::format("offset {:+.6f} s{}, spread {:.3f} ms", source.clock.seconds, drift_text(source.clock),
                          source.clock.spread_ms);
    }
    lines.push_back(fmt::format("Source {}: {} frames, {} heard only there, channels {}, clock: {}, joins heard: {}",
                                source.file, source.frames, source.frames_only_here,
                                fmt::join(source.channels(), " "), clock, joins[lines.size()]));
  }
  return lines;
}

// What the set's log and exceptions say of each capture: its clock, and a
// set whose captures do not overlap in time at all.
void WirelessCompanion::note_set_coverage() {
  for (const auto& source : sources) {
    if (&source == &sources.front()) {
      logger->info(fmt::format("{}: the reference clock, {} frames", source.file, source.frames));
    } else if (source.clock.measured) {
      logger->info(fmt::format("{}: clock offset {:.6f} s{} (spread {:.3f} ms, {} frames in common), {} frames",
                               source.file, source.clock.seconds, drift_text(source.clock), source.clock.spread_ms,
                               source.clock.common_frames, source.frames));
    } else {
      logger->info(fmt::format("{}: no frame in common with the other captures: its own time stamps are taken "
                               "(one machine with several adapters shares a clock), {} frames",
                               source.file, source.frames));
    }
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    for (size_t j = i + 1; j < sources.size(); ++j) {
      const auto &a = sources[i], &b = sources[j];
      if (!a.first_time || !b.first_time) continue;
      if (*a.last_time < *b.first_time || *b.last_time < *a.first_time) {
        const auto text = fmt::format("The captures {} and {} do not overlap in time: they are merged as they are",
                                      a.file, b.file);
        logger->warning(text);
        context_->add_critical_Error(text);
      }
    }
  }
}

}  // namespace tarnwick
