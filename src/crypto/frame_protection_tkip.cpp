// TKIP frames of a TemporalKey: the body is the TKIP header (TSC1, WEP seed,
// TSC0, Key ID with Ext IV, TSC2..TSC5), then under RC4 the MSDU's data, its
// Michael MIC and the ICV (CRC-32 of what precedes it). Fragments are not
// reassembled: the Michael MIC of a fragmented MSDU lies in its last
// fragment only, so a fragment cannot be checked on its own.
#include <cstring>

#include <zlib.h>

#include "crypto/frame_protection.h"
#include "crypto/tkip.h"

namespace tarnwick {

namespace {

constexpr size_t base_header_length = 24;
constexpr size_t authenticator_mic_key = 16;  // the AP's frames (and every group frame)
constexpr size_t supplicant_mic_key = 24;

bool to_ds(std::span<const uint8_t> header) { return header[1] & 0x01; }
bool from_ds(std::span<const uint8_t> header) { return header[1] & 0x02; }
bool qos_data(std::span<const uint8_t> header) { return (header[0] & 0x0c) == 0x08 && (header[0] & 0x80); }

// The header's length up to and with QoS Control; 0 when it is shorter.
size_t needed_header_length(std::span<const uint8_t> header) {
  if (header.size() < base_header_length) return 0;
  const size_t needed = base_header_length + (to_ds(header) && from_ds(header) ? 6 : 0) + (qos_data(header) ? 2 : 0);
  return header.size() >= needed ? needed : 0;
}

bool fragment(std::span<const uint8_t> header) { return (header[1] & 0x04) || (header[22] & 0x0f); }

// DA || SA || Priority || three zero octets: the Michael header of an MSDU.
std::array<uint8_t, 16> michael_header(std::span<const uint8_t> header) {
  const size_t da = to_ds(header) ? 16 : 4;
  const size_t sa = from_ds(header) ? (to_ds(header) ? 24 : 16) : 10;
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), header.data() + da, 6);
  std::memcpy(out.data() + 6, header.data() + sa, 6);
  out[12] = frame_priority(header);
  return out;
}

uint32_t icv_of(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace

std::array<uint8_t, 8> TemporalKey::tkip_mic(std::span<const uint8_t> header, std::span<const uint8_t> data) const {
  const size_t side = from_ds(header) && !to_ds(header) ? authenticator_mic_key : supplicant_mic_key;
  return michael(std::span<const uint8_t, 8>(key_.data() + side, 8), michael_header(header), data);
}

bool TemporalKey::tkip_keystream(std::span<const uint8_t> header, uint64_t tsc) {
  const std::span<const uint8_t, 16> tk(key_.data(), 16);
  const auto ttak = tkip_phase1(tk, std::span<const uint8_t, 6>(header.data() + 10, 6), static_cast<uint32_t>(tsc >> 16));
  const auto rc4_key = tkip_phase2(ttak, tk, static_cast<uint16_t>(tsc));
  return rc4_->start(rc4_key);
}

OpenResult TemporalKey::open_tkip(std::span<const uint8_t> header, std::span<const uint8_t> body,
                                  std::span<uint8_t> out, size_t& plain_length, ReplayCounters& replay) {
  const size_t trailer = tkip_michael_length + tkip_icv_length;
  const auto tsc = tkip_sequence_counter(body);
  if (!tsc || needed_header_length(header) == 0 || body.size() < protection_header_length + trailer ||
      fragment(header))
    return OpenResult::malformed;
  const std::span<const uint8_t> encrypted = body.subspan(protection_header_length);
  if (encrypted.size() > out.size() || !rc4_->usable()) return OpenResult::malformed;
  if (!tkip_keystream(header, *tsc) || !rc4_->apply(encrypted, out)) return OpenResult::malformed;
  const size_t data_length = encrypted.size() - trailer;
  const size_t icv_at = encrypted.size() - tkip_icv_length;
  const uint32_t icv = uint32_t{out[icv_at]} | uint32_t{out[icv_at + 1]} << 8 | uint32_t{out[icv_at + 2]} << 16 |
                       uint32_t{out[icv_at + 3]} << 24;
  if (icv != icv_of(std::span<const uint8_t>(out.data(), icv_at))) return OpenResult::mic_failure;
  const auto mic = tkip_mic(header, std::span<const uint8_t>(out.data(), data_length));
  if (std::memcmp(mic.data(), out.data() + data_length, mic.size()) != 0) return OpenResult::mic_failure;
  plain_length = data_length;
  return replay.check(frame_priority(header), *tsc, header[1] & 0x08);
}

size_t TemporalKey::seal_tkip(std::span<const uint8_t> header, uint64_t tsc, uint8_t key_id,
                              std::span<const uint8_t> plain, std::span<uint8_t> out) {
  const size_t trailer = tkip_michael_length + tkip_icv_length;
  const size_t total = protection_header_length + plain.size() + trailer;
  if (out.size() < total || needed_header_length(header) == 0 || !rc4_->usable()) return 0;
  const auto tsc1 = static_cast<uint8_t>(tsc >> 8);
  const uint8_t h[protection_header_length] = {
      tsc1, static_cast<uint8_t>((tsc1 | 0x20) & 0x7f), static_cast<uint8_t>(tsc),
      static_cast<uint8_t>(0x20 | key_id << 6), static_cast<uint8_t>(tsc >> 16), static_cast<uint8_t>(tsc >> 24),
      static_cast<uint8_t>(tsc >> 32), static_cast<uint8_t>(tsc >> 40)};
  std::memcpy(out.data(), h, protection_header_length);
  const std::span<uint8_t> clear = out.subspan(protection_header_length, plain.size() + trailer);
  std::memcpy(clear.data(), plain.data(), plain.size());
  const auto mic = tkip_mic(header, plain);
  std::memcpy(clear.data() + plain.size(), mic.data(), mic.size());
  const uint32_t icv = icv_of(clear.first(plain.size() + mic.size()));
  for (size_t i = 0; i < tkip_icv_length; ++i) clear[plain.size() + mic.size() + i] = static_cast<uint8_t>(icv >> (8 * i));
  if (!tkip_keystream(header, tsc) || !rc4_->apply(clear, clear)) return 0;
  return total;
}

}  // namespace tarnwick
