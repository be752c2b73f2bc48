#include "xlsx/deflate_pool.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <memory>

#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {

Deflated deflate_piece(std::string_view input) {
  Deflated out;
  out.size = input.size();
  out.crc = crc32_of(input);
  // Stored blocks bound the output: 5 bytes per 64 KiB plus the flush.
  out.bytes.resize(input.size() + input.size() / 16000 + 64);
  thread_local std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.flush = SYNC_FLUSH;
  stream.end_of_stream = 0;
  stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uint32_t>(input.size());
  stream.next_out = reinterpret_cast<uint8_t*>(out.bytes.data());
  stream.avail_out = static_cast<uint32_t>(out.bytes.size());
  while (true) {
    if (isal_deflate(&stream) != COMP_OK) throw XlsxError("xlsx: deflate failed");
    if (stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR) break;
    if (stream.avail_out == 0) {
      const size_t used = out.bytes.size();
      out.bytes.resize(used * 2);
      stream.next_out = reinterpret_cast<uint8_t*>(out.bytes.data() + used);
      stream.avail_out = static_cast<uint32_t>(out.bytes.size() - used);
    }
  }
  out.bytes.resize(out.bytes.size() - stream.avail_out);
  out.bytes.shrink_to_fit();  // the piece may wait for the writer a while
  return out;
}

uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

uint32_t crc32_of(std::string_view data) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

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

std::future<Deflated> DeflatePool::submit(std::string input) {
  std::packaged_task<Deflated()> task([input = std::move(input)] { return deflate_piece(input); });
  auto result = task.get_future();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return result;
}

void DeflatePool::work() {
  while (true) {
    std::packaged_task<Deflated()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tarnwick::xlsx
