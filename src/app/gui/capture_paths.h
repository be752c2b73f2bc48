#pragma once
// The path field of the window holds one capture or folder as typed, or
// several, each in double quotes (as dropped or chosen together); and the
// list of recent captures the window remembers.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The paths in the field: its text as one path (blanks around it dropped),
// or the quoted paths when it begins with a double quote.
std::vector<std::string> paths_in_field(std::string_view text);

// The field's text for these paths: the path itself when there is one, each
// quoted when there are several.
std::string field_for_paths(const std::vector<std::string>& paths);

// The recent list after `path` was run: it comes first, once, and the list
// keeps at most `keep` entries.
std::vector<std::string> remember_recent(std::vector<std::string> recent, const std::string& path, size_t keep);

inline constexpr size_t recent_captures_kept = 10;

}  // namespace tarnwick
