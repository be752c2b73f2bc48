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
#include "shell_command.h"
#include "test_environment.h"

using namespace tarnwick::fixtures;
using namespace tarnwick::testing;

namespace {

TEST(WorkbookCorpus, FactsMatchTheRecordedOnes) {
  const auto captures = shared_capture("");
  TARNWICK_REQUIRE_SHARED(captures);
  const std::filesystem::path source = std::getenv("TARNWICK_SOURCE_DIR");
  TempDir dir;
  // Two captures at a time, as many as the machine's cores allow the suite.
  const auto [status, log] = run_command("TZ=UTC " + shell_quoted(program_under_test()) + " -i " + quoted_path(captures) +
                                         " -o " + quoted_path(dir / "workbooks") + " -j 2 2>&1");
  ASSERT_EQ(status, 0) << log;
  const auto [same, report] =
      run_command("/usr/bin/python3 " + quoted_path(source / "tests/e2e/corpus_workbook_facts.py") + " compare " +
                  quoted_path(captures) + " " + quoted_path(dir / "workbooks") + " " +
                  quoted_path(source / "tests/e2e/expected/workbook_facts") + " 2>&1");
  ASSERT_EQ(same, 0) << report;
  // Something was compared.
  int count = 0;
  long facts = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "captures %d facts %ld", &count, &facts), 2) << report;
  EXPECT_GT(count, 200);
  EXPECT_GT(facts, 100000);
}

}  // namespace
