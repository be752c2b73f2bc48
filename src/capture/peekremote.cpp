#include "capture/peekremote.h"

#include <array>

#include "dissector/byte_reader.h"
#include "common/logging.h"

namespace tarnwick {
namespace {

// Rows: MCS 0-15. Columns: 20 MHz long/short GI, 40, 80, 160 MHz long/short.
constexpr std::array<std::array<double, 8>, 16> MCS_TABLE{{
    {6.5, 7.2, 13.5, 15, 29.3, 32.5, 58.5, 65},
    {13, 14.4, 27, 30, 58.5, 65, 117, 130},
    {19.5, 21.7, 40.5, 45, 87.8, 97.5, 175.5, 195},
    {26, 28.9, 54, 60, 117, 130, 234, 260},
    {39, 43.3, 81, 90, 175.5, 195, 351, 390},
    {52, 57.8, 108, 120, 234, 260, 468, 520},
    {58.5, 65, 121.5, 135, 263.3, 292.5, 526.5, 585},
    {65, 72.2, 135, 150, 292.5, 325, 585, 650},
    {13, 14.4, 27, 30, 58.5, 65, 117, 130},
    {26, 28.9, 54, 60, 117, 130, 234, 260},
    {39, 43.3, 81, 90, 175.5, 195, 351, 390},
    {52, 57.8, 108, 120, 234, 260, 468, 520},
    {78, 86.7, 162, 180, 351, 390, 702, 780},
    {104, 115.6, 216, 240, 468, 520, 936, 1040},
    {117, 130.3, 243, 270, 526.5, 585, 1053, 1170},
    {130, 144.4, 270, 300, 585, 650, 1170, 1300},
}};

PeekRemoteLegacy decode_legacy(ByteReader r) {
  PeekRemoteLegacy h;
  h.signal_dbm = static_cast<int8_t>(r.u8(0));
  h.noise_dbm = static_cast<int8_t>(r.u8(1));
  h.packet_length = r.be16(2);
  h.slice_length = r.be16(4);
  h.flags = r.u8(6);
  h.status = r.u8(7);
  h.tsf_timestamp = r.be64(8);
  h.data_rate_500kHz = r.u8(16);
  h.channel = r.u8(17);
  h.signal_percent = r.u8(18);
  h.noise_percent = r.u8(19);
  return h;
}

void derive_rate(PeekRemoteNew& h) {
  if (h.ext_flags == 0) return;
  h.bandwidth = (h.ext_flags & EXT_FLAG_40_MHZ) ? 40 : 20;
  const bool long_gi = h.ext_flags & EXT_FLAG_FULL_GI;
  if (h.ext_flags & EXT_FLAGS_MCS_INDEX_USED)
    h.Rate = mcs_to_rate(h.mcs_index, h.bandwidth, long_gi);
  else
    h.Rate = h.mcs_index / 2.0;
}

PeekRemoteNew decode_new(ByteReader r) {
  PeekRemoteNew h;
  h.version = r.u8(4);
  h.header_size = r.be32(5);
  h.type = r.be32(9);
  h.mcs_index = r.be16(13);
  h.channel = r.be16(15);
  h.frequency = r.be32(17);
  h.band = r.be32(21);
  h.ext_flags = r.be32(25);
  h.signal_percent = r.u8(29);
  h.noise_percent = r.u8(30);
  h.signal_dbm = static_cast<int8_t>(r.u8(31));
  h.noise_dbm = static_cast<int8_t>(r.u8(32));
  h.packet_length = r.be16(41);
  h.slice_length = r.be16(43);
  h.flags = r.u8(45);
  h.status = r.u8(46);
  h.tsf_timestamp = r.be64(47);
  derive_rate(h);
  return h;
}

}  // namespace

double mcs_to_rate(int mcs, int bw, bool long_gi) {
  int column;
  switch (bw) {
    case 20: column = 0; break;
    case 40: column = 2; break;
    case 80: column = 4; break;
    case 160: column = 6; break;
    default:
      Logger::channel(engine_channel).warning(fmt::format("Unknown bandwidth: {} MHz", bw));
      return 0;
  }
  if (mcs < 0 || mcs > 15) {
    Logger::channel(engine_channel).warning(fmt::format("Unknown MCS: {}", mcs));
    return 0;
  }
  if (!long_gi) column += 1;
  return MCS_TABLE[mcs][column];
}

PeekRemote PeekRemote::decode(std::span<const uint8_t> payload) {
  PeekRemote p;
  ByteReader r(payload);
  if (r.has(0, 4) && r.be32(0) == PeekRemoteNew::magic_value) {
    if (!r.has(0, PeekRemoteNew::size)) return p;
    p.modern = decode_new(r);
    p.frame = payload.subspan(PeekRemoteNew::size);
  } else {
    if (!r.has(0, PeekRemoteLegacy::size)) return p;
    p.legacy = decode_legacy(r);
    p.frame = payload.subspan(PeekRemoteLegacy::size);
  }
  return p;
}

}  // namespace tarnwick
