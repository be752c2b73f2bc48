#include "dissector/radiotap.h"

#include "dissector/byte_reader.h"

#include <iterator>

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

// Alignment and size of the fixed-size fields of the radiotap namespace, by
// presence bit; size 0 marks a bit whose layout is not known here.
struct FieldLayout {
  uint8_t align;
  uint8_t size;
};
constexpr FieldLayout field_layouts[] = {
    {8, 8},  {1, 1},  {1, 1},  {2, 4},   // TSFT, Flags, Rate, Channel
    {2, 2},  {1, 1},  {1, 1},  {2, 2},   // FHSS, antenna signal, noise, lock quality
    {2, 2},  {2, 2},  {1, 1},  {1, 1},   // TX attenuation (2), TX power, antenna
    {1, 1},  {1, 1},  {2, 2},  {2, 2},   // dB signal, dB noise, RX flags, TX flags
    {1, 1},  {1, 1},  {4, 8},  {1, 3},   // RTS retries, data retries, XChannel, MCS
    {4, 8},  {2, 12}, {8, 12}, {2, 12},  // A-MPDU status, VHT, timestamp, HE
    {2, 12}, {2, 6},  {1, 1},  {2, 4},   // HE-MU, HE-MU other user, 0-length PSDU, L-SIG
    {0, 0},  {0, 0},  {0, 0},  {0, 0},   // TLV flag, namespaces, ext
    {2, 6},  {4, 12},                    // S1G, U-SIG (EHT is variable)
};

constexpr uint32_t bit_tlv = 28;
constexpr uint32_t bit_radiotap_namespace = 29;
constexpr uint32_t bit_vendor_namespace = 30;
constexpr uint32_t field_usig = 33;
constexpr uint32_t field_eht = 34;
constexpr size_t eht_fixed_size = 40;  // known + data[9]

// U-SIG common word.
constexpr uint32_t usig_bw_known = 0x00000002;
constexpr uint32_t usig_bw_mask = 0x00038000;
constexpr uint32_t usig_bw_shift = 15;
// EHT known word, data[0] and user_info.
constexpr uint32_t eht_gi_known = 0x00000004;
constexpr uint32_t eht_gi_mask = 0x00000180;
constexpr uint32_t eht_gi_shift = 7;
constexpr uint32_t user_mcs_known = 0x00000002;
constexpr uint32_t user_nss_known = 0x00000010;
constexpr uint32_t user_mcs_mask = 0x00f00000;
constexpr uint32_t user_mcs_shift = 20;
constexpr uint32_t user_nss_mask = 0x0f000000;
constexpr uint32_t user_nss_shift = 24;

void read_usig(const ByteReader& hdr, size_t offset, RadiotapHeader& h) {
  const auto common = hdr.opt_le32(offset);
  if (!common || !hdr.has(offset, 12) || !(*common & usig_bw_known)) return;
  constexpr uint16_t widths[] = {20, 40, 80, 160, 320, 320};
  const uint32_t code = (*common & usig_bw_mask) >> usig_bw_shift;
  if (code < std::size(widths)) h.eht_bandwidth_mhz = widths[code];
}

// users: how many user_info words the field holds.
void read_eht(const ByteReader& hdr, size_t offset, size_t users, RadiotapHeader& h) {
  const auto known = hdr.opt_le32(offset);
  const auto data0 = hdr.opt_le32(offset + 4);
  if (!known || !data0 || !hdr.has(offset, eht_fixed_size)) return;
  if (*known & eht_gi_known) h.eht_gi = static_cast<uint8_t>((*data0 & eht_gi_mask) >> eht_gi_shift);
  for (size_t i = 0; i < users; ++i) {
    const auto user = hdr.opt_le32(offset + eht_fixed_size + 4 * i);
    if (!user) return;
    if ((*user & user_mcs_known) && (*user & user_nss_known)) {
      h.eht_mcs = static_cast<uint8_t>((*user & user_mcs_mask) >> user_mcs_shift);
      h.eht_nss = static_cast<uint8_t>((*user & user_nss_mask) >> user_nss_shift);
      return;
    }
  }
}

// Walks every field of the radiotap namespace from `offset` (the first
// field) to find U-SIG and EHT, as presence bits or as TLVs. Stops at a
// vendor namespace or a field whose layout is unknown; a field cut by the
// header length is left absent.
// Whether the header may hold U-SIG or EHT: TLVs follow the fields, or a
// presence word of the radiotap namespace's second word (bits 32 to 63) sets
// bit 33 or 34. Most frames carry neither, and their fields need no walk.
bool may_carry_eht(const ByteReader& hdr, uint32_t first) {
  if (first & (1u << bit_tlv)) return true;
  uint32_t base = 0;
  uint32_t word = first;
  for (size_t word_at = 8; (word & (1u << bit_ext)) && !(word & (1u << bit_vendor_namespace)); word_at += 4) {
    base = (word & (1u << bit_radiotap_namespace)) ? 0 : base + 32;
    const auto next = hdr.opt_le32(word_at);
    if (!next) return false;
    word = *next;
    if (base == 32 && (word & ((1u << (field_usig - 32)) | (1u << (field_eht - 32))))) return true;
  }
  return false;
}

void read_eht_fields(const ByteReader& hdr, size_t offset, RadiotapHeader& h) {
  const auto first = hdr.opt_le32(4);
  if (!first || !may_carry_eht(hdr, *first)) return;
  const bool tlvs = *first & (1u << bit_tlv);
  uint32_t base = 0;
  for (size_t word_at = 4;; word_at += 4) {
    const auto present = hdr.opt_le32(word_at);
    if (!present) return;
    const uint32_t word = *present;
    for (uint32_t bit = 0; bit < bit_tlv; ++bit) {
      if (!(word & (1u << bit))) continue;
      const uint32_t field = base + bit;
      if (field == field_eht) {
        offset = align_up(offset, 4);
        // The field's own length is not given: all of the rest of the header
        // when nothing follows it, else one user.
        const bool last = (word >> (bit + 1)) == 0 && !tlvs;
        const size_t rest = hdr.size() > offset + eht_fixed_size ? hdr.size() - offset - eht_fixed_size : 0;
        const size_t users = last ? rest / 4 : 1;
        read_eht(hdr, offset, users, h);
        offset += eht_fixed_size + 4 * users;
        continue;
      }
      if (field >= std::size(field_layouts) || field_layouts[field].size == 0) return;
      offset = align_up(offset, field_layouts[field].align);
      if (field == field_usig) read_usig(hdr, offset, h);
      offset += field_layouts[field].size;
    }
    if (word & (1u << bit_vendor_namespace)) return;
    if (!(word & (1u << bit_ext))) break;
    base = (word & (1u << bit_radiotap_namespace)) ? 0 : base + 32;
  }
  if (!tlvs) return;
  // TLVs: u16 type, u16 length, data padded to 4 bytes.
  for (offset = align_up(offset, 4); hdr.has(offset, 4); offset += 4 + align_up(hdr.le16(offset + 2), 4)) {
    const uint16_t type = hdr.le16(offset);
    const uint16_t length = hdr.le16(offset + 2);
    if (!hdr.has(offset + 4, length)) return;  // cut short
    if (type == field_usig && length >= 12) read_usig(hdr, offset + 4, h);
    if (type == field_eht && length >= eht_fixed_size) read_eht(hdr, offset + 4, (length - eht_fixed_size) / 4, h);
  }
}

}  // namespace

std::optional<double> eht_data_rate_mbps(unsigned mcs, unsigned nss, unsigned bandwidth_mhz, unsigned gi) {
  // Coded bits per subcarrier per stream (bits per symbol x coding rate) of
  // MCS 0-13, in twelfths.
  constexpr unsigned coded_twelfths[] = {6, 12, 18, 24, 36, 48, 54, 60, 72, 80, 90, 100, 108, 120};
  constexpr double gi_us[] = {0.8, 1.6, 3.2};
  unsigned subcarriers = 0;
  switch (bandwidth_mhz) {
    case 20: subcarriers = 234; break;
    case 40: subcarriers = 468; break;
    case 80: subcarriers = 980; break;
    case 160: subcarriers = 1960; break;
    case 320: subcarriers = 3920; break;
    default: return std::nullopt;
  }
  if (mcs >= std::size(coded_twelfths) || nss == 0 || nss > 16 || gi >= std::size(gi_us)) return std::nullopt;
  return subcarriers * coded_twelfths[mcs] * nss / 12.0 / (12.8 + gi_us[gi]);
}

std::optional<double> RadiotapHeader::eht_rate_mbps() const {
  if (!eht_bandwidth_mhz || !eht_gi || !eht_mcs || !eht_nss) return std::nullopt;
  return eht_data_rate_mbps(*eht_mcs, *eht_nss, *eht_bandwidth_mhz, *eht_gi);
}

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
  const size_t fields_start = offset;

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
  read_eht_fields(hdr, fields_start, h);
  return h;
}

}  // namespace tarnwick
