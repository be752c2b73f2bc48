#include "app/gui/results_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

namespace tarnwick {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string summary_text(const JobFindings& findings) {
  return fmt::format(
      "Frames {} · BSSIDs {} ({} with {} beacons or more) · Clients failed {}, undecided {}, joined {} · "
      "Processing errors {}",
      findings.frames, findings.bssids_seen, findings.bssids, findings.beacon_threshold, findings.clients_failed,
      findings.clients_undecided, findings.clients_joined, findings.processing_errors);
}

bool client_matches(const ClientFinding& client, std::string_view filter) {
  const std::string wanted = lower(trim_blanks(filter));
  if (wanted.empty()) return true;
  for (std::string_view field :
       {std::string_view(client.address), std::string_view(client.manufacturer), std::string_view(client.ssid),
        std::string_view(client.bssid), std::string_view(client.verdict.cause)}) {
    if (lower(field).find(wanted) != std::string::npos) return true;
  }
  return false;
}

std::string client_display_filter(const ClientFinding& client) {
  if (!client.verdict.display_filter.empty()) return client.verdict.display_filter;
  return "wlan.addr == " + client.address;
}

std::string verdict_ticket_line(const ClientFinding& client, std::string_view capture) {
  std::string who = client.address;
  if (!client.manufacturer.empty()) who += fmt::format(" ({})", client.manufacturer);
  if (!client.ssid.empty()) who += fmt::format(" on \"{}\"", client.ssid);
  if (!client.bssid.empty()) who += fmt::format(" via {}", client.bssid);
  return fmt::format("{}: {} [{}; {}]", who, client.verdict.line, capture, client_display_filter(client));
}

std::string share_text(std::optional<double> share) {
  if (!share) return {};
  return fmt::format("{:.1f}%", *share * 100);
}

std::string milliseconds_text(std::optional<double> ms) {
  if (!ms) return {};
  return fmt::format("{:.0f}", std::round(*ms));
}

std::string rows_left_out_text(size_t rows) {
  return fmt::format("… {} more rows: the workbook has the whole timeline", rows);
}

std::vector<std::string> wireshark_arguments(std::string_view capture, std::string_view filter) {
  return {"-r", std::string(capture), "-Y", std::string(filter)};
}

std::string filter_copied_text(std::string_view filter) {
  return fmt::format("Wireshark is not on PATH: the display filter \"{}\" was copied to the clipboard", filter);
}

std::string_view outcome_colour(std::string_view outcome) {
  if (outcome == "failed") return "#f4c7c3";
  if (outcome == "undecided") return "#fce8b2";
  if (outcome == "joined") return "#b7e1cd";
  return {};
}

std::string_view severity_colour(std::string_view severity) {
  if (severity == "Error") return "#f4c7c3";
  if (severity == "Warning") return "#fce8b2";
  return {};
}

}  // namespace tarnwick
