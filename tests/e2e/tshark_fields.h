#pragma once
// tshark's reading of a capture as rows of fields (-T fields), one vector of
// cells per frame the display filter keeps, in the order the fields were
// named; a missing field is an empty cell. PeekRemote is decoded on its UDP
// port, as the engine does.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline std::vector<std::vector<std::string>> tshark_field_rows(const std::filesystem::path& path,
                                                              const std::string& display_filter,
                                                              std::span<const char* const> fields) {
  std::string command = "tshark -r '" + path.string() +
                        "' -d udp.port==5000,peekremote -T fields -E separator=/t -E occurrence=f -Y '" +
                        display_filter + "'";
  for (const char* field : fields) command += std::string(" -e ") + field;
  command += " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::vector<std::string>> rows;
  if (!pipe) return rows;
  std::string line;
  for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    cells.resize(fields.size());
    rows.push_back(std::move(cells));
    line.clear();
  }
  return rows;
}

}  // namespace tarnwick::testing
