#include "report/source_coverage.h"

#include <cmath>
#include <filesystem>

#include "engine/wireless_companion.h"

namespace tarnwick {
namespace {

// Milliseconds to the microsecond: the offsets come from microsecond time stamps.
double rounded_ms(double ms) { return std::round(ms * 1000) / 1000; }

}  // namespace

nlohmann::ordered_json sources_json(const WirelessCompanion& results) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& source : results.sources) {
    list.push_back({{"file", source.file},
                    {"clock_offset_s", source.clock.seconds},
                    {"offset_spread_ms", rounded_ms(source.clock.spread_ms)},
                    {"frames", source.frames},
                    {"frames_only_here", source.frames_only_here},
                    {"channels", source.channels()},
                    {"clock", results.clock_kind(source)}});
  }
  return list;
}

std::string source_name(const std::vector<MergeSource>& sources, size_t index) {
  if (index >= sources.size()) return {};
  return std::filesystem::path(sources[index].file).filename().string();
}

}  // namespace tarnwick
