#include "capture/standard_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnwick {

void ReplayedInput::rewind(bool last) {
  if (given_up_) throw std::runtime_error("standard input cannot be read from its start again");
  position_ = 0;
  if (last) keeping_ = false;
}

ssize_t ReplayedInput::read(uint8_t* out, size_t capacity) {
  if (position_ < kept_.size()) {
    const size_t n = std::min(capacity, kept_.size() - position_);
    std::memcpy(out, kept_.data() + position_, n);
    position_ += n;
    if (!keeping_ && position_ == kept_.size()) {
      std::vector<uint8_t>().swap(kept_);
      position_ = 0;
      given_up_ = true;
    }
    return static_cast<ssize_t>(n);
  }
  const ssize_t n = ::read(fd_, out, capacity);
  if (n > 0 && keeping_) {
    kept_.insert(kept_.end(), out, out + n);
    position_ = kept_.size();
  } else if (n >= 0 && !keeping_) {
    given_up_ = true;
  }
  return n;
}

ReplayedInput& standard_input() {
  static ReplayedInput input(STDIN_FILENO);
  return input;
}

}  // namespace tarnwick
