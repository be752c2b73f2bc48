#include "profiler/helpers.h"

#include <fmt/format.h>

namespace tarnwick {

std::string Capability::value_text() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return fmt::format("{}", std::get<int64_t>(value));
}

bool is_randomized(std::string_view mac) {
  if (mac.size() < 2) return false;
  switch (mac[1]) {
    case '2': case '6': case 'a': case 'e': case 'A': case 'E':
      return true;
    default:
      return false;
  }
}

}  // namespace tarnwick
