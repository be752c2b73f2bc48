#include "app/job_findings.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/wireless_companion.h"
#include "records/bssid.h"
#include "records/client.h"
#include "report/report_rules.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"

namespace tarnwick {
namespace {

// The frames a row or a folded run stands for.
struct FrameSpan {
  int64_t first = 0;
  int64_t last = 0;

  void add(FrameNumber frame) {
    const auto number = frame.number();
    if (!number || *number <= 0) return;
    first = first ? std::min(first, *number) : *number;
    last = last ? std::max(last, *number) : *number;
  }
};

std::string trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The client's timeline as its sheet shows it with its groups closed: a
// folded run is its summary row, which names every frame of the run.
void fill_timeline(ClientFinding& finding, const Client& client, bool debug) {
  int open_group = -1;  // the event id of the folded run under way, -1 for none
  FrameSpan run;
  for (const Event& event : client.events) {
    const int id = event.event_id();
    if (!debug && Client_Events::get_severity(id) == Event_Severity::debug) continue;
    if (event.hide()) {
      if (open_group != id) run = {};
      open_group = id;
      run.add(event.frame_num());
      continue;
    }
    FrameSpan span;
    if (open_group == id) {
      span = run;
      open_group = -1;
    }
    span.add(event.frame_num());
    if (finding.timeline.size() < timeline_rows_kept)
      finding.timeline.push_back({event, span.first, span.last});
    else
      ++finding.timeline_rows_left_out;
  }
}

AttemptFinding attempt_finding(const JoinVerdict& verdict) {
  return {std::string(verdict_outcome_name(verdict.outcome())), std::string(verdict_cause_name(verdict.cause)),
          std::string(verdict_confidence_name(verdict.confidence)), verdict.text, verdict_line(verdict),
          verdict.display_filter(),
          verdict.join_ms, verdict.missed_share};
}

ClientFinding client_finding(const Client& client, const RecordContext& records, bool debug) {
  ClientFinding finding;
  finding.address = client.address.to_string();
  finding.manufacturer = client.manufacturer.value_or("");
  if (client.bssid_current) {
    finding.bssid = client.bssid_current->to_string();
    if (const BSSID* bssid = records.find_bssid(*client.bssid_current)) finding.ssid = bssid->ssid;
  }
  finding.verdict = attempt_finding(client.verdict.last);
  finding.missed_share = client.verdict.missed_share;
  finding.failed_attempts = client.verdict.failed_attempts;
  for (const JoinVerdict& attempt : client.verdict.attempts) finding.attempts.push_back(attempt_finding(attempt));
  fill_timeline(finding, client, debug);
  return finding;
}

void count_outcome(JobFindings& findings, const std::string& outcome) {
  if (outcome == "failed") ++findings.clients_failed;
  else if (outcome == "joined") ++findings.clients_joined;
  else if (outcome == "undecided") ++findings.clients_undecided;
}

}  // namespace

TimelineCells timeline_cells(const TimelineRow& row) {
  const Event& event = row.event;
  const int id = event.event_id();
  TimelineCells cells;
  const auto frame = event.frame_num().number();
  cells.frame = frame && *frame > 0 ? *frame : 0;
  cells.time = trimmed(event.time().value_or("0"));
  const std::string_view direction = Client_Events::get_direction_string(id);
  if (direction == "To" || direction == "From") cells.direction = direction;
  cells.text = Client_Events::get_text(id);
  cells.severity = Client_Events::get_severity_name(id);
  cells.info = trimmed(event.info().empty() ? Client_Events::get_action(id) : std::string_view(event.info()));
  if (const auto bssid = event.bssid_value().mac()) cells.bssid = bssid->to_string();
  const EventCellFormat format = Client_Events::get_format(id);
  cells.text_background = format.bg_color;
  cells.text_foreground = format.font_color;
  if (row.first_frame) {
    JoinVerdict span;
    span.first_frame = row.first_frame;
    span.last_frame = row.last_frame;
    cells.display_filter = span.display_filter();
  }
  return cells;
}

int outcome_rank(const std::string& outcome) {
  if (outcome == "failed") return 0;
  if (outcome == "undecided") return 1;
  if (outcome == "joined") return 2;
  return 3;
}

JobFindings findings_of(const WirelessCompanion& engine, const Options& shown) {
  const RecordContext& records = engine.context();
  JobFindings findings;
  findings.capture = engine.file;
  findings.frames = records.frame.number;
  findings.processing_errors = records.processing_errors();
  findings.bssids_seen = records.bssids.size();
  findings.beacon_threshold = shown.beacon_count;
  for (const auto& [mac, bssid] : records.bssids)
    if (bssid->beacon_count >= shown.beacon_count) ++findings.bssids;
  for (const auto& [mac, client] : records.clients) {
    if (!client_reported(*client, shown.filter_probing, shown.frame_count)) continue;
    findings.clients.push_back(client_finding(*client, records, records.options.debug));
    count_outcome(findings, findings.clients.back().verdict.outcome);
  }
  std::stable_sort(findings.clients.begin(), findings.clients.end(), [](const auto& a, const auto& b) {
    return outcome_rank(a.verdict.outcome) < outcome_rank(b.verdict.outcome);
  });
  return findings;
}

}  // namespace tarnwick
