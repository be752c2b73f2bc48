#pragma once
// --merge: the -i captures (files, and the captures in folders) analysed as
// one capture of the site, one job on this thread, one workbook and one JSON
// document for the set.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/processing_job.h"

namespace tarnwick {

// Where the set's workbook goes: -o as a file, or into -o as a folder,
// else beside the first capture (merged_report_path_for).
WorkbookTarget merged_workbook_target(const CommandLine& cl, const std::vector<std::string>& captures);

// The whole --merge run; what went wrong on `err`. Returns the exit status.
int run_merged(const std::string& program, const CommandLine& cl, std::ostream& err);

}  // namespace tarnwick
