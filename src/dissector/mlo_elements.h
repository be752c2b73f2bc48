#pragma once
// Elements of multi-link (Wi-Fi 7) devices: EHT Capabilities and EHT
// Operation (extension elements 108 and 106), the Multi-Link element
// (extension 107) in its Basic and Reconfiguration variants, and the MLD
// Parameters of the Reduced Neighbor Report (201).
//
// Each is decoded once from the element body into a small struct on the stack
// (nothing allocates); every field is read through a checked cursor, so a
// field the body does not hold is absent. A body that contradicts itself (a
// Common Info Length past the element, a Per-STA Profile longer than its
// parent, a link ID out of range) keeps what was read before the fault and
// names the fault in `damage`, for the caller to count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/mac_address.h"

namespace tarnwick {

inline constexpr uint8_t element_ext_eht_operation = 106;
inline constexpr uint8_t element_ext_multi_link = 107;
inline constexpr uint8_t element_ext_eht_capabilities = 108;
inline constexpr uint8_t element_id_reduced_neighbor_report = 201;
inline constexpr uint8_t element_id_fragment = 242;

// Link IDs are four bits; 15 means "no link" and is out of range for a link.
inline constexpr uint8_t mlo_max_link_id = 14;

// ---- EHT Capabilities --------------------------------------------------------------------------

struct EhtCapabilities {
  std::optional<uint16_t> mac_capabilities = std::nullopt;
  std::span<const uint8_t> phy_capabilities;  // 9 octets when present
  // Supported EHT-MCS And NSS Set (and PPE thresholds after it), undecoded:
  // its layout depends on the HE channel widths.
  std::span<const uint8_t> mcs_nss;
  std::string_view damage;

  bool supports_320mhz() const { return phy_bit(1); }
  // The highest receive spatial-stream count of the set's first width
  // (each octet holds a receive and a transmit count); 0 when none.
  uint8_t max_spatial_streams(bool twenty_mhz_only) const;
  // Without the HE channel widths: the set reads as the 20 MHz-only layout
  // when it is four octets and no PPE thresholds follow.
  bool looks_twenty_mhz_only() const { return mcs_nss.size() == 4 && !phy_bit(43); }
  // MCS 12 and 13 (4096-QAM) for some width: a nonzero receive count in
  // their field. `twenty_mhz_only`: the non-AP 20 MHz-only layout (four
  // octets, MCS 12-13 in the fourth), else the 80 MHz layout comes first
  // (three octets, MCS 12-13 in the third).
  bool supports_4096qam(bool twenty_mhz_only) const;

  // `body`: after the Element ID Extension octet.
  static EhtCapabilities parse(std::span<const uint8_t> body);

 private:
  bool phy_bit(size_t bit) const {
    return bit / 8 < phy_capabilities.size() && (phy_capabilities[bit / 8] >> (bit % 8)) & 1;
  }
};

// ---- EHT Operation -----------------------------------------------------------------------------

struct EhtOperation {
  std::optional<uint8_t> parameters = std::nullopt;
  std::optional<uint32_t> basic_mcs_nss = std::nullopt;
  // EHT Operation Information, when its presence bit is set.
  std::optional<uint8_t> channel_width = std::nullopt;  // 0 20, 1 40, 2 80, 3 160, 4 320 MHz
  std::optional<uint8_t> ccfs0 = std::nullopt;
  std::optional<uint8_t> ccfs1 = std::nullopt;
  std::optional<uint16_t> disabled_subchannels = std::nullopt;
  std::string_view damage;

  // The channel width in MHz, or nullopt for an absent or reserved code.
  std::optional<int> width_mhz() const;

  static EhtOperation parse(std::span<const uint8_t> body);
};

// ---- Multi-Link element ------------------------------------------------------------------------

enum class MultiLinkType : uint8_t { basic = 0, probe_request = 1, reconfiguration = 2, tdls = 3, priority_access = 4 };

// Reconfiguration Operation Type of a Reconfiguration Per-STA Profile.
enum class ReconfigurationOperation : uint8_t { ap_removal = 0, parameter_update = 1, add_link = 2, delete_link = 3,
                                                nstr_update = 4 };

// EML Capabilities subfields.
inline constexpr uint16_t eml_emlsr_support = 0x0001;
inline constexpr uint16_t eml_emlmr_support = 0x0080;

// Which frame the Per-STA Profiles of a Basic element come in: the STA
// Profile starts with Capability Information, then a Status Code in a
// response.
enum class MultiLinkFrame : uint8_t { beacon_or_probe, request, response };

struct PerStaProfile {
  uint16_t control = 0;       // STA Control
  uint8_t link_id = 0;
  bool complete = false;
  std::optional<MacAddress> sta_address = std::nullopt;  // the link address (the AP's BSSID in a response)
  std::optional<uint16_t> capability = std::nullopt;
  std::optional<uint16_t> status = std::nullopt;          // responses only
  std::optional<uint8_t> reconfiguration = std::nullopt;  // operation type, Reconfiguration elements only
  std::span<const uint8_t> elements;       // the profile's elements (inheritance applied by none)
};

struct MultiLinkElement {
  static constexpr size_t max_profiles = 16;

  MultiLinkType type = MultiLinkType::basic;
  uint16_t presence = 0;  // the presence bitmap (bits 4-15 of Multi-Link Control)
  std::optional<uint8_t> common_info_length = std::nullopt;
  std::optional<MacAddress> mld_address = std::nullopt;
  std::optional<uint8_t> link_id = std::nullopt;  // of the sending AP (Link ID Info)
  std::optional<uint8_t> bss_parameters_change_count = std::nullopt;
  std::optional<uint16_t> medium_sync_delay = std::nullopt;
  std::optional<uint16_t> eml_capabilities = std::nullopt;
  std::optional<uint16_t> mld_capabilities = std::nullopt;
  std::optional<uint8_t> ap_mld_id = std::nullopt;
  std::optional<uint16_t> ext_mld_capabilities = std::nullopt;
  std::array<PerStaProfile, max_profiles> profiles{};
  size_t profile_count = 0;
  // Octets of the element beyond 255 sent as Fragment elements: not read.
  bool fragmented = false;
  std::string_view damage;

  std::span<const PerStaProfile> per_sta() const { return {profiles.data(), profile_count}; }
  bool emlsr() const { return eml_capabilities && (*eml_capabilities & eml_emlsr_support); }
  bool emlmr() const { return eml_capabilities && (*eml_capabilities & eml_emlmr_support); }
  // Maximum Number Of Simultaneous Links, as a count of links (the field is the count minus one).
  std::optional<int> max_simultaneous_links() const {
    if (!mld_capabilities) return std::nullopt;
    return (*mld_capabilities & 0x0f) + 1;
  }

  // `body`: after the Element ID Extension octet. `frame`: what the STA
  // profiles of a Basic element start with.
  static MultiLinkElement parse(std::span<const uint8_t> body, MultiLinkFrame frame);
};

// The first Multi-Link element of a chain of this type, parsed; a damaged
// element cut short by the end of the chain (the walk's truncated tail) comes
// back with its damage set. `fragmented` is set when Fragment elements follow.
std::optional<MultiLinkElement> find_multi_link(std::span<const uint8_t> elements, MultiLinkType type,
                                                MultiLinkFrame frame);

// ---- Reduced Neighbor Report: the APs with MLD parameters ------------------------------------

struct NeighborAp {
  uint8_t operating_class = 0;
  uint8_t channel = 0;
  std::optional<MacAddress> bssid = std::nullopt;
  // MLD Parameters (TBTT Information of 16 octets or more).
  std::optional<uint8_t> mld_id = std::nullopt;
  std::optional<uint8_t> link_id = std::nullopt;
  std::optional<uint8_t> bss_parameters_change_count = std::nullopt;
};

struct ReducedNeighborReport {
  static constexpr size_t max_entries = 32;
  std::array<NeighborAp, max_entries> entries{};
  size_t count = 0;
  std::string_view damage;

  std::span<const NeighborAp> aps() const { return {entries.data(), count}; }

  static ReducedNeighborReport parse(std::span<const uint8_t> body);
};

// Band of a global operating class: "2.4GHz", "5GHz", "6GHz", or "Unknown".
std::string_view operating_class_band(uint8_t operating_class);
// Centre frequency in MHz of a channel number in a band, 0 when unknown.
int channel_frequency(std::string_view band, int channel);

}  // namespace tarnwick
