#pragma once
// The element numbers the association request profiler looks for (IEEE 802.11
// element IDs, and Element ID Extensions for the elements behind ID 255), and
// the subtypes of the Orvane client-extension programme's vendor element.
#include <array>
#include <cstdint>

namespace tarnwick {

inline constexpr uint8_t SSID_PARAMETER_SET_IE_TAG = 0;
inline constexpr uint8_t POWER_MIN_MAX_IE_TAG = 33;                // Power Capability
inline constexpr uint8_t SUPPORTED_CHANNELS_IE_TAG = 36;
inline constexpr uint8_t HT_CAPABILITIES_IE_TAG = 45;
inline constexpr uint8_t RSN_CAPABILITIES_IE_TAG = 48;             // RSN
inline constexpr uint8_t FT_CAPABILITIES_IE_TAG = 54;              // Mobility Domain
inline constexpr uint8_t SUPPORTED_OPERATING_CLASSES_IE_TAG = 59;
inline constexpr uint8_t RM_CAPABILITIES_IE_TAG = 70;              // RM Enabled Capabilities
inline constexpr uint8_t EXT_CAPABILITIES_IE_TAG = 127;            // Extended Capabilities
inline constexpr uint8_t VHT_CAPABILITIES_IE_TAG = 191;
inline constexpr uint8_t VENDOR_SPECIFIC_IE_TAG = 221;
inline constexpr uint8_t IE_EXT_TAG = 255;                         // Element ID Extension

// Element ID Extensions (first body octet of an element 255).
inline constexpr uint8_t HE_CAPABILITIES_IE_EXT_TAG = 35;
inline constexpr uint8_t HE_6_GHZ_BAND_CAP_IE_EXT_TAG = 59;

// The programme's vendor element: OUI 00:40:96, subtype in the fourth body
// octet. The version subtype carries the programme version in the fifth.
inline constexpr std::array<uint8_t, 3> ORVANE_OUI = {0x00, 0x40, 0x96};
inline constexpr uint8_t ORVANE_QUORVEX_VERSION = 3;
inline constexpr uint8_t ORVANE_QUORVEX_RRM = 1;

}  // namespace tarnwick
