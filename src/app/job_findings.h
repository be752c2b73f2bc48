#pragma once
// What a job found, copied out of the engine before the engine goes: the
// counts the summary gives, and for every client the report lists its
// verdict, its join attempts and its timeline as its sheet shows them. Plain
// values only, so the window can read them on its own thread after the job's
// worker has dropped the engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/options.h"
#include "vocabulary/event.h"

namespace tarnwick {

class WirelessCompanion;

// One row of a client's timeline, as on its sheet: the event itself and the
// frames it stands for (a folded run: all of them). The texts are made when
// the row is shown (timeline_cells): a capture's timelines hold far more rows
// than anyone looks at.
struct TimelineRow {
  Event event;
  int64_t first_frame = 0;  // 0: the row stands for no frame
  int64_t last_frame = 0;
};

// A timeline row's cells, as its sheet shows them.
struct TimelineCells {
  int64_t frame = 0;  // 0: the row stands for no frame
  std::string time;
  std::string_view direction;  // "To", "From" or empty
  std::string_view text;
  std::string_view severity;  // "Error", "Warning", "Info", "Debug"
  std::string info;
  std::string bssid;
  std::string_view text_background;  // the catalogue's colours ("#rrggbb"), empty for none
  std::string_view text_foreground;
  std::string display_filter;  // the frames the row stands for
};
TimelineCells timeline_cells(const TimelineRow& row);

// How one join attempt ended.
struct AttemptFinding {
  std::string outcome;  // "joined", "failed", "undecided", "no_attempt"
  std::string cause;
  std::string confidence;
  std::string text;
  std::string line;            // "failed (cause, confidence high): text", as the summary heads it
  std::string display_filter;  // empty without frames
  std::optional<double> join_ms;
  std::optional<double> missed_share;
};

struct ClientFinding {
  std::string address;
  std::string manufacturer;  // empty when unknown
  std::string ssid;          // of the BSSID it was last with, empty when none
  std::string bssid;
  AttemptFinding verdict;  // the last attempt: where the client stands
  std::optional<double> missed_share;  // of all the client's data frames
  int failed_attempts = 0;
  std::vector<AttemptFinding> attempts;
  std::vector<TimelineRow> timeline;
  size_t timeline_rows_left_out = 0;  // beyond the rows kept (the workbook has them all)
};

struct JobFindings {
  std::string capture;
  std::string workbook;  // where the workbook was written; empty when none was
  uint64_t frames = 0;
  uint64_t bssids_seen = 0;
  uint64_t bssids = 0;            // with at least the beacon threshold's beacons
  int beacon_threshold = 0;
  uint64_t clients_failed = 0;    // the last attempt failed
  uint64_t clients_joined = 0;
  uint64_t clients_undecided = 0;
  uint64_t processing_errors = 0;
  std::vector<ClientFinding> clients;  // failed and undecided first, then joined, then without attempt
};

// A client's timeline keeps at most this many rows in memory; a long capture's
// busiest clients have hundreds of thousands, which only the workbook holds.
inline constexpr size_t timeline_rows_kept = 5000;

// The findings of an engine that read its capture, under the thresholds and
// probe filter of `shown` (BSSIDs with at least `beacon_count` beacons, the
// clients the report would list with `frame_count` and `filter_probing`).
JobFindings findings_of(const WirelessCompanion& engine, const Options& shown);

// A job's request for its findings: the thresholds to list them under, and
// where they go once the engine has read the capture.
struct FindingsWanted {
  Options shown;
  JobFindings result;
};

// The order of the client list: the outcomes that need a look first.
int outcome_rank(const std::string& outcome);

}  // namespace tarnwick
