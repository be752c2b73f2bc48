#include "dissector/radiotap.h"

#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

enum : uint32_t {
  bit_tsft = 0,
  bit_flags = 1,
  bit_rate = 2,
  bit_channel = 3,
  bit_fhss = 4,
  bit_antenna_signal = 5,
  bit_ext = 31,
};

size_t align_up(size_t offset, size_t alignment) { return (offset + alignment - 1) & ~(alignment - 1); }

}  // namespace

std::optional<RadiotapHeader> RadiotapHeader::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (!r.has(0, 8) || r.u8(0) != 0) return std::nullopt;
  RadiotapHeader h;
  h.length = r.le16(2);
  if (h.length < 8 || h.length > bytes.size()) return std::nullopt;
  ByteReader hdr(bytes.first(h.length));

  const uint32_t present = hdr.le32(4);
  // Skip every extended presence word; fields begin after the last one.
  size_t offset = 4;
  for (uint32_t word = present; word & (1u << bit_ext);) {
    offset += 4;
    auto next = hdr.opt_le32(offset);
    if (!next) return h;  // presence words run past the header: no fields
    word = *next;
  }
  offset += 4;

  auto has = [&](uint32_t bit) { return present & (1u << bit); };
  if (has(bit_tsft)) offset = align_up(offset, 8) + 8;
  if (has(bit_flags)) {
    h.flags = hdr.opt_u8(offset);
    offset += 1;
  }
  if (has(bit_rate)) {
    h.rate = hdr.opt_u8(offset);
    offset += 1;
  }
  if (has(bit_channel)) {
    offset = align_up(offset, 2);
    h.channel_frequency = hdr.opt_le16(offset);
    h.channel_flags = hdr.opt_le16(offset + 2);
    if (!h.channel_flags) h.channel_frequency.reset();
    offset += 4;
  }
  if (has(bit_fhss)) offset += 2;
  if (has(bit_antenna_signal)) {
    if (auto v = hdr.opt_u8(offset)) h.antenna_signal_dbm = static_cast<int8_t>(*v);
  }
  return h;
}

}  // namespace tarnwick
