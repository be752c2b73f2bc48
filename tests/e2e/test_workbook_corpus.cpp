// The workbook of every capture of the corpus (../shared/captures; skipped
// where the folder is absent, failing when CI is set), written by the program
// in batch mode and read back with openpyxl, holds the facts recorded in
// tests/e2e/expected/workbook_facts: the same sheets in the same order, cell
// values, types and styles (font, fill, number format, alignment), row
// outlines, column widths, links, print settings, charts (type, series
// ranges, titles, axes, which axis a series is on) and text boxes. A change
// of the writer that changes none of them passes; a change of the report on
// purpose re-records them (scripts/record-workbook-facts).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/capture_builder.h"
#include "test_environment.h"

using namespace tarnwick::fixtures;

namespace {

std::pair<int, std::string> run_command(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return {pclose(pipe), out};
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(WorkbookCorpus, FactsMatchTheRecordedOnes) {
  const auto captures = shared_capture("");
  TARNWICK_REQUIRE_SHARED(captures);
  const std::filesystem::path source = std::getenv("TARNWICK_SOURCE_DIR");
  TempDir dir;
  // Two captures at a time, as many as the machine's cores allow the suite.
  const auto [status, log] = run_command("TZ=UTC '" + std::string(std::getenv("TARNWICK_PROGRAM")) + "' -i " +
                                         quoted(captures) + " -o " + quoted(dir / "workbooks") + " -j 2");
  ASSERT_EQ(status, 0) << log;
  const auto [same, report] =
      run_command("/usr/bin/python3 " + quoted(source / "tests/e2e/corpus_workbook_facts.py") + " compare " +
                  quoted(captures) + " " + quoted(dir / "workbooks") + " " +
                  quoted(source / "tests/e2e/expected/workbook_facts"));
  ASSERT_EQ(same, 0) << report;
  // Something was compared.
  int count = 0;
  long facts = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "captures %d facts %ld", &count, &facts), 2) << report;
  EXPECT_GT(count, 200);
  EXPECT_GT(facts, 100000);
}

}  // namespace
