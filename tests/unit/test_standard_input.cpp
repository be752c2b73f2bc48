// Standard input read once and its start read again: the taste's readers and
// the analysis's see the same bytes, and nothing is kept once the last
// reader has passed the kept start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/standard_input.h"

using namespace tarnwick;

namespace {

// Reads `count` bytes in reads of at most `chunk`.
std::vector<uint8_t> read_bytes(ReplayedInput& input, size_t count, size_t chunk) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(chunk);
  while (bytes.size() < count) {
    const ssize_t n = input.read(buffer.data(), std::min(chunk, count - bytes.size()));
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  return bytes;
}

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) read_end = fds[0], write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

TEST(ReplayedInput, EveryReaderStartsAtTheFirstByteUntilTheLast) {
  std::vector<uint8_t> data(300'000);
  std::iota(data.begin(), data.end(), uint8_t{0});
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  // More than a pipe holds: written while the readers read.
  std::thread writer([&] {
    for (size_t at = 0; at < data.size();) at += size_t(std::max<ssize_t>(0, ::write(pipe.write_end, data.data() + at, data.size() - at)));
    ::close(pipe.write_end);
    pipe.write_end = -1;
  });
  ReplayedInput input(pipe.read_end);

  input.rewind(false);
  EXPECT_EQ(read_bytes(input, 1000, 7), std::vector<uint8_t>(data.begin(), data.begin() + 1000));
  input.rewind(false);  // a reader that reads further than the first
  EXPECT_EQ(read_bytes(input, 100'000, 4096), std::vector<uint8_t>(data.begin(), data.begin() + 100'000));
  EXPECT_GE(input.kept(), 100'000u);
  input.rewind(true);  // the last: everything, from the start, across the end of what was kept
  EXPECT_EQ(read_bytes(input, data.size() + 1, 65536), data);
  EXPECT_EQ(input.kept(), 0u);
  uint8_t byte;
  EXPECT_EQ(input.read(&byte, 1), 0);
  EXPECT_THROW(input.rewind(false), std::runtime_error);
  writer.join();
}

TEST(ReplayedInput, ALastReaderFirstKeepsNothing) {
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  const uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(::write(pipe.write_end, bytes, sizeof bytes), 4);
  ReplayedInput input(pipe.read_end);
  input.rewind(true);
  EXPECT_EQ(read_bytes(input, 2, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(input.kept(), 0u);
  EXPECT_THROW(input.rewind(true), std::runtime_error);
}

}  // namespace
