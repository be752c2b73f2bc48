#pragma once
// A workbook as tests/e2e/read_workbook.py (openpyxl, a reader independent of
// the writer) prints it: one fact per line, cells by "Sheet!B2".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::fixtures {

struct WorkbookFacts {
  std::vector<std::string> lines;
  std::map<std::string, std::string> cells;  // "Sheet!B2" -> "s \"text\"" / "n 12"

  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::string cell(const std::string& ref) const {
    auto it = cells.find(ref);
    return it == cells.end() ? "<blank>" : it->second;
  }
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // "NAME STATE" of every sheet, in workbook order.
  std::vector<std::string> sheets() const {
    std::vector<std::string> out;
    for (const auto& l : starting_with("sheet ")) out.push_back(l.substr(l.find(' ', 6) + 1));
    return out;
  }
  std::set<std::string> sheet_names() const {
    std::set<std::string> out;
    for (const auto& s : sheets()) out.insert(s.substr(0, s.rfind(' ')));
    return out;
  }
};

// Runs the reader; `ok` tells whether openpyxl loaded the file.
inline WorkbookFacts read_workbook(const std::filesystem::path& file, bool* ok = nullptr) {
  const std::string script = std::string(std::getenv("TARNWICK_SOURCE_DIR")) + "/tests/e2e/read_workbook.py";
  FILE* pipe = popen(("/usr/bin/python3 '" + script + "' --lines '" + file.string() + "'").c_str(), "r");
  std::string out;
  std::array<char, 65536> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  EXPECT_EQ(status, 0) << file;
  WorkbookFacts facts;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    if (line.rfind("cell ", 0) == 0) {
      const size_t ref_end = line.find(' ', 5);
      facts.cells[line.substr(5, ref_end - 5)] = line.substr(ref_end + 1);
    }
    facts.lines.push_back(std::move(line));
  }
  return facts;
}

}  // namespace tarnwick::fixtures
