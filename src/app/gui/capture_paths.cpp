#include "app/gui/capture_paths.h"

#include <algorithm>

namespace tarnwick {
namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::vector<std::string> paths_in_field(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return {};
  if (text.front() != '"') return {std::string(text)};
  std::vector<std::string> paths;
  size_t at = 0;
  while ((at = text.find('"', at)) != std::string_view::npos) {
    const size_t end = text.find('"', at + 1);
    const std::string_view path = text.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    if (!trim_blanks(path).empty()) paths.emplace_back(path);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return paths;
}

std::string field_for_paths(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return paths.front();
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "\"" : " \"") + path + "\"";
  return text;
}

std::vector<std::string> remember_recent(std::vector<std::string> recent, const std::string& path, size_t keep) {
  std::erase(recent, path);
  recent.insert(recent.begin(), path);
  if (recent.size() > keep) recent.resize(keep);
  return recent;
}

}  // namespace tarnwick
