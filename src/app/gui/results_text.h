#pragma once
// What the results part of the window says about a job's findings, and which
// frames a finding points Wireshark at. Kept apart from the widgets so the
// wording and the choices can be checked without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_findings.h"

namespace tarnwick {

// "Frames 1234 · BSSIDs 5 (4 with 10 beacons or more) · Clients failed 1, undecided 0, joined 3 ·
// Processing errors 0"
std::string summary_text(const JobFindings& findings);

// Whether the filter text (case ignored, blanks around it too) occurs in the
// client's address, maker, SSID, BSSID or cause. An empty filter matches all.
bool client_matches(const ClientFinding& client, std::string_view filter);

// The frames of a client row: those of its last join attempt, or every frame
// to or from it when that attempt names none.
std::string client_display_filter(const ClientFinding& client);

// The verdict as one line of text for a ticket.
std::string verdict_ticket_line(const ClientFinding& client, std::string_view capture);

// "12.5%", or empty when unknown.
std::string share_text(std::optional<double> share);
// "85 ms" style number of milliseconds, or empty when unknown.
std::string milliseconds_text(std::optional<double> ms);

// The last row of a timeline cut short: how many rows only the workbook has.
std::string rows_left_out_text(size_t rows);

// The arguments of `wireshark` that open the capture on the filter's frames.
std::vector<std::string> wireshark_arguments(std::string_view capture, std::string_view filter);

// What the window says when it copied the filter instead of opening Wireshark.
std::string filter_copied_text(std::string_view filter);

// Background colours of a client row by outcome and of a severity cell
// ("#rrggbb"), empty for none.
std::string_view outcome_colour(std::string_view outcome);
std::string_view severity_colour(std::string_view severity);

}  // namespace tarnwick
