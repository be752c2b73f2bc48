#include "xlsx/zip_package.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {
namespace {

constexpr uint32_t local_signature = 0x04034b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t zip64_end_signature = 0x06064b50;
constexpr uint32_t zip64_locator_signature = 0x07064b50;
constexpr uint64_t max32 = 0xFFFFFFFFu;
constexpr size_t local_header_size = 30;
// 1980-01-01 00:00, the date of the parts of a generated package.
constexpr uint16_t dos_time = 0, dos_date = (0 << 9) | (1 << 5) | 1;
// Pieces queued for the writer, in input bytes, before add/append wait.
constexpr uint64_t queued_limit = 16ull << 20;
constexpr size_t write_buffer_size = 1 << 20;
// A batch of pieces is handed to the deflate threads (and its items to the
// writer) when it holds this much input or this many pieces: about a
// millisecond of deflating, so thousands of small parts cost a few hundred
// wake-ups rather than one each.
constexpr uint64_t batch_bytes = 256 << 10;
constexpr size_t batch_pieces = 256;

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & max32));
  put32(out, static_cast<uint32_t>(v >> 32));
}

struct Run {
  uint64_t offset, compressed, size;
  uint32_t crc;
};

struct Entry {
  std::string name;
  uint64_t header_offset = 0;
  bool pieces_built = false;
  std::vector<std::variant<Run, ZipPackage::HoleId>> pieces{};  // of a piece-built part
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0;
  bool local_zip64 = false;
};

struct Hole {
  ZipPackage::PartId part;
  uint64_t offset = 0;
  size_t size;
  std::optional<std::string> content{};
};

// What the writer thread writes next. It reaches its part and hole through
// pointers (elements of deques stay where they are), never through the
// deques, which the caller's thread grows meanwhile. A whole part or a piece
// is the `index`th of its deflate batch.
struct Item {
  enum class Kind { whole, open, piece, raw, hole, seal } kind;
  ZipPackage::PartId part;
  Entry* entry = nullptr;
  std::shared_ptr<DeflateBatch> batch{};
  size_t index = 0;
  std::string_view raw{};  // of a raw item: static bytes
  ZipPackage::HoleId hole = 0;
  Hole* hole_entry = nullptr;
  uint64_t input_size = 0;
};

void append_local_header(std::string& out, const Entry& e, bool zip64) {
  put32(out, local_signature);
  put16(out, zip64 ? 45 : 20);
  put16(out, 0);
  put16(out, 8);
  put16(out, dos_time);
  put16(out, dos_date);
  put32(out, e.crc);
  put32(out, zip64 ? static_cast<uint32_t>(max32) : static_cast<uint32_t>(e.compressed));
  put32(out, zip64 ? static_cast<uint32_t>(max32) : static_cast<uint32_t>(e.size));
  put16(out, static_cast<uint16_t>(e.name.size()));
  put16(out, zip64 ? 20 : 0);
  out += e.name;
  if (zip64) {
    put16(out, 1);
    put16(out, 16);
    put64(out, e.size);
    put64(out, e.compressed);
  }
}

std::string local_header(const Entry& e, bool zip64) {
  std::string out;
  append_local_header(out, e, zip64);
  return out;
}

// `content` deflated into exactly `size` bytes, with the text those bytes
// hold (the content and padding spaces), or nullopt when it does not fit.
struct Fitted {
  std::string bytes;
  std::string text;
};

std::optional<Fitted> fitted(std::string_view content, size_t size) {
  std::string text(content);
  for (int spaces = 0; spaces < 6; ++spaces, text += ' ') {
    std::string bytes = deflate_piece(text).bytes;
    if (bytes.size() != size && bytes.size() + 5 > size) continue;
    std::string padded = text;
    // Stored blocks of spaces, each at most 65535 bytes.
    while (bytes.size() < size) {
      const size_t room = size - bytes.size() - 5;
      size_t length = std::min<size_t>(room, 65535);
      if (room - length > 0 && room - length < 5) length -= 5;  // room for one more block
      bytes += '\0';
      put16(bytes, static_cast<uint16_t>(length));
      put16(bytes, static_cast<uint16_t>(~length));
      bytes.append(length, ' ');
      padded.append(length, ' ');
    }
    return Fitted{std::move(bytes), std::move(padded)};
  }
  return std::nullopt;
}

}  // namespace

struct ZipPackage::State {
  int fd;
  DeflatePool& pool;
  std::deque<Entry> entries;
  std::deque<Hole> holes;

  // Caller side: the part being written and the parts that wait for it.
  std::optional<PartId> current;
  std::deque<PartId> waiting;
  std::vector<std::vector<Item>> held;  // per part, items not yet queued
  std::vector<bool> sealed;
  // The batch being filled, and the items bound for the writer, which get
  // there only once every batch they wait for has been submitted.
  std::shared_ptr<DeflateBatch> batch;
  std::vector<Item> outgoing;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Item> queue;
  uint64_t queued_bytes = 0;
  bool closing = false;
  int error = 0;
  std::thread writer;

  // Writer side.
  uint64_t position = 0;  // end of the buffer
  std::string buffer;
  uint64_t buffer_offset = 0;

  State(int fd, DeflatePool& pool) : fd(fd), pool(pool) { writer = std::thread([this] { write_loop(); }); }

  void set_error(int e) {
    std::lock_guard lock(mutex);
    if (error == 0) error = e != 0 ? e : EIO;
  }

  bool failed() {
    std::lock_guard lock(mutex);
    return error != 0;
  }

  void pwrite_all(const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
      const ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(offset));
      if (done < 0) {
        if (errno == EINTR) continue;
        set_error(errno);
        return;
      }
      if (done == 0) {
        set_error(EIO);
        return;
      }
      data += done;
      size -= static_cast<size_t>(done);
      offset += static_cast<uint64_t>(done);
    }
  }

  void flush() {
    if (!buffer.empty() && !failed()) pwrite_all(buffer.data(), buffer.size(), buffer_offset);
    buffer_offset += buffer.size();
    buffer.clear();
  }

  // Room for `size` more bytes in the buffer (flushing it if need be).
  void make_room(size_t size) {
    if (buffer.size() + size > write_buffer_size) flush();
  }

  void emit(std::string_view bytes) {
    make_room(bytes.size());
    if (bytes.size() >= write_buffer_size) {
      if (!failed()) pwrite_all(bytes.data(), bytes.size(), buffer_offset);
      buffer_offset += bytes.size();
    } else {
      buffer.append(bytes);
    }
    position += bytes.size();
  }

  // The deflated bytes of a whole part or a piece, once its batch is done.
  static std::string_view deflated(const Item& item) {
    if (!item.batch->wait()) throw XlsxError("xlsx: deflate failed");
    return item.batch->bytes(item.index);
  }

  void write_local_header(const Entry& e, bool zip64) {
    make_room(local_header_size + e.name.size() + 20);
    const size_t before = buffer.size();
    append_local_header(buffer, e, zip64);
    position += buffer.size() - before;
  }

  void write_item(Item& item) {
    Entry& e = *item.entry;
    switch (item.kind) {
      case Item::Kind::whole: {
        const std::string_view bytes = deflated(item);
        e.crc = item.batch->crc(item.index);
        e.size = item.batch->size(item.index);
        e.compressed = bytes.size() + final_block.size();
        e.header_offset = position;
        e.local_zip64 = e.size >= max32 || e.compressed >= max32;
        write_local_header(e, e.local_zip64);
        emit(bytes);
        emit(final_block);
        break;
      }
      case Item::Kind::open:
        e.header_offset = position;
        write_local_header(e, false);  // sizes patched when complete
        break;
      case Item::Kind::piece: {
        const std::string_view bytes = deflated(item);
        e.pieces.emplace_back(Run{position, bytes.size(), item.batch->size(item.index), item.batch->crc(item.index)});
        emit(bytes);
        break;
      }
      case Item::Kind::raw:
        e.pieces.emplace_back(Run{position, item.raw.size(), 0, 0});
        emit(item.raw);
        break;
      case Item::Kind::hole: {
        Hole& h = *item.hole_entry;
        h.offset = position;
        e.pieces.emplace_back(item.hole);
        emit_zeros(h.size);
        break;
      }
      case Item::Kind::seal: break;
    }
    item.batch.reset();  // the batch's memory goes with its last item
  }

  void emit_zeros(size_t size) {
    make_room(size);
    if (size >= write_buffer_size) {
      const std::string zeros(size, '\0');
      return emit(zeros);
    }
    buffer.append(size, '\0');
    position += size;
  }

  // Takes every queued item at once: one wake-up per hand-over, not per item.
  void write_loop() {
    std::vector<Item> work;
    while (true) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return closing || !queue.empty(); });
        if (queue.empty()) break;
        work.swap(queue);
      }
      uint64_t written = 0;
      for (Item& item : work) {
        try {
          write_item(item);
        } catch (...) {
          set_error(EIO);
        }
        written += item.input_size;
      }
      work.clear();
      {
        std::lock_guard lock(mutex);
        queued_bytes -= written;
      }
      changed.notify_all();
    }
    flush();
  }

  // Hands the batch being filled to the deflate threads and the items that
  // wait for it (or for earlier batches) to the writer.
  void hand_over() {
    if (batch) pool.submit(std::move(batch));
    batch.reset();
    if (outgoing.empty()) return;
    uint64_t input = 0;
    for (const Item& item : outgoing) input += item.input_size;
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queued_bytes < queued_limit || error != 0; });
    queued_bytes += input;
    const bool was_empty = queue.empty();
    if (was_empty) {
      queue.swap(outgoing);
    } else {
      std::move(outgoing.begin(), outgoing.end(), std::back_inserter(queue));
      outgoing.clear();
    }
    lock.unlock();
    if (was_empty) changed.notify_all();
  }

  // `content` joins the batch being filled; the item that will write it.
  Item deflated_later(Item::Kind kind, PartId part, std::string content) {
    if (!batch) batch = std::make_shared<DeflateBatch>();
    const uint64_t input = content.size();
    const size_t index = batch->add(std::move(content));
    return Item{.kind = kind, .part = part, .entry = &entries[part], .batch = batch, .index = index,
                .input_size = input};
  }

  void hand_over_if_full() {
    if (batch && (batch->input_bytes() >= batch_bytes || batch->count() >= batch_pieces)) hand_over();
  }

  void route(Item item) {
    const PartId part = item.part;
    item.entry = &entries[part];
    if (current == part) return outgoing.push_back(std::move(item));
    held[part].push_back(std::move(item));
  }

  PartId new_entry(std::string name, bool pieces_built) {
    entries.push_back(Entry{.name = std::move(name), .pieces_built = pieces_built});
    held.emplace_back();
    sealed.push_back(false);
    return entries.size() - 1;
  }

  // Queues the held items of the parts that wait, up to the first one still open.
  void promote() {
    while (!current && !waiting.empty()) {
      const PartId part = waiting.front();
      waiting.pop_front();
      for (Item& item : held[part]) outgoing.push_back(std::move(item));
      held[part].clear();
      held[part].shrink_to_fit();
      if (!sealed[part]) current = part;
    }
  }

  // Completes a piece-built part: fills its holes and patches its header, or
  // writes it again at `end` when a hole's content does not fit or its sizes
  // need ZIP64. Returns the new end of the file.
  uint64_t complete(Entry& e, uint64_t end) {
    uint32_t crc = 0;
    uint64_t size = 0, compressed = 0;
    std::vector<std::pair<uint64_t, std::string>> writes;
    for (const auto& piece : e.pieces) {
      if (const Run* run = std::get_if<Run>(&piece)) {
        crc = crc_combine(crc, run->crc, run->size);
        size += run->size;
        compressed += run->compressed;
        continue;
      }
      const Hole& h = holes[std::get<HoleId>(piece)];
      auto fit = fitted(h.content.value_or(std::string()), h.size);
      if (!fit) return relocate(e, end);
      crc = crc_combine(crc, crc32_of(fit->text), fit->text.size());
      size += fit->text.size();
      compressed += h.size;
      writes.emplace_back(h.offset, std::move(fit->bytes));
    }
    if (size >= max32 || compressed >= max32) return relocate(e, end);
    for (const auto& [offset, bytes] : writes) pwrite_all(bytes.data(), bytes.size(), offset);
    e.crc = crc;
    e.size = size;
    e.compressed = compressed;
    const std::string header = local_header(e, false);
    pwrite_all(header.data(), header.size(), e.header_offset);
    return end;
  }

  uint64_t relocate(Entry& e, uint64_t end) {
    std::vector<std::string> hole_bytes;
    uint32_t crc = 0;
    uint64_t size = 0, compressed = 0;
    for (const auto& piece : e.pieces) {
      if (const Run* run = std::get_if<Run>(&piece)) {
        crc = crc_combine(crc, run->crc, run->size);
        size += run->size;
        compressed += run->compressed;
        hole_bytes.emplace_back();
        continue;
      }
      const Hole& h = holes[std::get<HoleId>(piece)];
      Deflated d = deflate_piece(h.content.value_or(std::string()));
      crc = crc_combine(crc, d.crc, d.size);
      size += d.size;
      compressed += d.bytes.size();
      hole_bytes.push_back(std::move(d.bytes));
    }
    e.crc = crc;
    e.size = size;
    e.compressed = compressed;
    e.header_offset = end;
    e.local_zip64 = size >= max32 || compressed >= max32;
    const std::string header = local_header(e, e.local_zip64);
    pwrite_all(header.data(), header.size(), end);
    end += header.size();
    std::string copy;
    for (size_t i = 0; i < e.pieces.size(); ++i) {
      if (const Run* run = std::get_if<Run>(&e.pieces[i])) {
        for (uint64_t done = 0; done < run->compressed && !failed();) {
          copy.resize(std::min<uint64_t>(run->compressed - done, write_buffer_size));
          const ssize_t got = ::pread(fd, copy.data(), copy.size(), static_cast<off_t>(run->offset + done));
          if (got <= 0) {
            set_error(got < 0 ? errno : EIO);
            break;
          }
          pwrite_all(copy.data(), static_cast<size_t>(got), end);
          end += static_cast<uint64_t>(got);
          done += static_cast<uint64_t>(got);
        }
      } else {
        pwrite_all(hole_bytes[i].data(), hole_bytes[i].size(), end);
        end += hole_bytes[i].size();
      }
    }
    return end;
  }
};

ZipPackage::ZipPackage(int fd, DeflatePool& pool) : state_(std::make_unique<State>(fd, pool)) {}

ZipPackage::~ZipPackage() {
  if (state_->writer.joinable()) {
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
      state_->error = state_->error ? state_->error : ECANCELED;
    }
    state_->changed.notify_all();
    state_->writer.join();
  }
}

int ZipPackage::write_error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

void ZipPackage::add(std::string name, std::string content) {
  State& s = *state_;
  const PartId part = s.new_entry(std::move(name), false);
  s.sealed[part] = true;
  Item item = s.deflated_later(Item::Kind::whole, part, std::move(content));
  if (!s.current && s.waiting.empty()) {
    s.outgoing.push_back(std::move(item));
  } else {
    s.held[part].push_back(std::move(item));
    s.waiting.push_back(part);
    s.promote();
  }
  s.hand_over_if_full();
}

ZipPackage::PartId ZipPackage::open(std::string name) {
  State& s = *state_;
  const PartId part = s.new_entry(std::move(name), true);
  s.held[part].push_back(Item{.kind = Item::Kind::open, .part = part, .entry = &s.entries[part]});
  s.waiting.push_back(part);
  s.promote();
  return part;
}

void ZipPackage::append(PartId part, std::string content) {
  State& s = *state_;
  s.route(s.deflated_later(Item::Kind::piece, part, std::move(content)));
  s.hand_over_if_full();
}

ZipPackage::HoleId ZipPackage::reserve(PartId part, size_t bytes) {
  State& s = *state_;
  s.holes.push_back(Hole{.part = part, .size = bytes});
  const HoleId id = s.holes.size() - 1;
  s.route(Item{.kind = Item::Kind::hole, .part = part, .hole = id, .hole_entry = &s.holes[id]});
  return id;
}

void ZipPackage::fill(HoleId hole, std::string content) { state_->holes[hole].content = std::move(content); }

void ZipPackage::seal(PartId part) {
  State& s = *state_;
  s.route(Item{.kind = Item::Kind::raw, .part = part, .raw = final_block});
  s.route(Item{.kind = Item::Kind::seal, .part = part});
  s.sealed[part] = true;
  if (s.current == part) {
    s.current.reset();
    s.promote();
  }
}

void ZipPackage::close() {
  State& s = *state_;
  for (PartId part = 0; part < s.entries.size(); ++part) {
    if (!s.sealed[part]) seal(part);
  }
  s.promote();
  s.hand_over();
  {
    std::lock_guard lock(s.mutex);
    s.closing = true;
  }
  s.changed.notify_all();
  s.writer.join();
  uint64_t end = s.position;
  for (Entry& e : s.entries) {
    if (e.pieces_built && !s.failed()) end = s.complete(e, end);
  }

  std::string directory;
  bool zip64_records = s.entries.size() >= 0xFFFF;
  for (const Entry& e : s.entries) {
    std::string extra;
    if (e.size >= max32) put64(extra, e.size);
    if (e.compressed >= max32) put64(extra, e.compressed);
    if (e.header_offset >= max32) put64(extra, e.header_offset);
    const bool zip64 = !extra.empty();
    put32(directory, central_signature);
    put16(directory, (3 << 8) | 45);
    put16(directory, zip64 || e.local_zip64 ? 45 : 20);
    put16(directory, 0);
    put16(directory, 8);
    put16(directory, dos_time);
    put16(directory, dos_date);
    put32(directory, e.crc);
    put32(directory, static_cast<uint32_t>(std::min(e.compressed, max32)));
    put32(directory, static_cast<uint32_t>(std::min(e.size, max32)));
    put16(directory, static_cast<uint16_t>(e.name.size()));
    put16(directory, zip64 ? static_cast<uint16_t>(extra.size() + 4) : 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0100644u << 16);
    put32(directory, static_cast<uint32_t>(std::min(e.header_offset, max32)));
    directory += e.name;
    if (zip64) {
      put16(directory, 1);
      put16(directory, static_cast<uint16_t>(extra.size()));
      directory += extra;
    }
  }
  const uint64_t directory_offset = end, directory_size = directory.size();
  zip64_records = zip64_records || directory_offset >= max32 || directory_size >= max32;
  if (zip64_records) {
    const uint64_t record_offset = directory_offset + directory_size;
    put32(directory, zip64_end_signature);
    put64(directory, 44);
    put16(directory, (3 << 8) | 45);
    put16(directory, 45);
    put32(directory, 0);
    put32(directory, 0);
    put64(directory, s.entries.size());
    put64(directory, s.entries.size());
    put64(directory, directory_size);
    put64(directory, directory_offset);
    put32(directory, zip64_locator_signature);
    put32(directory, 0);
    put64(directory, record_offset);
    put32(directory, 1);
  }
  put32(directory, end_signature);
  put16(directory, 0);
  put16(directory, 0);
  const auto count = static_cast<uint16_t>(std::min<size_t>(s.entries.size(), 0xFFFF));
  put16(directory, count);
  put16(directory, count);
  put32(directory, static_cast<uint32_t>(std::min(directory_size, max32)));
  put32(directory, static_cast<uint32_t>(std::min(directory_offset, max32)));
  put16(directory, 0);
  if (!s.failed()) s.pwrite_all(directory.data(), directory.size(), end);
  if (const int error = write_error()) {
    throw XlsxError(std::strerror(error), error);
  }
}

}  // namespace tarnwick::xlsx
