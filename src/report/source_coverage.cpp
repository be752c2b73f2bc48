#include "report/source_coverage.h"

#include <cmath>
#include <filesystem>

#include "engine/wireless_companion.h"
#include "records/client.h"
#include "records/record_context.h"
#include "report/report_rules.h"

namespace tarnwick {
namespace {

// Milliseconds to the microsecond: the offsets come from microsecond time stamps.
double rounded_ms(double ms) { return std::round(ms * 1000) / 1000; }
// Thousandths of a millionth: over a day, a tenth of a millisecond.
double rounded_ppm(double ppm) { return std::round(ppm * 1000) / 1000; }

}  // namespace

std::vector<std::vector<std::string>> joins_by_source(const WirelessCompanion& results) {
  std::vector<std::vector<std::string>> joins(results.sources.size());
  const RecordContext& records = results.context();
  for (const auto& [mac, client] : records.clients) {
    if (!client_reported(*client, records.options.filter_probing, records.options.frame_count)) continue;
    if (const auto source = results.join_source(*client)) joins[*source].push_back(client->address.to_string());
  }
  return joins;
}

nlohmann::ordered_json sources_json(const WirelessCompanion& results) {
  auto list = nlohmann::ordered_json::array();
  const auto joins = joins_by_source(results);
  for (size_t i = 0; i < results.sources.size(); ++i) {
    const MergeSource& source = results.sources[i];
    list.push_back({{"file", source.file},
                    {"clock_offset_s", source.clock.seconds},
                    {"clock_drift_ppm", rounded_ppm(source.clock.drift_ppm)},
                    {"offset_spread_ms", rounded_ms(source.clock.spread_ms)},
                    {"frames", source.frames},
                    {"frames_only_here", source.frames_only_here},
                    {"channels", source.channels()},
                    {"clock", results.clock_kind(source)},
                    {"joins_heard", joins[i]}});
  }
  return list;
}

std::string source_name(const std::vector<MergeSource>& sources, size_t index) {
  if (index >= sources.size()) return {};
  return std::filesystem::path(sources[index].file).filename().string();
}

}  // namespace tarnwick
