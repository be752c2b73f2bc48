#pragma once
// For tests that run the program, or a tool of the field, through a shell.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// `text` as one word of a shell command, whatever quotes it holds.
inline std::string shell_quoted(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

// A path as one word of a shell command.
inline std::string quoted_path(const std::filesystem::path& path) { return shell_quoted(path.native()); }

// The program the tests run: test_environment.cpp names the one just built
// unless the caller's environment names another.
inline std::string program_under_test() {
  const char* program = std::getenv("TARNWICK_PROGRAM");
  return program ? program : "tarnwick-gui";
}

struct CommandRun {
  int status = -1;  // the exit status; -1 when the command did not exit (a signal) or did not start
  std::string out;  // its standard output (append 2>&1 to the command for its log too)
};

// Runs `command` with /bin/sh, collecting its standard output.
inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (const size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `feed | program args` (no feed: standard input from /dev/null) through
// bash, standard output and error collected apart in files of `dir`;
// `wrapper` goes before the program (an environment, `setpriv ...`).
inline ProgramRun run_program(const std::vector<std::string>& args, const std::filesystem::path& dir,
                              const std::string& feed = "", const std::string& wrapper = "") {
  std::string command = feed.empty() ? "" : feed + " | ";
  command += wrapper + shell_quoted(program_under_test());
  for (const auto& arg : args) command += " " + shell_quoted(arg);
  const std::filesystem::path out = dir / "run.out", err = dir / "run.err";
  command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
  if (feed.empty()) command += " </dev/null";
  const int status = std::system(("bash -c " + shell_quoted(command)).c_str());
  const auto text_of = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(out), text_of(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace tarnwick::testing
