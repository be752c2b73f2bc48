#pragma once
// Raw deflate on worker threads, one per core. Each piece is deflated on its
// own (no shared window) and ends byte-aligned on a sync flush without a final
// block, so the pieces of one part concatenate into one deflate stream; the
// part ends with final_block(). ISA-L's level 1 deflate: on this markup it
// runs at several hundred MB/s per core, about three times zlib's level 1.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::xlsx {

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

class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads = 0);  // 0: one per core
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  std::future<Deflated> submit(std::string input);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Deflated()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::xlsx
