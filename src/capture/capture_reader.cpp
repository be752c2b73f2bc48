#include "capture/capture_reader.h"

#include "capture/standard_input.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/missing_field.h"
#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

constexpr uint32_t pcap_magic_micro = 0xa1b2c3d4;
constexpr uint32_t pcap_magic_nano = 0xa1b23c4d;
constexpr uint32_t pcap_magic_modified = 0xa1b2cd34;  // 24-byte record headers
constexpr size_t pcap_file_header = 24;
constexpr uint32_t linktype_mask = 0x03ffffff;  // the bits above carry FCS information

constexpr uint32_t block_section_header = 0x0a0d0d0a;  // the same in both byte orders
constexpr uint32_t block_interface = 1;
constexpr uint32_t block_packet = 2;  // obsolete Packet Block
constexpr uint32_t block_simple_packet = 3;
constexpr uint32_t block_enhanced_packet = 6;
constexpr uint32_t byte_order_magic = 0x1a2b3c4d;
constexpr size_t block_header = 8;                // type and total length
constexpr size_t block_overhead = 12;             // header and the trailing total length
constexpr size_t section_header_minimum = 28;     // overhead, byte-order magic, version, section length
constexpr size_t packet_header = 20;              // Enhanced and obsolete Packet blocks

// Frame times the report can show: years 1 to 9999, a day inside either end
// so that any time zone keeps the local time within them too.
constexpr double first_usable_time = -62135596800.0 + 86400;
constexpr double last_usable_time = 253402300799.0 - 86400;

constexpr uint16_t opt_endofopt = 0;
constexpr uint16_t opt_if_tsresol = 9;
constexpr uint16_t opt_if_tsoffset = 14;

// Field reads over one checked span, in the byte order of the file or section.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size, bool big_endian)
      : reader_(std::span<const uint8_t>(data, size)), big_endian_(big_endian) {}
  bool has(size_t offset, size_t n) const { return reader_.has(offset, n); }
  uint8_t u8(size_t o) const { return reader_.u8(o); }
  uint16_t u16(size_t o) const { return big_endian_ ? reader_.be16(o) : reader_.le16(o); }
  uint32_t u32(size_t o) const { return big_endian_ ? reader_.be32(o) : reader_.le32(o); }
  uint64_t u64(size_t o) const { return big_endian_ ? reader_.be64(o) : reader_.le64(o); }

 private:
  ByteReader reader_;
  bool big_endian_;
};

uint32_t le32_at(const uint8_t* data, size_t size, size_t offset) {
  return ByteReader(std::span<const uint8_t>(data, size)).le32(offset);
}

}  // namespace

CaptureReader::CaptureReader(const std::string& path, CaptureInput::Options options) : input_(path, options) {
  if (!input_.ensure(4)) {
    if (!input_.damage().empty()) throw CaptureOpenError(input_name(path) + ": " + input_.damage());
    throw CaptureOpenError(
        fmt::format("{}: too short for a capture file ({} bytes)", input_name(path), input_.available()));
  }
  const uint32_t magic = le32_at(input_.here(), 4, 0);
  if (magic == block_section_header) {
    open_pcapng();
  } else {
    open_pcap(magic);
  }
}

void CaptureReader::open_pcap(uint32_t magic) {
  format_ = Format::pcap;
  big_endian_ = false;
  switch (magic) {
    case pcap_magic_micro: break;
    case __builtin_bswap32(pcap_magic_micro): big_endian_ = true; break;
    case pcap_magic_nano: fraction_unit_ = 1e-9; break;
    case __builtin_bswap32(pcap_magic_nano): big_endian_ = true; fraction_unit_ = 1e-9; break;
    case pcap_magic_modified: record_header_ = 24; break;
    case __builtin_bswap32(pcap_magic_modified): big_endian_ = true; record_header_ = 24; break;
    default: {
      const uint8_t* p = input_.here();
      throw CaptureOpenError(fmt::format("not a pcap or pcapng capture (it begins {:02x} {:02x} {:02x} {:02x})",
                                         p[0], p[1], p[2], p[3]));
    }
  }
  if (!input_.ensure(pcap_file_header)) {
    if (!input_.damage().empty()) throw CaptureOpenError(input_.damage());
    throw CaptureOpenError(fmt::format("pcap file header cut short: {} of {} bytes", input_.available(),
                                       pcap_file_header));
  }
  const Fields header(input_.here(), pcap_file_header, big_endian_);
  const uint16_t major = header.u16(4);
  const uint16_t minor = header.u16(6);
  if (major == 2) {
    swapped_lengths_ = minor < 3;
    maybe_swapped_lengths_ = minor == 3;
  } else if (major == 543 && minor == 0) {  // DG/UX tcpdump
    swapped_lengths_ = true;
  } else {
    throw CaptureOpenError(fmt::format("unsupported pcap version {}.{}", major, minor));
  }
  link_type_ = static_cast<int>(header.u32(20) & linktype_mask);
  input_.advance(pcap_file_header);
}

void CaptureReader::open_pcapng() {
  format_ = Format::pcapng;
  // The first section header makes the file a pcapng file: it must be sound
  // enough to tell the byte order and the version.
  if (!input_.ensure(block_overhead + 4))
    throw CaptureOpenError(input_.damage().empty() ? "pcapng section header cut short" : input_.damage());
  const uint32_t order = le32_at(input_.here(), block_overhead + 4, 8);
  if (order != byte_order_magic && order != __builtin_bswap32(byte_order_magic))
    throw CaptureOpenError(fmt::format("not a pcapng capture: unknown byte-order magic {:08x}", order));
  const Fields header(input_.here(), block_overhead + 4, order != byte_order_magic);
  if (header.u16(12) != 1)
    throw CaptureOpenError(fmt::format("unsupported pcapng version {}.{}", header.u16(12), header.u16(14)));
  // Read on to the first interface, so that link_type() is known as for pcap;
  // damage found on the way is reported by the first next().
  CapturedFrame unused;
  try {
    next_pcapng(unused, true);
  } catch (const MissingField& e) {
    damaged(std::string("unexpected short field: ") + e.what());
  }
}

CaptureReader::Status CaptureReader::next(CapturedFrame& frame) {
  if (done_) return final_status_;
  try {
    return format_ == Format::pcap ? next_pcap(frame) : next_pcapng(frame, false);
  } catch (const MissingField& e) {
    // Every length is checked before the reads; this is the last guard.
    return damaged(std::string("unexpected short field: ") + e.what());
  }
}

CaptureReader::Status CaptureReader::next_pcap(CapturedFrame& frame) {
  const size_t header = record_header_;
  if (!input_.ensure(header)) {
    if (input_.available() == 0) return at_end();
    return cut_short(fmt::format("capture cut short: the record header after frame {} has {} of {} bytes",
                                 frames_, input_.available(), header));
  }
  const Fields record(input_.here(), header, big_endian_);
  const uint32_t seconds = record.u32(0);
  const uint32_t fraction = record.u32(4);
  uint32_t captured = record.u32(8);
  uint32_t original = record.u32(12);
  if (swapped_lengths_ || (maybe_swapped_lengths_ && captured > original)) std::swap(captured, original);
  if (captured > CaptureInput::max_window - header)
    return damaged(fmt::format("invalid record at byte {}: captured length {} is above the limit of {}",
                               input_.position(), captured, CaptureInput::max_window - header));
  if (!input_.ensure(header + captured))
    return cut_short(fmt::format("capture cut short: frame {} declares {} captured bytes, the file holds {}",
                                 frames_ + 1, captured, input_.available() - header));
  frame.time = static_cast<double>(seconds) + static_cast<double>(fraction) * fraction_unit_;
  frame.bytes = std::span<const uint8_t>(input_.here() + header, captured);
  frame.original_length = original;
  frame.link_type = link_type_;
  input_.advance(header + captured);
  ++frames_;
  return Status::frame;
}

CaptureReader::Status CaptureReader::next_pcapng(CapturedFrame& frame, bool prime) {
  for (;;) {
    const uint64_t at = input_.position();
    if (!input_.ensure(block_header)) {
      if (input_.available() == 0) return at_end();
      return cut_short(fmt::format("capture cut short: the block header at byte {} has {} of {} bytes", at,
                                   input_.available(), block_header));
    }
    const uint32_t type = Fields(input_.here(), block_header, big_endian_).u32(0);
    size_t minimum = block_overhead;
    if (type == block_section_header) {
      // A section sets its own byte order, told by the magic after the length.
      minimum = section_header_minimum;
      if (!input_.ensure(block_overhead))
        return cut_short(fmt::format("capture cut short: the section header at byte {} has {} bytes", at,
                                     input_.available()));
      const uint32_t order = le32_at(input_.here(), block_overhead, 8);
      if (order != byte_order_magic && order != __builtin_bswap32(byte_order_magic))
        return damaged(fmt::format("damaged section header at byte {}: unknown byte-order magic {:08x}", at, order));
      big_endian_ = order != byte_order_magic;
    }
    const uint32_t total = Fields(input_.here(), block_header, big_endian_).u32(4);
    if (total < minimum || total % 4 != 0 || total > CaptureInput::max_window)
      return damaged(fmt::format("invalid block at byte {}: block type {:#x} declares a length of {}", at, type, total));
    if (!input_.ensure(total))
      return cut_short(fmt::format("capture cut short: the block at byte {} declares {} bytes, the file holds {}", at,
                                   total, input_.available()));
    const Fields block(input_.here(), total, big_endian_);
    const uint32_t trailer = block.u32(total - 4);
    if (trailer != total)
      return damaged(fmt::format("invalid block at byte {}: its length is {} at the start and {} at the end", at,
                                 total, trailer));
    const uint8_t* body = input_.here() + block_header;
    const size_t length = total - block_overhead;
    switch (type) {
      case block_section_header:
        if (!read_section_header(body, length, at)) return final_status_;
        break;
      case block_interface:
        if (!read_interface(body, length, at)) return final_status_;
        if (prime) {
          input_.advance(total);
          return Status::frame;
        }
        break;
      case block_enhanced_packet:
      case block_simple_packet:
      case block_packet:
        if (prime) return Status::frame;
        if (!read_packet(type, body, length, at, frame)) return final_status_;
        input_.advance(total);
        ++frames_;
        return Status::frame;
      default:  // statistics, name resolution, secrets, custom and unknown blocks hold no frame
        break;
    }
    input_.advance(total);
  }
}

bool CaptureReader::read_section_header(const uint8_t* body, size_t length, uint64_t at) {
  const Fields section(body, length, big_endian_);
  const uint16_t major = section.u16(4);
  if (major != 1) {
    damaged(fmt::format("section header at byte {}: unsupported pcapng version {}.{}", at, major, section.u16(6)));
    return false;
  }
  interfaces_.clear();  // interface numbers start again in every section
  return true;
}

bool CaptureReader::read_interface(const uint8_t* body, size_t length, uint64_t at) {
  if (length < 8) {
    damaged(fmt::format("invalid interface block at byte {}: {} bytes, too short", at, length));
    return false;
  }
  const Fields block(body, length, big_endian_);
  Interface interface;
  interface.link_type = block.u16(0);
  interface.snap_length = block.u32(4);
  for (size_t o = 8; block.has(o, 4);) {
    const uint16_t code = block.u16(o);
    const uint16_t size = block.u16(o + 2);
    if (code == opt_endofopt) break;
    if (!block.has(o + 4, size)) {
      damaged(fmt::format("invalid interface block at byte {}: option {} of {} bytes runs past the block", at, code,
                          size));
      return false;
    }
    if (code == opt_if_tsresol) {
      const uint8_t resolution = size == 1 ? block.u8(o + 4) : 0xff;
      const unsigned exponent = resolution & 0x7f;
      const bool binary = resolution & 0x80;
      if (size != 1) {
        damaged(fmt::format("invalid interface block at byte {}: unusable if_tsresol {:#04x} ({} bytes)", at,
                            resolution, size));
        return false;
      }
      interface.resolution = resolution;
      if (exponent > (binary ? 63u : 19u)) {
        // Units finer than 64 bits can count: Wireshark reads such an
        // interface's frames at time 0, and so does this reader.
        interface.units_per_second = 0;
      } else {
        uint64_t units = 1;
        if (binary) {
          units <<= exponent;
        } else {
          for (unsigned i = 0; i < exponent; ++i) units *= 10;
        }
        interface.units_per_second = units;
        interface.unit = 1.0 / static_cast<double>(units);
      }
    } else if (code == opt_if_tsoffset) {
      if (size != 8) {
        damaged(fmt::format("invalid interface block at byte {}: if_tsoffset of {} bytes", at, size));
        return false;
      }
      interface.offset = static_cast<int64_t>(block.u64(o + 4));
    }
    o += 4 + ((size_t{size} + 3) & ~size_t{3});
  }
  interfaces_.push_back(interface);
  if (!interface_seen_) {
    interface_seen_ = true;
    link_type_ = interface.link_type;
  }
  return true;
}

bool CaptureReader::read_packet(uint32_t type, const uint8_t* body, size_t length, uint64_t at,
                                CapturedFrame& frame) {
  const Fields block(body, length, big_endian_);
  const Interface* interface = nullptr;
  size_t data_at = 0;
  uint32_t captured = 0;
  uint32_t original = 0;
  if (type == block_simple_packet) {
    // Belongs to the section's first interface; its captured length is what
    // the block holds, at most the original length and the snap length.
    if (length < 4 || interfaces_.empty()) {
      damaged(length < 4 ? fmt::format("invalid simple packet block at byte {}: {} bytes, too short", at, length)
                         : fmt::format("simple packet block at byte {} before any interface block", at));
      return false;
    }
    interface = &interfaces_.front();
    data_at = 4;
    original = block.u32(0);
    captured = static_cast<uint32_t>(std::min<size_t>(original, length - data_at));
    if (interface->snap_length != 0) captured = std::min(captured, interface->snap_length);
    frame.time = 0;  // the block has no timestamp
  } else {
    if (length < packet_header) {
      damaged(fmt::format("invalid packet block at byte {}: {} bytes, too short", at, length));
      return false;
    }
    const uint32_t id = type == block_enhanced_packet ? block.u32(0) : block.u16(0);
    if (id >= interfaces_.size()) {
      damaged(fmt::format("packet block at byte {} names interface {}, but the section describes {}", at, id,
                          interfaces_.size()));
      return false;
    }
    interface = &interfaces_[id];
    data_at = packet_header;
    captured = block.u32(12);
    original = block.u32(16);
    if (captured > length - packet_header) {
      damaged(fmt::format("invalid packet block at byte {}: captured length {} exceeds the block's {} bytes", at,
                          captured, length - packet_header));
      return false;
    }
    const uint64_t stamp = (uint64_t{block.u32(4)} << 32) | block.u32(8);
    const uint64_t units = interface->units_per_second;
    if (units == 0) {
      untimed(*interface, stamp, frame);
    } else {
      frame.time = static_cast<double>(stamp / units) + static_cast<double>(interface->offset) +
                   static_cast<double>(stamp % units) * interface->unit;
      if (!(frame.time >= first_usable_time && frame.time <= last_usable_time)) untimed(*interface, stamp, frame);
    }
  }
  frame.bytes = std::span<const uint8_t>(body + data_at, captured);
  frame.original_length = original;
  frame.link_type = interface->link_type;
  return true;
}

void CaptureReader::untimed(const Interface& interface, uint64_t stamp, CapturedFrame& frame) {
  if (frames_without_time_++ == 0) {
    const uint64_t frame_number = frames_ + 1;
    time_note_ = interface.units_per_second == 0
                     ? fmt::format("frame {} and those after it of its interface: if_tsresol {:#04x} counts units "
                                   "finer than 64 bits can hold",
                                   frame_number, interface.resolution)
                     : fmt::format("frame {}: time stamp {} in units of 1/{} s (if_tsresol {:#04x}) is {} s from "
                                   "1970, outside years 1 to 9999",
                                   frame_number, stamp, interface.units_per_second, interface.resolution, frame.time);
  }
  frame.time = 0;
}

CaptureReader::Status CaptureReader::finish(Status status) {
  done_ = true;
  final_status_ = status;
  return status;
}

CaptureReader::Status CaptureReader::damaged(std::string message) {
  error_ = std::move(message);
  return finish(Status::damaged);
}

CaptureReader::Status CaptureReader::cut_short(std::string message) {
  if (!input_.damage().empty()) return damaged(input_.damage());
  return damaged(std::move(message));
}

CaptureReader::Status CaptureReader::at_end() {
  if (!input_.damage().empty()) return damaged(input_.damage());
  return finish(Status::end);
}

}  // namespace tarnwick
