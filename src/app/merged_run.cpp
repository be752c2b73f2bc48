#include "app/merged_run.h"

#include <filesystem>
#include <iostream>

#include "app/batch_run.h"
#include "app/terminal_progress.h"

namespace tarnwick {

WorkbookTarget merged_workbook_target(const CommandLine& cl, const std::vector<std::string>& captures) {
  WorkbookTarget target{std::nullopt, cl.no_workbook};
  if (cl.no_workbook || captures.empty()) return target;
  target.path = merged_report_path_for(captures.front());
  if (cl.output) {
    std::error_code not_a_folder;
    target.path = std::filesystem::is_directory(*cl.output, not_a_folder)
                      ? (std::filesystem::path(*cl.output) / std::filesystem::path(*target.path).filename()).string()
                      : *cl.output;
  }
  return target;
}

int run_merged(const std::string& program, const CommandLine& cl, std::ostream& err) {
  const CaptureList list = collect_captures(cl.input_files);
  for (const auto& problem : list.problems) err << program << ": " << problem << std::endl;
  if (list.captures.empty()) return exit_input_unreadable;
  Options options;
  options.debug = cl.debug;
  const Options summary = summary_options(cl, options);
  const bool json_to_standard_output = cl.json == "-";
  std::ostream& console = json_to_standard_output ? std::cerr : std::cout;
  if (json_to_standard_output) Logger::send_to_standard_error();
  console << "*** Processing " << list.captures.size() << " captures as one" << std::endl;
  Progress progress;
  auto bar = TerminalProgress::start_if_terminal(progress);
  const JobResult result = process_set(0, nullptr, list.captures, options, &progress,
                                       cl.summary ? &summary : nullptr, cl.json,
                                       merged_workbook_target(cl, list.captures));
  bar.reset();
  console << "*** Done" << std::endl;
  if (!result.written()) err << program << ": " << result.reason << std::endl;
  return result.exit_status();
}

}  // namespace tarnwick
