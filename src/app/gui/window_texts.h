#pragma once
// What the window says, and how it turns a job's queue message into the
// status text. Kept apart from the widgets so the wording can be checked
// without a display.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view window_title = "Tarnwick GUI Wrapper";
inline constexpr std::string_view window_heading = "Tarnwick - GUI Wrapper";
inline constexpr std::string_view starting_status = "Starting File Processing, please wait. Aproximated Time: ";
inline constexpr std::string_view completed_status = "Excel file completed, at same location as processed file";
inline constexpr std::string_view critical_error_status = "Critical Error while processing file";
inline constexpr std::string_view file_not_found = "File Not Found";
inline constexpr std::string_view help_browser_failure = "Error opening help browser for uknown file format";

// The status text for one job message ("<id> ::: error | <text>" or
// "<id> ::: done | "), or nothing when the message is neither.
std::optional<std::string> status_for_message(std::string_view message);

// The About box's text, with the support contact this build was made with.
std::string about_text();

inline constexpr std::string_view writing_workbook = "Writing workbook…";
inline constexpr std::string_view job_running_title = "A job is running";
inline constexpr std::string_view job_running_text =
    "A capture is still being processed.\nProcess File again when its results are shown.";

// The status when a batch starts, and once it has ended.
std::string batch_starting_text(size_t inputs);
std::string batch_ended_text(size_t written, size_t captures);
// The status when several captures start as one site (--merge).
std::string merge_starting_text(size_t inputs);

// The progress bar's text while a batch reads its captures ("%p" is Qt's
// placeholder for the percentage).
std::string batch_progress_format(size_t capture, size_t captures);

}  // namespace tarnwick
