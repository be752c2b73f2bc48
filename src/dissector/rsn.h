#pragma once
// Views of the two security elements: the RSN element (id 48) and the WPA
// vendor element (id 221, OUI 00-50-F2, type 1). Both are decoded once from
// the element body into a small struct on the stack; suite lists are kept as
// the suite types that the cipher and AKM name decoders take (SuiteTypes).
// A body cut short leaves the fields after the cut absent; a selector cut
// before its type octet is an entry without a type.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vocabulary/constants.h"

namespace tarnwick {

inline constexpr uint16_t rsn_capability_mfpr = 0x0040;  // management frame protection required
inline constexpr uint16_t rsn_capability_mfpc = 0x0080;  // management frame protection capable
inline constexpr size_t pmkid_length = 16;

struct SuiteSelector {
  uint32_t oui = 0;              // three octets, big-endian
  std::optional<uint8_t> type;   // absent when the selector was cut short
};

// A Suite Count field and the selectors that follow it.
class SuiteList {
 public:
  // Room for every selector an element body of 255 octets can hold.
  static constexpr size_t capacity = 64;

  // The Suite Count field; absent when the body ends before it.
  std::optional<uint16_t> count;

  // Suite types of the selectors present, in element order.
  SuiteTypes types() const { return {types_.data(), size_}; }
  size_t present() const { return size_; }
  // The count field is there and disagrees with the selectors present.
  bool count_mismatch() const { return count && *count != size_; }

  // Reads the count at `offset` and up to that many selectors after it;
  // returns the offset after the last octet consumed.
  size_t read(std::span<const uint8_t> body, size_t offset);

 private:
  std::array<std::optional<uint8_t>, capacity> types_{};
  size_t size_ = 0;
};

struct RsnElement {
  std::span<const uint8_t> body;
  std::optional<uint16_t> version;
  std::optional<SuiteSelector> group_cipher;
  SuiteList pairwise;
  SuiteList akm;
  std::optional<uint16_t> capabilities;
  std::optional<uint16_t> pmkid_count;
  std::span<const uint8_t> pmkids;  // the complete 16-octet PMKIDs present
  std::optional<SuiteSelector> group_management_cipher;

  bool mfpc() const { return capabilities && (*capabilities & rsn_capability_mfpc); }
  bool mfpr() const { return capabilities && (*capabilities & rsn_capability_mfpr); }
  size_t pmkids_present() const { return pmkids.size() / pmkid_length; }
  std::span<const uint8_t> pmkid(size_t i) const { return pmkids.subspan(i * pmkid_length, pmkid_length); }

  static RsnElement parse(std::span<const uint8_t> body);
};

inline constexpr uint32_t oui_microsoft_wpa = 0x0050f2;
inline constexpr uint32_t oui_ieee80211 = 0x000fac;
inline constexpr uint8_t wpa_oui_type = 1;

// The WPA element: OUI and type, then the RSN layout up to the AKM list.
struct WpaElement {
  std::span<const uint8_t> body;  // from the OUI on
  std::optional<uint16_t> version;
  std::optional<SuiteSelector> group_cipher;
  SuiteList pairwise;
  SuiteList akm;

  static WpaElement parse(std::span<const uint8_t> body);
};

}  // namespace tarnwick
