#include "capture/peektagged.h"

#include <algorithm>
#include <array>
#include <climits>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "capture/peekremote.h"

namespace tarnwick {
namespace {

// Every tag with a name of its own is below this, except 65535.
constexpr uint16_t DIRECT_TAG_LIMIT = 22;

constexpr std::array<std::string_view, DIRECT_TAG_LIMIT> TAG_NAMES = [] {
  std::array<std::string_view, DIRECT_TAG_LIMIT> names{};
  names[tag_len] = "len";
  names[tag_tslow] = "tslow";
  names[tag_tshigh] = "tshigh";
  names[tag_flags] = "flags";
  names[tag_channel] = "channel";
  names[tag_Rate] = "Rate";
  names[tag_signal_level] = "signal_level";
  names[tag_signal_dbm] = "signal_dbm";
  names[tag_noise_level] = "noise_level";
  names[tag_noise] = "noise";
  names[tag_frequency] = "freq_mhz";
  names[tag_ext_flags] = "ext_flags";
  return names;
}();

constexpr std::array<uint16_t, 8> MANDATORY_TAGS{tag_len,     tag_tslow, tag_tshigh,     tag_flags,
                                                 tag_channel, tag_Rate,  tag_signal_dbm, tag_frequency};

// The last value of each named tag, indexed by tag number.
using TagValues = std::array<std::optional<int64_t>, DIRECT_TAG_LIMIT>;

TagValues collect_named_tags(std::span<const PeekAttribute> taglist) {
  TagValues values{};
  for (const PeekAttribute& item : taglist)
    if (item.tag_type < DIRECT_TAG_LIMIT) values[item.tag_type] = item.tag_value;
  return values;
}

void require_mandatory_tags(const TagValues& values) {
  for (uint16_t tag : MANDATORY_TAGS)
    if (!values[tag])
      throw OmnipeekError(fmt::format("Omnipeek record without its {} tag ({})", TAG_NAMES[tag], tag));
}

uint32_t u32(const std::optional<int64_t>& v) { return static_cast<uint32_t>(*v); }

void derive_rate(Peektagged& rec, uint32_t rate_value, uint32_t ext_flags) {
  if (ext_flags != 0) {
    rec.bandwidth = (ext_flags & EXT_FLAG_40_MHZ) ? 40 : 20;
    const bool long_gi = ext_flags & EXT_FLAG_FULL_GI;
    if (ext_flags & EXT_FLAGS_MCS_INDEX_USED) {
      rec.mcs = rate_value;
      const int index = static_cast<int>(std::min<uint32_t>(rate_value, INT_MAX));
      rec.Rate = mcs_to_rate(index, rec.bandwidth, long_gi);
      return;
    }
  }
  rec.Rate = rate_value / 2.0;
}

}  // namespace

std::string_view peek_tag_name(uint16_t tag) {
  if (tag == tag_wirelen) return "wirelen";
  return tag < DIRECT_TAG_LIMIT ? TAG_NAMES[tag] : std::string_view{};
}

bool peek_tag_is_signed(uint16_t tag) { return tag == tag_signal_dbm || tag == tag_noise; }

PeekAttribute PeekAttribute::decode(std::span<const uint8_t, PEEK_TAG_ITEM_SIZE> item) {
  const ByteReader r(item);
  PeekAttribute a;
  a.tag_type = r.le16(0);
  const uint32_t raw = r.le32(2);
  a.tag_value = peek_tag_is_signed(a.tag_type) ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
  return a;
}

double win_ts_to_unix_epoch(uint32_t high, uint32_t low) {
  return high * 4.294967296 + low / 1000000000.0 - 11644473600.0;
}

Peektagged Peektagged::from_taglist(std::span<const PeekAttribute> taglist) {
  const TagValues values = collect_named_tags(taglist);
  require_mandatory_tags(values);

  Peektagged rec;
  rec.taglist = taglist;
  derive_rate(rec, u32(values[tag_Rate]), values[tag_ext_flags] ? u32(values[tag_ext_flags]) : 0);
  rec.tslow = u32(values[tag_tslow]);
  rec.tshigh = u32(values[tag_tshigh]);
  rec.epoch_ts = win_ts_to_unix_epoch(rec.tshigh, rec.tslow);
  rec.wirelen = u32(values[tag_len]);
  rec.signal_dbm = static_cast<int32_t>(*values[tag_signal_dbm]);
  rec.channel = u32(values[tag_channel]);
  rec.frequency = u32(values[tag_frequency]);
  rec.fcs_error = u32(values[tag_flags]) & PEEK_FLAG_FCS_ERROR;
  return rec;
}

std::optional<int64_t> Peektagged::find(uint16_t tag) const {
  for (auto it = taglist.rbegin(); it != taglist.rend(); ++it)
    if (it->tag_type == tag) return it->tag_value;
  return std::nullopt;
}

}  // namespace tarnwick
