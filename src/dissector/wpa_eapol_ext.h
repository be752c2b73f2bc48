#pragma once
// Layouts of the key and vendor elements that the 802.11 element chain needs
// beyond the common ones.
//
// Vendor-specific elements (id 221) are dispatched on their OUI and OUI type:
// the WPA element layout for 00-50-F2 type 1 and 00-0F-AC type 1, the plain
// vendor layout for other 00-50-F2 types (WMM, WPS, ...), and
// Dot11EltVendorSpecificExt for everything else.
//
// The EAPOL-Key body and the Fast BSS Transition elements of this module
// live in eapol_key.h and ft_elements.h, included here.
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/eapol_key.h"
#include "dissector/elements.h"
#include "dissector/ft_elements.h"

namespace tarnwick {

enum class VendorLayout : uint8_t {
  wpa,                  // the WPA element (WpaElement in dissector/rsn.h)
  vendor_specific,      // generic: id, length, OUI, body
  vendor_specific_ext,  // Dot11EltVendorSpecificExt
};

// Layout of a vendor-specific element, from its body (OUI at 0-2, type at 3).
VendorLayout vendor_element_layout(std::span<const uint8_t> body);

// True for an element that decodes as the WPA element.
inline bool is_wpa_element(const Element& e) {
  return e.id == 221 && vendor_element_layout(e.body) == VendorLayout::wpa;
}

struct Dot11EltVendorSpecificExt {
  uint32_t oui = 0;               // big-endian; as far as captured
  std::span<const uint8_t> info;  // vendor data after the OUI

  static Dot11EltVendorSpecificExt parse(std::span<const uint8_t> body);
};

inline constexpr uint8_t element_id_vendor_specific = 221;

// A vendor-specific element with the layout its OUI and OUI type select.
struct VendorElement {
  VendorLayout layout = VendorLayout::vendor_specific_ext;
  std::optional<uint32_t> oui;      // when all three OUI octets were captured
  std::optional<uint8_t> oui_type;  // the octet after the OUI
  std::span<const uint8_t> info;    // after the OUI, type octet first

  // From the element body (OUI at 0-2, type at 3).
  static VendorElement dispatch(std::span<const uint8_t> body);
  // nullopt unless the element has ID 221.
  static std::optional<VendorElement> of(const Element& e);
};

}  // namespace tarnwick
