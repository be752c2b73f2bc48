#include "app/gui/window_texts.h"

#include <fmt/format.h>

#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

std::string_view trim_blanks_and_line_ends(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> status_for_message(std::string_view message) {
  if (message.find("error") != std::string_view::npos) {
    const auto bar = message.find('|');
    const std::string_view detail = bar == std::string_view::npos ? std::string_view{} : message.substr(bar + 1);
    return fmt::format("{}\n{}", critical_error_status, trim_blanks_and_line_ends(detail));
  }
  if (message.find("done") != std::string_view::npos) return std::string(completed_status);
  return std::nullopt;
}

std::string about_text() {
  return fmt::format("Tarnwick\n\nVersion:{}\n\nSupport:{}\n", _version, TARNWICK_SUPPORT_CONTACT);
}

std::string batch_starting_text(size_t inputs) {
  return fmt::format("Starting File Processing, please wait: the captures of {} {}, one after another", inputs,
                     inputs == 1 ? "folder" : "paths");
}

std::string merge_starting_text(size_t inputs) {
  return fmt::format("Starting File Processing, please wait: the captures of {} {} as one site", inputs,
                     inputs == 1 ? "folder" : "paths");
}

std::string batch_ended_text(size_t written, size_t captures) {
  return fmt::format("{} of {} captures written, a line each above; pick a line for its results", written, captures);
}

std::string batch_progress_format(size_t capture, size_t captures) {
  return fmt::format("Capture {} of {}: %p%", capture, captures);
}

}  // namespace tarnwick
