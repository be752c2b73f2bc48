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

std::string report_busy_text(std::string_view in_file) {
  return fmt::format(
      "The report of {} is still being written by a running job.\n"
      "Process this file again when that job has ended.",
      in_file);
}

}  // namespace tarnwick
