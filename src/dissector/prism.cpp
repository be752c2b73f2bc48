#include "dissector/prism.h"

#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

// Item positions after msgcode (4), msglen (4) and devname (16): hosttime,
// mactime, channel, rssi, sq, signal, noise, rate, istx, frmlen.
constexpr size_t items_start = 24;
constexpr size_t item_size = 12;
constexpr size_t item_data = 8;
enum Item : size_t { channel_item = 2, rssi_item = 3, rate_item = 7 };

size_t item_value_offset(Item item) { return items_start + item * item_size + item_data; }

}  // namespace

std::optional<PrismHeader> PrismHeader::decode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  auto msglen = r.opt_le32(4);
  if (!msglen || *msglen < item_value_offset(rate_item) + 4 || *msglen > bytes.size()) return std::nullopt;
  PrismHeader h;
  h.msglen = *msglen;
  h.channel = r.opt_le32(item_value_offset(channel_item));
  h.rssi = r.opt_le32(item_value_offset(rssi_item));
  h.rate = r.opt_le32(item_value_offset(rate_item));
  h.frame = bytes.subspan(h.msglen);
  return h;
}

}  // namespace tarnwick
