// The "Sources" table of the contents sheet: for a merged set, each capture
// with its clock against the first (offset and drift), its frames, the
// frames no other capture heard, its channels and how many listed clients'
// joins it heard.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/wireless_companion.h"
#include "report/source_coverage.h"
#include "report/xls_export.h"

namespace tarnwick {

xlsx::Row xls_export::write_sources_table(xlsx::Row start_row) {
  if (results.sources.empty()) return start_row;
  using namespace xlsx;
  constexpr Col first = 7;  // column H, beside the processing errors
  Row row = start_row;
  contents->write(row, first, "Sources", formats.subtitle);
  ++row;
  contents_labels->write_row(row, first,
                             {"Capture", "Clock offset (s)", "Clock drift (ppm)", "Offset spread (ms)", "Clock", "Frames",
                              "Frames only here", "Channels", "Joins heard"},
                             formats.bold);
  ++row;
  const auto joins = joins_by_source(results);
  for (size_t i = 0; i < results.sources.size(); ++i) {
    const MergeSource& source = results.sources[i];
    const std::string clock = results.clock_kind(source);
    const std::string channels = fmt::format("{}", fmt::join(source.channels(), ", "));
    contents->write_row(row, first,
                        {source.file, source.clock.seconds, source.clock.drift_ppm, source.clock.spread_ms, clock, source.frames,
                         source.frames_only_here, channels, joins[i].size()},
                        formats.align_left);
    ++row;
  }
  return row;
}

}  // namespace tarnwick
