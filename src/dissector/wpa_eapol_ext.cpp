#include "dissector/wpa_eapol_ext.h"

#include <algorithm>

#include "dissector/rsn.h"

namespace tarnwick {

VendorLayout vendor_element_layout(std::span<const uint8_t> body) {
  const Dot11EltVendorSpecificExt vendor = Dot11EltVendorSpecificExt::parse(body);
  const bool complete_oui = body.size() >= 3;
  const std::optional<uint8_t> oui_type = body.size() >= 4 ? std::optional<uint8_t>(body[3]) : std::nullopt;
  if (complete_oui && vendor.oui == oui_microsoft_wpa)
    return oui_type == wpa_oui_type ? VendorLayout::wpa : VendorLayout::vendor_specific;
  if (complete_oui && vendor.oui == oui_ieee80211 && oui_type == wpa_oui_type) return VendorLayout::wpa;
  return VendorLayout::vendor_specific_ext;
}

Dot11EltVendorSpecificExt Dot11EltVendorSpecificExt::parse(std::span<const uint8_t> body) {
  Dot11EltVendorSpecificExt e;
  const size_t oui_octets = std::min<size_t>(body.size(), 3);
  for (size_t i = 0; i < oui_octets; ++i) e.oui = (e.oui << 8) | body[i];
  e.info = body.subspan(oui_octets);
  return e;
}

VendorElement VendorElement::dispatch(std::span<const uint8_t> body) {
  VendorElement v;
  v.layout = vendor_element_layout(body);
  if (body.size() >= 3) v.oui = Dot11EltVendorSpecificExt::parse(body).oui;
  if (body.size() >= 4) v.oui_type = body[3];
  v.info = body.subspan(std::min<size_t>(body.size(), 3));
  return v;
}

std::optional<VendorElement> VendorElement::of(const Element& e) {
  if (e.id != element_id_vendor_specific) return std::nullopt;
  return dispatch(e.body);
}

}  // namespace tarnwick
