#pragma once
// OmniPeek "peektagged" record headers. In a .pkt capture every frame is
// preceded by a list of 6-octet tag items (2-octet tag, 4-octet value, both
// little-endian) that ends with the item whose tag is 65535. `Peektagged` is
// that list decoded, with the radio attributes derived from it and the frame
// as payload. It holds only views: the tag list and the payload belong to the
// reader that produced them and stay valid until its next read.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// A .pkt file or record that cannot be read. The message is the text shown
// to the user.
class OmnipeekError : public std::runtime_error {
 public:
  explicit OmnipeekError(const std::string& message) : std::runtime_error(message) {}
};

// Tag numbers, named after the item layouts.
enum PeekTag : uint16_t {
  tag_len = 0,
  tag_tslow = 1,
  tag_tshigh = 2,
  tag_flags = 3,
  tag_channel = 4,
  tag_Rate = 5,
  tag_signal_level = 6,
  tag_signal_dbm = 7,
  tag_noise_level = 8,
  tag_noise = 9,
  tag_frequency = 13,
  tag_ext_flags = 21,
  tag_wirelen = 65535,
};

inline constexpr size_t PEEK_TAG_ITEM_SIZE = 6;
// Bit of the flags tag that marks a frame received with a bad FCS.
inline constexpr uint32_t PEEK_FLAG_FCS_ERROR = 2;

// The name a tag has in the record reader's TAGS table ("len", "tslow", ...,
// "freq_mhz", "ext_flags", "wirelen"); empty for tags kept as plain
// PeekAttribute items.
std::string_view peek_tag_name(uint16_t tag);

// True for the tags whose value is a signed 32-bit number (signal and noise dBm).
bool peek_tag_is_signed(uint16_t tag);

// One tag item. tag_value is wide enough for both the unsigned values and the
// signed ones of tags 7 and 9, which are sign-extended.
struct PeekAttribute {
  uint16_t tag_type = 0;
  int64_t tag_value = 0;

  static PeekAttribute decode(std::span<const uint8_t, PEEK_TAG_ITEM_SIZE> item);
};

// Frame time from OmniPeek's 64-bit timestamp: nanoseconds since 1601-01-01
// split into two 32-bit halves. Seconds since the Unix epoch.
double win_ts_to_unix_epoch(uint32_t high, uint32_t low);

// Why a record is not analysed (Peektagged::invalid), as the analysis counts it.
inline constexpr std::string_view record_without_a_mandatory_tag = "Omnipeek record without a mandatory tag";
inline constexpr std::string_view record_with_its_length_below_the_slice =
    "Omnipeek record whose length tag is below its slice length";

struct Peektagged {
  static constexpr std::string_view name = "Omnipeek/Savious encapsulated IEEE 802.11";

  // Tag items in file order, the closing 65535 item included.
  std::span<const PeekAttribute> taglist;

  uint32_t tslow = 0;
  uint32_t tshigh = 0;
  double epoch_ts = 0;  // the frame time
  uint32_t wirelen = 0;
  int32_t signal_dbm = 0;
  uint32_t channel = 0;
  uint32_t frequency = 0;  // MHz
  double Rate = 0;         // Mb/s
  std::optional<uint32_t> mcs;  // set only when the extended flags say tag 5 is an MCS index
  int bandwidth = 20;
  bool fcs_error = false;
  // Set when the record cannot be analysed (its frame was read past, and the
  // records after it are read as usual): one of the texts below.
  std::string_view invalid;

  // The 802.11 frame with its FCS.
  std::span<const uint8_t> payload;

  // Derives the attributes from a decoded tag list. When a tag occurs more
  // than once the later item wins. Throws OmnipeekError when one of the tags
  // 0, 1, 2, 3, 4, 5, 7 and 13 is missing: such a record cannot be decoded.
  static Peektagged from_taglist(std::span<const PeekAttribute> taglist);

  // Value of the last item with this tag, if any.
  std::optional<int64_t> find(uint16_t tag) const;
};

}  // namespace tarnwick
