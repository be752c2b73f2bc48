#include "dissector/ppi_avs.h"

#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

constexpr size_t ppi_fixed_length = 8;
constexpr uint16_t ppi_field_80211_common = 2;
constexpr size_t ppi_common_length = 20;
constexpr int8_t ppi_signal_unknown = -128;

constexpr uint32_t avs_version_1 = 0x80211001;
constexpr uint32_t avs_version_2 = 0x80211002;
constexpr size_t avs_fixed_length = 64;
constexpr uint32_t avs_ssi_dbm = 1;

void read_ppi_common(const ByteReader& field, PpiHeader& header) {
  // TSF timer (8), flags (2), rate (2), frequency (2), channel flags (2),
  // FHSS hopset and pattern (2), signal (1), noise (1).
  const auto flags = field.opt_le16(8);
  if (flags) {
    header.fcs_at_end = *flags & 0x0001;
    header.bad_fcs = *flags & 0x0004;
  }
  if (auto rate = field.opt_le16(10); rate && *rate != 0) header.rate_500kbps = rate;
  if (auto frequency = field.opt_le16(12); frequency && *frequency != 0) header.frequency = frequency;
  if (auto signal = field.opt_u8(18); signal && static_cast<int8_t>(*signal) != ppi_signal_unknown)
    header.signal_dbm = static_cast<int8_t>(*signal);
}

}  // namespace

std::optional<PpiHeader> PpiHeader::decode(std::span<const uint8_t> bytes) {
  const ByteReader reader(bytes);
  const auto version = reader.opt_u8(0);
  const auto length = reader.opt_le16(2);
  const auto dlt = reader.opt_le32(4);
  if (!version || *version != 0 || !length || !dlt || *length < ppi_fixed_length || *length > bytes.size())
    return std::nullopt;
  PpiHeader header;
  header.length = *length;
  header.dlt = *dlt;
  header.frame = bytes.subspan(*length);
  // Fields: type (2), length (2), data; each checked against the header.
  const ByteReader fields(bytes.first(*length));
  for (size_t at = ppi_fixed_length; fields.has(at, 4);) {
    const uint16_t type = fields.le16(at);
    const uint16_t field_length = fields.le16(at + 2);
    const auto data = fields.slice(at + 4, field_length);
    if (!data) break;  // a field declared past the header: the rest is not read
    if (type == ppi_field_80211_common && field_length >= ppi_common_length) read_ppi_common(ByteReader(*data), header);
    at += 4 + size_t{field_length};
  }
  return header;
}

std::optional<AvsHeader> AvsHeader::decode(std::span<const uint8_t> bytes) {
  const ByteReader reader(bytes);
  const auto version = reader.opt_be32(0);
  const auto length = reader.opt_be32(4);
  if (!version || (*version != avs_version_1 && *version != avs_version_2) || !length ||
      *length < avs_fixed_length || *length > bytes.size())
    return std::nullopt;
  AvsHeader header;
  header.length = *length;
  header.frame = bytes.subspan(*length);
  // version, length, mactime (8), hosttime (8), phytype, channel, datarate,
  // antenna, priority, ssi_type, ssi_signal, ssi_noise, preamble, encoding.
  if (auto channel = reader.opt_be32(28); channel && *channel != 0) header.channel = channel;
  if (auto rate = reader.opt_be32(32); rate && *rate != 0) header.rate_100kbps = rate;
  const auto ssi_type = reader.opt_be32(44);
  if (auto signal = reader.opt_be32(48); signal && ssi_type && *ssi_type != 0) {
    header.signal = static_cast<int32_t>(*signal);
    header.signal_is_dbm = *ssi_type == avs_ssi_dbm;
  }
  return header;
}

}  // namespace tarnwick
