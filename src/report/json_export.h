#pragma once
// The analysis as one JSON document for scripts: what the workbook shows
// (file statistics, BSSIDs, AP radios, channels, clients with their
// capabilities, every event, the roams), versioned and described by the JSON
// Schema in schema/tarnwick-results.schema.json.
#include <iosfwd>
#include <string>
#include <string_view>

namespace tarnwick {

class WirelessCompanion;

// Version of the document's layout, written as "format_version"; a change
// that can break a reader raises the major number.
inline constexpr std::string_view json_format_version = "1.0";

// Writes the document to `out`.
void write_json(const WirelessCompanion& results, std::ostream& out);

// Writes the document to `path`, or to standard output when `path` is "-".
// A file appears only complete: written to a temporary of this writer's own
// beside its final name and renamed; an earlier file of that name is left
// untouched on failure, and the temporary is removed (also on SIGINT, SIGTERM
// and SIGHUP; one left by a writer killed outright goes at the next write of
// the same path). Throws std::runtime_error naming the path and the system's
// reason when it cannot be written.
void write_json_report(const WirelessCompanion& results, const std::string& path);

}  // namespace tarnwick
