// The console summary of a finished engine: file statistics, one block per
// BSSID that beaconed often enough and one per client with enough activity,
// each with its event flow. Reads the records and changes nothing. Lines are
// written as they are made, so a failure half-way leaves what was printed.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "records/bssid.h"
#include "records/client.h"
#include "vocabulary/events_db.h"
#include "engine/wireless_companion.h"

namespace tarnwick {
namespace {

const std::string separator(50, '*');
const std::string client_separator(100, '-');

// Widths count characters, not octets: event texts and arrows may be UTF-8.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string left(std::string_view text, size_t width) {
  std::string out(text);
  for (size_t n = char_count(text); n < width; ++n) out += ' ';
  return out;
}

std::string right(std::string_view text, size_t width) {
  const size_t n = char_count(text);
  return (n < width ? std::string(width - n, ' ') : std::string()) + std::string(text);
}

std::string frame_text(FrameNumber frame) {
  if (auto number = frame.number()) return std::to_string(*number);
  return frame.is_na() ? "NA" : "";
}

// The time column; an event whose frame time did not convert shows 0.
std::string time_text(const Event& event) { return event.time().value_or("0"); }

// Shortest decimal that reads back the same value, never in exponent form.
std::string plain_decimal(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::runtime_error("number cannot be printed");
  return std::string(buffer, end);
}

class SummaryWriter {
 public:
  SummaryWriter(const WirelessCompanion& engine, std::ostream& out, const Options& shown)
      : engine_(engine), records_(engine.context()), out_(out), shown_(shown) {}

  void write() {
    header();
    for (const auto& [mac, bssid] : records_.bssids) bssid_block(*bssid);
    // The clients that failed to join, or joined without getting on the
    // network, come first.
    for (const bool failed : {true, false})
      for (const auto& [mac, client] : records_.clients)
        if (failed_client(*client) == failed) client_block(*client);
    footer();
  }

 private:
  void line(std::string_view text) { out_ << text << '\n'; }

  static bool failed_client(const Client& client) {
    return client.verdict.last.outcome() == VerdictOutcome::failed || access_failed(client.network_access.outcome);
  }

  bool shown(std::optional<Event_Severity::Code> severity) const {
    return shown_.debug || severity != Event_Severity::debug;
  }

  void header() {
    line(separator);
    line("File results");
    line(fmt::format("Total frames: {}", records_.frame.number));
    if (!engine_.type) throw std::runtime_error("the capture has no type");
    line("File Type: " + engine_.get_file_type());
    for (const auto& source : engine_.source_lines()) line(source);
    if (engine_.critical_error && engine_.end_time == 0) throw std::runtime_error("the reading did not end");
    line(fmt::format("Processing time: {:.2f} seconds", engine_.end_time - engine_.start_time));
    line(separator);
    line(fmt::format("Total BSSIDs seen:{}", records_.bssids.size()));
    line(fmt::format("Total Clients seen:{}", records_.clients.size()));
    line(separator);
    line(fmt::format("Processing Errors: {}", records_.processing_errors()));
    line(separator);
  }

  void bssid_block(const BSSID& bssid) {
    if (!bssid.valid) return;
    if (bssid.beacon_count < shown_.beacon_count) {
      ++bssids_not_reported_;
      return;
    }
    line("BSSID: " + bssid.bssid.to_string());
    line("\tSSID: " + bssid.ssid);
    security(bssid);
    line("\tChannel Reported in Beacon: " + (bssid.channel ? std::to_string(*bssid.channel) : "Unknown"));
    line(fmt::format("\tBeacon Frames Count: {}", bssid.beacon_count));
    if (bssid.qbss_min < 999) {
      line(fmt::format("\tQBSS Max: {}", bssid.qbss_max));
      line(fmt::format("\tQBSS Min: {}", bssid.qbss_min));
      line(fmt::format("\tStations connected Max: {}", bssid.station_count_max));
      line(fmt::format("\tStations connected Min: {}", bssid.station_count_min));
    }
    if (bssid.ap_name) line("\tAP name: " + *bssid.ap_name);
    if (bssid.jumps > 0) {
      line(fmt::format("\tBeacon loss Jumps: {}", bssid.jumps));
      line("\tBeacon largest loss: " + plain_decimal(bssid.jump_max));
    }
    if (bssid.interval_change > 0) line(fmt::format("\tBeacon Interval Change: {}", bssid.interval_change));
    if (!bssid.rate_change.empty()) line(fmt::format("\tRate IE changes across frames: {}", bssid.rate_change.size()));
    power_levels("Beacon power levels details:", bssid.beacon_spreadbin);
    power_levels("Probe responses power levels details:", bssid.probe_spreadbin);
    if (!bssid.events.empty()) {
      line("\tEvent Flow: ");
      line("Direction | " + left("Type", 35) + "| " + left("Severity", 10) + "| " + left("Frame", 9) + "| " +
           left("Time", 32) + "|  " + "Info");
      bssid_events(bssid.events);
    }
    line(separator);
  }

  void security(const BSSID& bssid) {
    if (bssid.security.empty()) {
      line("\tSecurity: Open");
      return;
    }
    line("\tSecurity: " + bssid.security);
    auto optional_line = [&](std::string_view label, const std::optional<std::string>& value) {
      if (value) line("\t\t" + std::string(label) + *value);
    };
    optional_line("Encryption: ", bssid.security_rsn_encryption);
    optional_line("Auth: ", bssid.security_rsn_authentication);
    optional_line("Group key: ", bssid.security_rsn_group_cipher);
    optional_line("WPA Encryption: ", bssid.security_wpa_encryption);
    optional_line("WPA Auth: ", bssid.security_wpa_authentication);
    optional_line("WPA Group key: ", bssid.security_wpa_group_cipher);
    if (bssid.pmf_capable && bssid.pmf_required)
      line("\t\tPMF supported and required");
    else if (bssid.pmf_capable)
      line("\t\tPMF supported/optional");
    else if (bssid.pmf_required)
      line("\t\tPMF Invalid setting (required, but not supported)");
  }

  void power_levels(std::string_view title, const Spreadbin& histogram) {
    if (!histogram.min || *histogram.min == 0) return;
    line(fmt::format("\t{}", title));
    const auto [low, high] = spreadbin::bounds(histogram);
    auto number = [](const std::optional<double>& value) {
      if (!value) throw std::runtime_error("histogram without bounds");
      return plain_decimal(*value);
    };
    line("\t\tMean: " + plain_decimal(spreadbin::mean(histogram)));
    line("\t\tMin: " + number(low));
    line("\t\tMax: " + number(high));
    for (const auto& [label, q] : {std::pair{"5%: ", 0.05}, {"25%: ", 0.25}, {"50%: ", 0.5}, {"75%: ", 0.75},
                                   {"95%: ", 0.95}})
      line("\t\t" + std::string(label) + number(spreadbin::quantile(histogram, q)));
  }

  void bssid_row(std::string_view direction, std::string_view text, std::string_view severity,
                 const std::string& frame, const std::string& time, std::string_view info) {
    line(fmt::format(" {}     {} {}  {}  {}  {}", direction, left(text, 35), left(severity, 10), right(frame, 9),
                     left(time, 32), info));
  }

  void bssid_events(const std::vector<Event>& events) {
    // Unless verbose, a run of events of one kind prints its first event and
    // then one row with the run's last frame and length.
    std::optional<int> run_id;
    int run_count = 0;
    std::string run_last_frame;
    auto close_run = [&] {
      if (run_id && run_count > 1)
        bssid_row(">>>>>>", BSSID_Events::get_text(*run_id), BSSID_Events::get_severity_name(*run_id),
                  run_last_frame, std::string(32, ' '), fmt::format("Last event count:{}", run_count));
    };
    for (const Event& event : events) {
      const int id = event.event_id();
      if (!shown(BSSID_Events::get_severity(id))) continue;
      if (!shown_.verbose && run_id == id) {
        ++run_count;
        run_last_frame = frame_text(event.frame_num());
        continue;
      }
      if (!shown_.verbose) {
        close_run();
        run_id = id;
        run_count = 1;
      }
      bssid_row(BSSID_Events::get_direction(id), BSSID_Events::get_text(id), BSSID_Events::get_severity_name(id),
                frame_text(event.frame_num()), time_text(event), event.info());
    }
    if (!shown_.verbose) close_run();
  }

  void client_block(const Client& client) {
    const auto frame_count = static_cast<uint64_t>(std::max(shown_.frame_count, 0));
    if (shown_.frame_count > 0 && client.get_total_tx_frames() < frame_count &&
        client.events.size() < frame_count && !has_join_attempt(client.verdict)) {
      ++clients_not_reported_;
      return;
    }
    line(client_separator);
    line("Client mac: " + client.address.to_string());
    verdict_lines(client.verdict);
    network_access_line(client.network_access);
    if (!client.parent->keyring.empty()) line("\tDecryption: " + client.keys.line());
    if (const auto source = engine_.join_source(client)) line("\tJoin heard by: " + engine_.sources[*source].file);
    const auto state = client.get_state();
    if (!state) throw std::runtime_error(fmt::format("client state {} has no name", client.last_state));
    line("\tState: " + std::string(*state));
    wifi7_lines(client);
    line(fmt::format("\tTotal SSID probed: {}", client.ssid_probed.size()));
    for (const auto& [name, ssid] : client.ssid_probed) line(fmt::format("\t\tSSID: {}, times {}", ssid.ssid, ssid.times));
    line("\tFrame Stats: ");
    line(fmt::format("\t\tDot11 Auth Requests: {}", client.auth_tx_count));
    line(fmt::format("\t\tAssociation Requests: {}", client.assoc_tx_count));
    line(fmt::format("\t\tReassociation Requests: {}", client.reassoc_tx_count));
    line(fmt::format("\t\tMulti-retry TX events: {}", client.multi_retry.size()));
    if (const std::string pmkids = client.pmkid_text(); !pmkids.empty()) line("\t\tPMKIDs: " + pmkids);
    line("Client Stats:" + client.get_stats_print());
    line("");
    line("Event Flow: ");
    line("Direction | " + left("Type", 30) + "| " + left("Severity", 10) + "| " + left("BSSID", 17) + "| " +
         left("Frame", 9) + "| " + left("Time", 32) + "|  " + "Info");
    client_events(client.events);
  }

  // A Wi-Fi 7 client: its 802.11be and MLO capabilities, its MLD and links.
  void wifi7_lines(const Client& client) {
    for (const auto& [ssid, capabilities] : client.capabilities)
      for (const Capability& capability : capabilities)
        if (capability.db_key == "dot11be" || capability.db_key == "dot11be_mlo")
          line(fmt::format("\tWi-Fi 7 {}: {}", capability.name, capability.value_text()));
    if (!client.mld) return;
    line(fmt::format("\tMLD address: {}, AP MLD: {}", client.mld->address.to_string(),
                     client.mld->ap_mld ? client.mld->ap_mld->to_string() : std::string("Unknown")));
    for (const ClientMldLink& link : client.mld->links)
      line(fmt::format("\t\t{}: {} via {}, {}", mld_link_name(link),
                       link.address ? link.address->to_string() : std::string("?"),
                       link.bssid ? link.bssid->to_string() : std::string("?"), mld_link_status_text(link)));
  }

  void verdict_lines(const ClientVerdict& verdict) {
    const std::string filter = verdict.last.display_filter();
    line("\tVerdict: " + verdict_line(verdict.last) + (filter.empty() ? "" : " [" + filter + "]"));
    line("\tCapture missed: " + capture_missed_text(verdict));
  }

  void network_access_line(const NetworkAccess& access) {
    const std::string filter = access.display_filter();
    line("\tNetwork access: " + access.line() + (filter.empty() ? "" : " [" + filter + "]"));
  }

  void client_row(std::string_view direction, std::string_view text, std::string_view severity,
                  std::string_view bssid, const std::string& frame, const std::string& time, std::string_view info) {
    line(fmt::format(" {}     {} {} {}  {}  {}  {}", direction, left(text, 30), left(severity, 10), left(bssid, 17),
                     right(frame, 9), left(time, 32), info));
  }

  void client_events(const std::vector<Event>& events) {
    // Probe responses are counted, not listed: one row stands for those seen
    // since the last event printed.
    constexpr auto response = Client_Events_ID::probe_response;
    int responses = 0;
    auto responses_row = [&](std::string_view direction, std::string_view text) {
      client_row(direction, text, "Info", "NA", "0", "NA", fmt::format("Total Responses:{}", responses));
      responses = 0;
    };
    for (const Event& event : events) {
      const int id = event.event_id();
      if (id == static_cast<int>(response)) {
        ++responses;
        continue;
      }
      if (!shown(Client_Events::get_severity(id))) continue;
      if (responses > 0) responses_row(Client_Events::get_direction(response), Client_Events::get_text(response));
      client_row(Client_Events::get_direction(id), Client_Events::get_text(id), Client_Events::get_severity_name(id),
                 event.bssid(), frame_text(event.frame_num()), time_text(event), event.info());
    }
    if (responses > 0) responses_row("<<<<<<", "Probe responses");
  }

  void footer() {
    if (records_.bssids.empty() && records_.clients.empty()) line(" *** No clients or APs found in file ");
    if (bssids_not_reported_ > 0)
      line(fmt::format("Total Not reported BSSIDs (not enough beacons) : {}", bssids_not_reported_));
    if (clients_not_reported_ > 0)
      line(fmt::format("Total Not reported Clients (not enough frames) : {}", clients_not_reported_));
  }

  const WirelessCompanion& engine_;
  const RecordContext& records_;
  std::ostream& out_;
  const Options& shown_;
  int bssids_not_reported_ = 0;
  int clients_not_reported_ = 0;
};

}  // namespace

void WirelessCompanion::print_results() const { print_results(std::cout, options()); }

void WirelessCompanion::print_results(std::ostream& out, const Options& shown) const {
  try {
    SummaryWriter(*this, out, shown).write();
  } catch (...) {
    out << "Error while displaying results\n";
  }
  out.flush();
}

}  // namespace tarnwick
