#include "capture/capture_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "capture/block_lender.h"
#include "capture/captured_frame.h"
#include "capture/gzip_inflater.h"
#include "capture/standard_input.h"

namespace tarnwick {
namespace {

constexpr size_t compressed_buffer_size = size_t{256} << 10;
// Plain files from this size are read on a thread of their own; smaller ones
// are over before a thread would pay for itself.
constexpr uint64_t read_ahead_from = uint64_t{16} << 20;

bool gzip_magic(const uint8_t* p, size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

}  // namespace

// The thread that fills a ring of blocks ahead of the reader: it inflates a
// gzip stream, or reads a plain file so that the copy out of the page cache
// runs beside the analysis instead of inside it. The thread owns the inflater,
// the compressed input and the file descriptor; a block belongs to the reader
// from the moment it is counted ready until it was copied out.
struct CaptureInput::FillAhead {
  static constexpr size_t block_size = size_t{1} << 20;
  static constexpr size_t block_count = 4;

  explicit FillAhead(CaptureInput& input) : input(input), storage(block_size * block_count) {
    worker = std::thread([this] { run(); });
  }
  ~FillAhead() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    worker.join();
  }
  FillAhead(const FillAhead&) = delete;
  FillAhead& operator=(const FillAhead&) = delete;

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stop || ready < block_count; });
        if (stop) return;
      }
      // Only this thread writes the block at write_index while it is not ready.
      uint8_t* block = storage.data() + write_index * block_size;
      size_t produced = 0;
      bool done = false;
      if (input.inflater_) {
        try {
          produced = input.inflate(block, block_size);
        } catch (const std::exception& e) {
          input.damage_ = fmt::format("inflating failed: {}", e.what());
          input.inflate_done_ = true;
        }
        input.compressed_position_.store(input.compressed_offset(), std::memory_order_relaxed);
        done = input.inflate_done_;
      } else {
        produced = input.read_some(block, block_size);
        done = produced == 0;
      }
      {
        std::lock_guard lock(mutex);
        if (produced > 0) {
          filled[write_index] = produced;
          write_index = (write_index + 1) % block_count;
          ++ready;
        }
        finished = done;
      }
      changed.notify_all();
      if (finished) return;
    }
  }

  // Copies up to `capacity` bytes to `out`, waiting for them; 0
  // once everything was handed out.
  size_t take(uint8_t* out, size_t capacity) {
    const uint8_t* from = nullptr;
    size_t n = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return ready > 0 || finished; });
      if (ready == 0) return 0;
      from = storage.data() + read_index * block_size + read_offset;
      n = std::min(filled[read_index] - read_offset, capacity);
    }
    std::memcpy(out, from, n);
    bool freed = false;
    {
      std::lock_guard lock(mutex);
      read_offset += n;
      if (read_offset == filled[read_index]) {
        read_offset = 0;
        read_index = (read_index + 1) % block_count;
        --ready;
        freed = true;
      }
    }
    if (freed) changed.notify_all();
    return n;
  }

  CaptureInput& input;
  std::vector<uint8_t> storage;
  std::array<size_t, block_count> filled{};
  size_t write_index = 0;
  size_t read_index = 0;
  size_t read_offset = 0;
  size_t ready = 0;  // blocks filled and not yet handed out entirely
  bool finished = false;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread worker;
};

namespace {

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CaptureOpenError(path + ": " + std::strerror(errno));
  return fd;
}

// The descriptor's status; closes it and throws when there is none.
struct stat status_of(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw CaptureOpenError(name + ": " + std::strerror(err));
  }
  return st;
}

}  // namespace

CaptureInput::CaptureInput(const std::string& path, Options options) {
  if (!reads_standard_input(path)) {
    fd_ = open_for_reading(path);
    set_up(status_of(fd_, path), options);
    return;
  }
  // A stream of unknown size, whatever standard input is.
  replay_ = &standard_input();
  try {
    replay_->rewind(options.final_reading);
  } catch (const std::exception& e) {
    throw CaptureOpenError(e.what());
  }
  const struct stat unknown {};
  set_up(unknown, options);
}

CaptureInput::CaptureInput(int fd, const std::string& name, Options options) : fd_(fd) {
  set_up(status_of(fd_, name), options);
}

void CaptureInput::set_up(const struct stat& st, const Options& options) {
  const size_t buffer_size = std::max<size_t>(options.buffer_size, 64);
  lender_ = options.lender;
  block_size_ = buffer_size;
  if (lender_) {
    window_ = &lender_->borrow_block(buffer_size);
  } else {
    buffer_.resize(buffer_size);
  }
  std::vector<uint8_t>& window = *window_;
  if (S_ISREG(st.st_mode)) file_size_ = static_cast<uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && options.map_file && file_size_ > 0 && ::lseek(fd_, 0, SEEK_CUR) == 0) {
    void* map = ::mmap(nullptr, file_size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map != MAP_FAILED) {
      map_ = static_cast<const uint8_t*>(map);
      map_size_ = file_size_;
      ::madvise(map, map_size_, MADV_SEQUENTIAL);
    }
  }
  if (map_ && !gzip_magic(map_, map_size_)) {
    // The window is the mapping: frames are views into the file's pages.
    buffer_ = {};
    data_ = map_;
    end_ = map_size_;
    return;
  }
  data_ = window.data();
  source_done_ = false;
  if (map_) {
    in_ = map_;
    in_avail_ = map_size_;
  } else {
    // Taste the first bytes read; if they start a gzip stream they become
    // the inflater's first input.
    const size_t taste = std::min(window.size(), compressed_buffer_size);
    while (end_ < 2 && !source_done_) end_ += read_file(window.data() + end_, taste - end_);
    if (!gzip_magic(window.data(), end_)) {
      fill_ahead_ = !lender_ && S_ISREG(st.st_mode) && file_size_ >= read_ahead_from;
      return;
    }
    in_buffer_.resize(compressed_buffer_size);
    std::memcpy(in_buffer_.data(), window.data(), end_);
    in_ = in_buffer_.data();
    in_avail_ = end_;
    end_ = 0;
    source_done_ = false;
  }
  inflater_ = make_inflater(options.inflater);
  fill_ahead_ = true;
}

CaptureInput::~CaptureInput() {
  ahead_.reset();
  if (map_) ::munmap(const_cast<uint8_t*>(map_), map_size_);
  if (fd_ >= 0) ::close(fd_);
}

uint64_t CaptureInput::bytes_read() const {
  if (!inflater_) return position();
  return ahead_ ? compressed_position_.load(std::memory_order_relaxed) : compressed_offset();
}

uint64_t CaptureInput::compressed_offset() const {
  return map_ ? static_cast<uint64_t>(in_ - map_) : file_read_ - in_avail_;
}

bool CaptureInput::refill(size_t n) {
  if (n > max_window || source_done_) return false;
  if (!lender_) {
    slide_window(n);
  } else if (pos_ + n > window_->size()) {
    move_to_fresh_block(n);
  }
  std::vector<uint8_t>& window = *window_;
  while (end_ - pos_ < n && !source_done_) end_ += produce(window.data() + end_, window.size() - end_);
  return end_ - pos_ >= n;
}

// Slides the unread bytes to the front of the buffer, to be filled behind.
void CaptureInput::slide_window(size_t n) {
  if (pos_ > 0) {
    const size_t left = end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, left);
    window_offset_ += pos_;
    pos_ = 0;
    end_ = left;
  }
  if (n > buffer_.size()) {
    // Only a block larger than any before it grows the buffer.
    buffer_.resize(std::min(max_window, std::max(n, 2 * buffer_.size())));
    data_ = buffer_.data();
  }
}

// The frames handed out from the current block stay where they are: only the
// unread start of the next record moves on to the fresh block.
void CaptureInput::move_to_fresh_block(size_t n) {
  std::vector<uint8_t>& fresh = lender_->borrow_block(std::max(n, block_size_));
  const size_t left = end_ - pos_;
  std::memcpy(fresh.data(), window_->data() + pos_, left);
  lender_->retire_block(*window_);
  window_ = &fresh;
  data_ = fresh.data();
  window_offset_ += pos_;
  pos_ = 0;
  end_ = left;
}

size_t CaptureInput::produce(uint8_t* out, size_t capacity) {
  return fill_ahead_ ? take_ahead(out, capacity) : read_file(out, capacity);
}

size_t CaptureInput::take_ahead(uint8_t* out, size_t capacity) {
  if (!ahead_) ahead_ = std::make_unique<FillAhead>(*this);
  const size_t n = ahead_->take(out, capacity);
  // The thread has finished: what it recorded in damage_ is visible here.
  if (n == 0) source_done_ = true;
  return n;
}

size_t CaptureInput::read_file(uint8_t* out, size_t capacity) {
  const size_t n = read_some(out, capacity);
  if (n == 0) source_done_ = true;
  return n;
}

ssize_t CaptureInput::read_source(uint8_t* out, size_t capacity) {
  return replay_ ? replay_->read(out, capacity) : ::read(fd_, out, capacity);
}

size_t CaptureInput::read_some(uint8_t* out, size_t capacity) {
  for (;;) {
    const ssize_t n = read_source(out, capacity);
    if (n > 0) {
      file_read_ += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) damage_ = fmt::format("read error after byte {}: {}", file_read_, std::strerror(errno));
    return 0;
  }
}

bool CaptureInput::pull_compressed() {
  if (map_) return false;  // the mapping was handed over whole
  if (in_avail_ > 0 && in_ != in_buffer_.data()) std::memmove(in_buffer_.data(), in_, in_avail_);
  in_ = in_buffer_.data();
  for (;;) {
    const ssize_t n = read_source(in_buffer_.data() + in_avail_, in_buffer_.size() - in_avail_);
    if (n > 0) {
      file_read_ += static_cast<uint64_t>(n);
      in_avail_ += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) damage_ = fmt::format("read error after byte {}: {}", file_read_, std::strerror(errno));
    return false;
  }
}

size_t CaptureInput::inflate(uint8_t* out, size_t capacity) {
  size_t produced = 0;
  while (produced < capacity && !inflate_done_) {
    if (member_done_) {
      // Another member may follow; bytes after the last one that are no
      // gzip member (padding some tools leave) end the data.
      while (in_avail_ < 2 && pull_compressed()) {
      }
      if (!gzip_magic(in_, in_avail_)) {
        inflate_done_ = true;
        break;
      }
      inflater_->reset();
      member_done_ = false;
    }
    if (in_avail_ == 0 && !pull_compressed()) {
      if (damage_.empty())
        damage_ = fmt::format("gzip stream cut short: the compressed file ends at byte {} inside the stream",
                              compressed_offset());
      inflate_done_ = true;
      break;
    }
    const size_t in_before = in_avail_;
    Inflater::Result result = Inflater::Result::ok;
    const size_t written = inflater_->run(in_, in_avail_, out + produced, capacity - produced, result);
    produced += written;
    switch (result) {
      case Inflater::Result::ok:
        if (written == 0 && in_avail_ == in_before && !pull_compressed()) {
          // The inflater needs more input than the file has.
          if (damage_.empty())
            damage_ = fmt::format("gzip stream cut short: the compressed file ends at byte {} inside the stream",
                                  compressed_offset() + in_avail_);
          inflate_done_ = true;
        }
        break;
      case Inflater::Result::member_end: member_done_ = true; break;
      case Inflater::Result::trailer_damaged:
        damage_ = "gzip trailer damaged: " + inflater_->message();
        inflate_done_ = true;
        break;
      case Inflater::Result::damaged:
        damage_ = fmt::format("gzip stream damaged near compressed byte {}: {}", compressed_offset(), inflater_->message());
        inflate_done_ = true;
        break;
    }
  }
  return produced;
}

}  // namespace tarnwick
