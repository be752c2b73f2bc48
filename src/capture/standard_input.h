#pragma once
// A capture read from standard input ("-i -"): a pipe is read once, but the
// capture's start is read twice, first to find its type, then by the
// analysis. What the first reads take from the descriptor is kept and handed
// out again to the next reader, which continues with the descriptor where
// the kept bytes end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwick {

// The path that names standard input.
inline constexpr std::string_view standard_input_path = "-";
inline bool reads_standard_input(std::string_view path) { return path == standard_input_path; }
// How messages name the input: "standard input" for "-", else the path.
inline std::string input_name(const std::string& path) {
  return reads_standard_input(path) ? std::string("standard input") : path;
}

class ReplayedInput {
 public:
  explicit ReplayedInput(int fd) : fd_(fd) {}
  ReplayedInput(const ReplayedInput&) = delete;
  ReplayedInput& operator=(const ReplayedInput&) = delete;

  int fd() const { return fd_; }

  // Starts a new reader at the first byte. `last` says no reader follows it:
  // nothing more is kept, and what was kept is freed once handed out again.
  // Throws std::runtime_error when the start was already given up.
  void rewind(bool last);

  // As ::read(2): the kept bytes first, then the descriptor's; -1 with errno
  // set on a read error.
  ssize_t read(uint8_t* out, size_t capacity);

  // Bytes kept for the next reader.
  size_t kept() const { return kept_.size(); }

 private:
  int fd_;
  std::vector<uint8_t> kept_;
  size_t position_ = 0;  // of the current reader in kept_
  bool keeping_ = true;
  bool given_up_ = false;
};

// The process's standard input, as read by every CaptureInput of "-".
ReplayedInput& standard_input();

}  // namespace tarnwick
