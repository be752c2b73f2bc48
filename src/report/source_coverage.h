#pragma once
// What each capture of a merged set contributed: its clock against the
// first, its frames, the frames no other capture heard, its channels.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick {

class WirelessCompanion;
struct MergeSource;

// `sources`: [{"file", "clock_offset_s", "clock_drift_ppm", "offset_spread_ms", "frames",
// "frames_only_here", "channels", "clock", "joins_heard"}]; "clock" says how
// the offset was found ("reference", "common frames", "own time stamps");
// "joins_heard" the listed clients whose last (re)association request came
// from the capture.
nlohmann::ordered_json sources_json(const WirelessCompanion& results);

// Per capture of the set, the listed clients whose join it heard
// (WirelessCompanion::join_source).
std::vector<std::vector<std::string>> joins_by_source(const WirelessCompanion& results);

// The file name of the capture at `index` (its path without the folders).
std::string source_name(const std::vector<MergeSource>& sources, size_t index);

}  // namespace tarnwick
