#pragma once
// The bytes of a capture file as one forward-only window: a memory mapping of
// a plain regular file (when asked for), else one reused buffer that the
// window slides over, filled by reading the file (plain files, pipes and other
// non-seekable files, in one pass) or by inflating it when it is
// gzip-compressed (recognised by its first two bytes; the compressed bytes
// are mapped or read). A compressed file is inflated on a thread of its own
// into a few reused blocks, so inflating and analysing overlap. Bytes handed
// out stay valid until the next ensure(); with a BlockLender, until the
// lender gets back the block they are in.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace tarnwick {

class BlockLender;
class ReplayedInput;

enum class GzipInflater { isal, zlib };

// Inflating a gzipped 1 GB capture of real frames (259 MB compressed) took
// ISA-L 1.1 s of CPU and zlib 1.7 s.
inline constexpr GzipInflater default_gzip_inflater = GzipInflater::isal;

// Reading a plain file into the reused buffer measured four times faster
// than walking a mapping of it (1 GB capture, warm cache: 0.12 s against
// 0.5 s, the mapping's time going to the first touch of each page), keeps
// the resident set at the buffer's size, and cannot fault when the file is
// cut short while it is read. Mapping stays available.
inline constexpr bool default_map_file = false;

class Inflater;

class CaptureInput {
 public:
  // No window grows beyond this: a declared length above it is damage, not a
  // reason to allocate.
  static constexpr size_t max_window = size_t{64} << 20;

  struct Options {
    GzipInflater inflater = default_gzip_inflater;
    size_t buffer_size = size_t{1} << 20;  // initial window buffer when not mapped
    bool map_file = default_map_file;      // map a regular file instead of reading it
    // Standard input ("-"): no reader follows this one, so nothing it reads
    // is kept to be read again (standard_input.h).
    bool final_reading = false;
    // The window moves from block to block of this lender instead of
    // sliding over one buffer, so handed-out bytes are never overwritten
    // behind the consumer's back. A plain file is then read on the caller's
    // thread (the caller is the read-ahead); a gzip stream is still
    // inflated on a thread of its own.
    BlockLender* lender = nullptr;
  };

  // Opens the file, or reads standard input for "-"; throws CaptureOpenError
  // when it cannot be opened or read.
  explicit CaptureInput(const std::string& path, Options options);
  explicit CaptureInput(const std::string& path) : CaptureInput(path, Options{}) {}
  // Reads an open descriptor, which it takes over, from its current position
  // (`name` names it in errors).
  CaptureInput(int fd, const std::string& name, Options options);
  ~CaptureInput();
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  // Makes n bytes from the read position contiguous. False when the data
  // ends first (available() then says how many are left) or n > max_window.
  bool ensure(size_t n) { return end_ - pos_ >= n || refill(n); }
  const uint8_t* here() const { return data_ + pos_; }
  size_t available() const { return end_ - pos_; }
  // Moves the read position on; n <= available().
  void advance(size_t n) { pos_ += n; }

  // Offset of the read position in the (inflated) data.
  uint64_t position() const { return window_offset_ + pos_; }
  // How far into the file itself the reading is, for progress display.
  uint64_t bytes_read() const;
  uint64_t file_size() const { return file_size_; }
  bool compressed() const { return inflater_ != nullptr; }
  bool mapped() const { return map_ != nullptr; }

  // Why the data ended early (a damaged or cut-short gzip stream, a read
  // error); empty when it ended cleanly or has not ended yet. The bytes
  // before the damage are all handed out first.
  const std::string& damage() const { return damage_; }

 private:
  // What both constructors do once the source is open: size, mapping, the
  // taste for gzip and the read-ahead.
  void set_up(const struct stat& st, const Options& options);
  struct FillAhead;

  bool refill(size_t n);
  void slide_window(size_t n);
  void move_to_fresh_block(size_t n);
  size_t produce(uint8_t* out, size_t capacity);
  size_t take_ahead(uint8_t* out, size_t capacity);
  uint64_t compressed_offset() const;
  size_t read_file(uint8_t* out, size_t capacity);  // sets source_done_ at the end
  size_t read_some(uint8_t* out, size_t capacity);
  ssize_t read_source(uint8_t* out, size_t capacity);
  size_t inflate(uint8_t* out, size_t capacity);
  bool pull_compressed();
  void open_stream(bool gzip);

  int fd_ = -1;
  ReplayedInput* replay_ = nullptr;  // standard input: read through it, never closed
  uint64_t file_size_ = 0;
  const uint8_t* map_ = nullptr;  // the whole file when mapped
  size_t map_size_ = 0;

  // The window: bytes [pos_, end_) of data_ are the unread ones.
  const uint8_t* data_ = nullptr;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t window_offset_ = 0;  // data offset of data_[0]
  std::vector<uint8_t> buffer_;  // backs data_ when not reading the mapping directly, nor lent blocks
  BlockLender* lender_ = nullptr;
  size_t block_size_ = 0;  // of the blocks borrowed; a larger record borrows a larger one
  std::vector<uint8_t>* window_ = &buffer_;  // buffer_ or the lent block being read into
  bool source_done_ = true;      // no more bytes will come from the file or inflater
  bool fill_ahead_ = false;      // the bytes come from FillAhead's thread
  uint64_t file_read_ = 0;       // bytes taken from fd_ so far (by FillAhead's thread once it runs)

  // Compressed input: a slice of the mapping or of in_buffer_. Everything
  // from here to damage_ belongs to the inflating thread once it started;
  // damage_ is read only after it finished.
  std::unique_ptr<Inflater> inflater_;
  std::vector<uint8_t> in_buffer_;
  const uint8_t* in_ = nullptr;
  size_t in_avail_ = 0;
  uint64_t in_offset_ = 0;  // file offset of in_
  bool member_done_ = false;
  bool inflate_done_ = false;  // the inflater has produced its last byte
  std::string damage_;
  std::atomic<uint64_t> compressed_position_{0};  // bytes_read() of the inflating thread
  std::unique_ptr<FillAhead> ahead_;              // last: stopped before anything it uses
};

}  // namespace tarnwick
