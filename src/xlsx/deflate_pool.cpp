#include "xlsx/deflate_pool.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "xlsx/markup_code.h"
#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {
namespace {

constexpr size_t stored_block_limit = 65535, stored_header_size = 5;
// ISA-L asks for a few bytes beyond what it writes.
constexpr size_t output_slack = 16;

// The input as stored blocks: where stateless deflate falls back to when its
// output would not fit, so the room given is also the "stored when smaller" rule.
size_t stored_size(size_t input) {
  return stored_header_size * std::max<size_t>(1, (input + stored_block_limit - 1) / stored_block_limit) + input;
}

// Appends `input` deflated to `out` (see the header: byte-aligned, not final).
void append_deflated(std::string& out, std::string_view input) {
  const size_t start = out.size();
  out.resize(start + stored_size(input.size()) + output_slack);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.flush = FULL_FLUSH;
  stream.end_of_stream = 0;
  if (input.size() < prepared_code_limit) {
    stream.level = 0;
    stream.hufftables = const_cast<isal_hufftables*>(&markup_code());  // only read
  } else {
    thread_local std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
    stream.level = 1;
    stream.level_buf = level_buffer.get();
    stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  }
  stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uint32_t>(input.size());
  stream.next_out = reinterpret_cast<uint8_t*>(out.data() + start);
  stream.avail_out = static_cast<uint32_t>(out.size() - start);
  if (isal_deflate_stateless(&stream) != COMP_OK) throw XlsxError("xlsx: deflate failed");
  out.resize(start + stream.total_out);
}

}  // namespace

Deflated deflate_piece(std::string_view input) {
  Deflated out;
  out.size = input.size();
  out.crc = crc32_of(input);
  append_deflated(out.bytes, input);
  return out;
}

uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

uint32_t crc32_of(std::string_view data) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// ---- DeflateBatch ----

size_t DeflateBatch::add(std::string input) {
  input_bytes_ += input.size();
  inputs_.push_back(std::move(input));
  return inputs_.size() - 1;
}

void DeflateBatch::deflate_all() {
  size_t room = 0;
  for (const std::string& input : inputs_) room += stored_size(input.size()) + output_slack;
  output_.reserve(room);
  pieces_.reserve(inputs_.size());
  for (std::string& input : inputs_) {
    const size_t offset = output_.size();
    append_deflated(output_, input);
    pieces_.push_back({offset, output_.size() - offset, crc32_of(input), input.size()});
    std::string().swap(input);  // the text is not needed any more
  }
  done_.store(true, std::memory_order_release);
  done_.notify_all();
}

bool DeflateBatch::wait() const {
  done_.wait(false, std::memory_order_acquire);
  return !failed_;
}

std::string_view DeflateBatch::bytes(size_t index) const {
  return std::string_view(output_).substr(pieces_[index].offset, pieces_[index].length);
}

// ---- DeflatePool ----

DeflatePool::DeflatePool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void DeflatePool::submit(std::shared_ptr<DeflateBatch> batch) {
  {
    std::lock_guard lock(mutex_);
    batches_.push_back(std::move(batch));
  }
  ready_.notify_one();
}

void DeflatePool::work() {
  while (true) {
    std::shared_ptr<DeflateBatch> batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !batches_.empty(); });
      if (batches_.empty()) return;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    try {
      batch->deflate_all();
    } catch (...) {
      // A piece that cannot be deflated leaves the batch unfinished; whoever
      // waits for it must not hang.
      batch->failed_ = true;
      batch->done_.store(true, std::memory_order_release);
      batch->done_.notify_all();
    }
  }
}

}  // namespace tarnwick::xlsx
