#include "fuzz_input.h"

#include <algorithm>

#include "dissector/fcs.h"

namespace tarnwick::fuzz {
namespace {

constexpr uint32_t linktype_radiotap = 127;

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The FCS covers the 802.11 frame: behind the radiotap header when there is
// one (its length is octets 2-3), the whole frame otherwise.
void append_fcs(uint32_t link_type, std::vector<uint8_t>& frame) {
  size_t start = 0;
  if (link_type == linktype_radiotap && frame.size() >= 4) start = frame[2] | (frame[3] << 8);
  if (start > frame.size()) return;
  const uint32_t fcs = crc32(std::span<const uint8_t>(frame).subspan(start));
  put_le32(frame, fcs);
}

std::vector<std::vector<uint8_t>> split_frames(uint32_t link_type, std::span<const uint8_t> rest) {
  std::vector<std::vector<uint8_t>> frames;
  while (rest.size() >= 2) {
    const uint16_t prefix = static_cast<uint16_t>(rest[0] << 8 | rest[1]);
    rest = rest.subspan(2);
    const size_t length = std::min<size_t>(prefix & prefix_length_mask, rest.size());
    std::vector<uint8_t> frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(length);
    if (prefix & prefix_add_fcs) append_fcs(link_type, frame);
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace

std::optional<DecodedInput> decode_input(std::span<const uint8_t> input) {
  if (input.empty()) return std::nullopt;
  const uint8_t selector = input[0];
  const Mode& mode = modes[selector & 7];
  DecodedInput out{mode.kind, {}, (selector & flag_ap_radio_filter) != 0, (selector & flag_filter_probing) != 0,
                   (selector & flag_whole_job) != 0};
  const auto rest = input.subspan(1);
  if (mode.link_type == 0) {
    out.file.assign(rest.begin(), rest.end());
  } else {
    out.file = wrap_pcap(mode.link_type, split_frames(mode.link_type, rest));
  }
  return out;
}

void append_frame(std::vector<uint8_t>& input, std::span<const uint8_t> frame, bool add_fcs) {
  const size_t length = std::min<size_t>(frame.size(), prefix_length_mask);
  const uint16_t prefix = static_cast<uint16_t>(length | (add_fcs ? prefix_add_fcs : 0));
  input.push_back(static_cast<uint8_t>(prefix >> 8));
  input.push_back(static_cast<uint8_t>(prefix));
  input.insert(input.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> wrap_pcap(uint32_t link_type, const std::vector<std::vector<uint8_t>>& frames) {
  size_t longest = 1;
  size_t total = 24;
  for (const auto& f : frames) {
    longest = std::max(longest, f.size());
    total += 16 + f.size();
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  put_le32(out, 0xa1b2c3d4);
  put_le16(out, 2);
  put_le16(out, 4);
  put_le32(out, 0);  // thiszone
  put_le32(out, 0);  // sigfigs
  put_le32(out, static_cast<uint32_t>(longest));
  put_le32(out, link_type);
  uint32_t index = 0;
  for (const auto& f : frames) {
    put_le32(out, 1700000000u + index / 100);
    put_le32(out, (index % 100) * 10000);
    put_le32(out, static_cast<uint32_t>(f.size()));
    put_le32(out, static_cast<uint32_t>(f.size()));
    out.insert(out.end(), f.begin(), f.end());
    ++index;
  }
  return out;
}

}  // namespace tarnwick::fuzz
