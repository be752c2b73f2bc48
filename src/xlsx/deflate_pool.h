#pragma once
// Raw deflate on worker threads, one per core. Each piece is deflated on its
// own (no shared window) and ends byte-aligned without a final block, so the
// pieces of one part concatenate into one deflate stream; the part ends with
// final_block().
//
// Most parts of a workbook are a few kilobytes (charts, drawings, a client's
// sheets): building a Huffman code for each costs more than finding its
// matches. Pieces below prepared_code_limit are deflated at ISA-L's level 0
// with one code prepared from the package's own markup, and stored when that
// is no smaller; larger pieces at level 1 with codes of their own.
//
// Pieces travel in batches: the caller fills a batch and hands it over whole,
// a worker deflates all of it into one buffer, and whoever needs a piece waits
// for its batch once. One wake-up per batch, not per part.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::xlsx {

inline constexpr size_t prepared_code_limit = 64 << 10;

struct Deflated {
  std::string bytes;      // raw deflate, byte-aligned, not final
  uint32_t crc = 0;       // CRC-32 of the input
  uint64_t size = 0;      // input bytes
};

// Deflates `input` on the calling thread (see above).
Deflated deflate_piece(std::string_view input);

// The two bytes of an empty final block (fixed Huffman codes): the end of a
// stream made of pieces.
inline constexpr std::string_view final_block{"\x03\x00", 2};

// CRC-32 of `second` following `first` (zlib's crc32_combine).
uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size);
uint32_t crc32_of(std::string_view data);

// Pieces deflated together. Filled by one thread, then submitted; after that
// only wait() and the read accessors may be called, from any thread.
class DeflateBatch {
 public:
  // Takes the piece; returns its index in the batch.
  size_t add(std::string input);
  size_t count() const { return inputs_.size(); }
  uint64_t input_bytes() const { return input_bytes_; }

  // Blocks until the batch is deflated; false when deflating it failed.
  bool wait() const;
  std::string_view bytes(size_t index) const;
  uint32_t crc(size_t index) const { return pieces_[index].crc; }
  uint64_t size(size_t index) const { return pieces_[index].size; }

 private:
  friend class DeflatePool;
  void deflate_all();

  struct Piece {
    size_t offset = 0, length = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
  };
  std::vector<std::string> inputs_;
  uint64_t input_bytes_ = 0;
  std::string output_;
  std::vector<Piece> pieces_;
  bool failed_ = false;  // written before done_
  std::atomic<bool> done_{false};
};

class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads = 0);  // 0: one per core
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(std::shared_ptr<DeflateBatch> batch);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<DeflateBatch>> batches_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::xlsx
