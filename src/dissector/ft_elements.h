#pragma once
// Fast BSS Transition elements: Mobility Domain (54) and Fast BSS Transition
// (55) with its sub-elements (R1KH-ID, GTK, R0KH-ID, IGTK, OCI, BIGTK).
//
// The sub-element list (`options`) of a Fast BSS Transition element starts
// 84 octets into the element and runs to the end of the data it was found in,
// not to the end given by the element's Length: elements after it and
// trailing padding read as further sub-elements (zero padding as entries of
// ID 0 and length 0), which is how the key-data checks find bad padding.
//
// Sub-element decoding, by the first octet:
//   - 1 R1KH-ID, 3 R0KH-ID and unknown IDs: `len` octets of data;
//   - 2 GTK, 4 IGTK, 5 OCI, 6 BIGTK: exactly their own fields, whatever the
//     Length octet says; the next sub-element starts right after them;
//   - an entry whose Length octet, or a number field of its typed layout,
//     is missing turns the rest of the list into one undecoded entry.
// Raw fields past the end are kept short (truncated() tells).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "dissector/byte_reader.h"
#include "dissector/element_view.h"

namespace tarnwick {

inline constexpr uint8_t element_id_mobility_domain = 54;
inline constexpr uint8_t element_id_fast_bss_transition = 55;

// Mobility Domain: MDID (little-endian) and FT Capability and Policy.
class Dot11EltMobilityDomain : public ElementView {
 public:
  static constexpr uint8_t element_id = element_id_mobility_domain;
  static constexpr size_t body_length = 3;
  using ElementView::ElementView;

  // The whole element body (MDID and FT Capability and Policy together).
  std::span<const uint8_t> domain_id() const { return body(); }
  std::optional<uint16_t> mdid() const { return fields().opt_le16(0); }
  std::optional<uint8_t> ft_capability_and_policy() const { return fields().opt_u8(2); }
  bool invalid_length() const { return shorter_than(body_length); }
};

// ---- FT sub-elements ----------------------------------------------------------------------------

inline constexpr uint8_t ft_subelement_r1kh_id = 1;
inline constexpr uint8_t ft_subelement_gtk = 2;
inline constexpr uint8_t ft_subelement_r0kh_id = 3;
inline constexpr uint8_t ft_subelement_igtk = 4;
inline constexpr uint8_t ft_subelement_oci = 5;
inline constexpr uint8_t ft_subelement_bigtk = 6;

enum class FTSubElementLayout : uint8_t {
  generic,    // FTSubElements "FT SubElement"
  r1kh_id,    // FTOptionR1KH "R1KH-ID"
  gtk,        // FTOptionGTK "GTK"
  r0kh_id,    // FTOptionR0KH "R0KH-ID"
  igtk,       // FTOptioniGTK "iGTK"
  oci,        // FTOptionOCI "OCI"
  bigtk,      // FTOptionBIGTK "BIGTK"
  undecoded,  // the rest of the list, not readable as a sub-element
};

struct FTOptionGTK {
  uint16_t key_info = 0;  // big-endian
  uint8_t key_length = 0;
  std::span<const uint8_t> rsc;          // 8 octets unless truncated
  std::span<const uint8_t> wrapped_key;  // key_length octets unless truncated
};

struct FTOptioniGTK {
  uint16_t key_id = 0;  // big-endian
  std::span<const uint8_t> ipn;  // 6 octets
  uint8_t key_length = 0;
  std::span<const uint8_t> wrapped_key;  // key_length octets unless truncated
};

struct FTOptionOCI {
  uint8_t operating_class = 0;
  uint8_t primary_channel = 0;
  uint8_t freq_seg1 = 0;
};

struct FTOptionBIGTK {
  uint8_t key_id = 0;
  uint8_t bipn = 0;
  uint8_t key_len = 0;
  std::span<const uint8_t> wrapped_key;  // key_len octets unless truncated
};

// One entry of the sub-element list.
class FTSubElement {
 public:
  // The entry at the start of `rest` (at least one octet).
  static FTSubElement decode(std::span<const uint8_t> rest);

  FTSubElementLayout layout() const { return layout_; }
  // The layout's name ("R1KH-ID", "GTK", ..., "FT SubElement").
  std::string_view name() const;
  // ID and Length octets; both nullopt for an undecoded entry.
  std::optional<uint8_t> ID() const { return id_; }
  std::optional<uint8_t> len() const { return len_; }
  // After ID and Length: the `len` octets of R1KH-ID, R0KH-ID and unknown
  // IDs; the octets of its fields for the typed layouts; the whole rest for
  // an undecoded entry.
  std::span<const uint8_t> data() const { return data_; }
  // Every octet the entry takes in the list.
  std::span<const uint8_t> raw() const { return raw_; }
  // The data ended before the entry's last field.
  bool truncated() const { return truncated_; }
  // A typed entry whose Length octet disagrees with the fields it holds.
  bool length_mismatch() const;

  std::optional<FTOptionGTK> gtk() const;
  std::optional<FTOptioniGTK> igtk() const;
  std::optional<FTOptionOCI> oci() const;
  std::optional<FTOptionBIGTK> bigtk() const;

 private:
  FTSubElementLayout layout_ = FTSubElementLayout::undecoded;
  std::optional<uint8_t> id_, len_;
  std::span<const uint8_t> data_, raw_;
  bool truncated_ = false;
};

// The sub-element list; iterating allocates nothing.
class FTOptions {
 public:
  FTOptions() = default;
  explicit FTOptions(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FTSubElement;
    using difference_type = std::ptrdiff_t;
    using pointer = const FTSubElement*;
    using reference = const FTSubElement&;

    iterator() = default;
    iterator(std::span<const uint8_t> bytes, size_t offset) : bytes_(bytes), offset_(offset) { load(); }

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++() {
      offset_ += current_.raw().size();
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }

   private:
    void load() {
      if (offset_ >= bytes_.size()) {
        offset_ = end_offset;
        return;
      }
      current_ = FTSubElement::decode(bytes_.subspan(offset_));
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = end_offset;
    FTSubElement current_;
  };

  iterator begin() const { return iterator(bytes_, 0); }
  iterator end() const { return iterator(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // The first entry with this ID (R1KH-ID: ft_subelement_r1kh_id).
  std::optional<FTSubElement> find(uint8_t id) const {
    for (const FTSubElement& s : *this)
      if (s.ID() == id) return s;
    return std::nullopt;
  }

 private:
  static constexpr size_t end_offset = static_cast<size_t>(-1);
  std::span<const uint8_t> bytes_;
};

// Display name of a sub-element ID: 0 "Unknown", 1 "R1KH-ID", 2 "GTK",
// 3 "R0KH-ID", 4 "IGTK", 5 "OCI", 6 "BIGTK"; nullopt for others.
std::optional<std::string_view> ft_subelement_id_name(uint8_t id);

// ---- Fast BSS Transition element --------------------------------------------------------------

class Dot11EltFastBSSTransition {
 public:
  static constexpr uint8_t element_id = element_id_fast_bss_transition;
  static constexpr size_t fixed_length = 82;     // MIC Control, MIC, ANonce, SNonce
  static constexpr size_t options_offset = 84;   // from the ID octet

  // `octets`: from the element's ID octet to the end of the enclosing data.
  explicit Dot11EltFastBSSTransition(std::span<const uint8_t> octets) : raw_(octets) {}

  std::optional<uint8_t> ID() const { return raw_.opt_u8(0); }
  std::optional<uint8_t> len() const { return raw_.opt_u8(1); }
  // Fixed fields; nullopt unless captured whole.
  std::optional<std::span<const uint8_t>> mic_control() const { return raw_.slice(2, 2); }
  std::optional<std::span<const uint8_t>> mic() const { return raw_.slice(4, 16); }
  std::optional<std::span<const uint8_t>> anonce() const { return raw_.slice(20, 32); }
  std::optional<std::span<const uint8_t>> snonce() const { return raw_.slice(52, 32); }
  FTOptions options() const { return FTOptions(raw_.from(options_offset)); }

  // The data ends before the end the Length octet declares.
  bool truncated() const {
    const auto length = len();
    return !length || raw_.size() < 2 + size_t{*length};
  }
  // The Length octet cannot hold the fixed fields.
  bool invalid_length() const {
    const auto length = len();
    return length && *length < fixed_length;
  }
  std::span<const uint8_t> raw() const { return raw_.bytes(); }

 private:
  ByteReader raw_;
};

// The first Fast BSS Transition element of an element chain (an element
// whose Length runs past the end is still found, as truncated). Elements
// after it belong to its sub-element list.
std::optional<Dot11EltFastBSSTransition> find_fast_bss_transition(std::span<const uint8_t> elements);

}  // namespace tarnwick
