#include "dissector/mlo_elements.h"

#include <algorithm>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"

namespace tarnwick {
namespace {

constexpr size_t eht_mac_octets = 2, eht_phy_octets = 9;

// Multi-Link Control presence bits (after the 4 bits of Type and reserved).
namespace basic_present {
constexpr uint16_t link_id = 1u << 0, change_count = 1u << 1, medium_sync = 1u << 2, eml = 1u << 3,
                   mld_caps = 1u << 4, ap_mld_id = 1u << 5, ext_mld_caps = 1u << 6;
}
namespace reconf_present {
constexpr uint16_t mld_address = 1u << 0, eml = 1u << 1, mld_caps = 1u << 2, ext_mld_caps = 1u << 3;
}

// STA Control bits of a Basic Per-STA Profile.
namespace basic_sta {
constexpr uint16_t complete = 1u << 4, mac_present = 1u << 5;
}
// STA Control bits of a Reconfiguration Per-STA Profile.
namespace reconf_sta {
constexpr uint16_t complete = 1u << 4, mac_present = 1u << 5;
constexpr unsigned operation_shift = 7;
}

constexpr uint8_t subelement_per_sta_profile = 0;

// Reads the optional Common Info fields in order; the cursor stays inside the
// Common Info the length octet declared.
class CommonInfoCursor {
 public:
  explicit CommonInfoCursor(std::span<const uint8_t> info) : r_(info) {}
  template <class T, class Read>
  bool take(bool present, std::optional<T>& field, size_t n, Read read) {
    if (!present) return true;
    if (!r_.has(offset_, n)) return false;
    field = read(r_, offset_);
    offset_ += n;
    return true;
  }
  bool u8(bool present, std::optional<uint8_t>& field) {
    return take(present, field, 1, [](const ByteReader& r, size_t o) { return r.u8(o); });
  }
  bool le16(bool present, std::optional<uint16_t>& field) {
    return take(present, field, 2, [](const ByteReader& r, size_t o) { return r.le16(o); });
  }
  bool mac(bool present, std::optional<MacAddress>& field) {
    return take(present, field, 6, [](const ByteReader& r, size_t o) { return r.mac(o); });
  }

 private:
  ByteReader r_;
  size_t offset_ = 1;  // after Common Info Length
};

std::string_view parse_common_info(MultiLinkElement& ml, std::span<const uint8_t> info) {
  CommonInfoCursor c(info);
  const uint16_t p = ml.presence;
  bool whole = true;
  if (ml.type == MultiLinkType::basic) {
    whole = c.mac(true, ml.mld_address) && c.u8(p & basic_present::link_id, ml.link_id) &&
            c.u8(p & basic_present::change_count, ml.bss_parameters_change_count) &&
            c.le16(p & basic_present::medium_sync, ml.medium_sync_delay) &&
            c.le16(p & basic_present::eml, ml.eml_capabilities) &&
            c.le16(p & basic_present::mld_caps, ml.mld_capabilities) &&
            c.u8(p & basic_present::ap_mld_id, ml.ap_mld_id) &&
            c.le16(p & basic_present::ext_mld_caps, ml.ext_mld_capabilities);
    if (ml.link_id) ml.link_id = *ml.link_id & 0x0f;
  } else {
    whole = c.mac(p & reconf_present::mld_address, ml.mld_address) &&
            c.le16(p & reconf_present::eml, ml.eml_capabilities) &&
            c.le16(p & reconf_present::mld_caps, ml.mld_capabilities) &&
            c.le16(p & reconf_present::ext_mld_caps, ml.ext_mld_capabilities);
  }
  if (!whole) return "Multi-Link element: Common Info Length shorter than its fields";
  if (ml.link_id && *ml.link_id > mlo_max_link_id) return "Multi-Link element: link ID out of range";
  return {};
}

// One Per-STA Profile subelement's data (after its ID and Length octets).
std::string_view parse_profile(PerStaProfile& profile, std::span<const uint8_t> data, MultiLinkType type,
                               MultiLinkFrame frame) {
  const ByteReader r(data);
  const auto control = r.opt_le16(0);
  const auto info_length = r.opt_u8(2);
  if (!control || !info_length) return "Multi-Link element: Per-STA Profile shorter than its STA Control";
  profile.control = *control;
  profile.link_id = static_cast<uint8_t>(*control & 0x0f);
  if (profile.link_id > mlo_max_link_id) return "Multi-Link element: link ID out of range";
  const bool reconfiguration = type == MultiLinkType::reconfiguration;
  profile.complete = *control & (reconfiguration ? reconf_sta::complete : basic_sta::complete);
  const bool mac_present = *control & (reconfiguration ? reconf_sta::mac_present : basic_sta::mac_present);
  if (reconfiguration) profile.reconfiguration = static_cast<uint8_t>((*control >> reconf_sta::operation_shift) & 0x0f);

  // STA Info: its length octet counts itself.
  const size_t info_end = 2 + size_t{*info_length};
  if (*info_length < 1 || info_end > data.size()) return "Multi-Link element: STA Info Length past the Per-STA Profile";
  const ByteReader info(data.subspan(2, *info_length));
  if (mac_present) {
    profile.sta_address = info.opt_mac(1);
    if (!profile.sta_address) return "Multi-Link element: STA Info Length shorter than its fields";
  }

  // STA Profile: Capability Information, a Status Code in a response, then elements.
  const ByteReader sta_profile(r.from(info_end));
  size_t at = 0;
  if (profile.complete && !reconfiguration) {
    profile.capability = sta_profile.opt_le16(at);
    if (profile.capability) at += 2;
    if (frame == MultiLinkFrame::response && profile.capability) {
      profile.status = sta_profile.opt_le16(at);
      if (profile.status) at += 2;
    }
    if (!profile.capability || (frame == MultiLinkFrame::response && !profile.status))
      return "Multi-Link element: STA Profile shorter than its fields";
  }
  profile.elements = sta_profile.from(at);
  return {};
}

}  // namespace

// ---- EHT Capabilities ----------------------------------------------------------------------------

EhtCapabilities EhtCapabilities::parse(std::span<const uint8_t> body) {
  EhtCapabilities caps;
  const ByteReader r(body);
  caps.mac_capabilities = r.opt_le16(0);
  if (const auto phy = r.slice(eht_mac_octets, eht_phy_octets)) {
    caps.phy_capabilities = *phy;
    caps.mcs_nss = r.from(eht_mac_octets + eht_phy_octets);
  }
  if (caps.phy_capabilities.empty() || caps.mcs_nss.size() < 3) caps.damage = "EHT Capabilities element too short";
  return caps;
}

uint8_t EhtCapabilities::max_spatial_streams(bool twenty_mhz_only) const {
  const size_t octets = std::min(mcs_nss.size(), size_t{twenty_mhz_only ? 4u : 3u});
  uint8_t streams = 0;
  for (size_t i = 0; i < octets; ++i) streams = std::max<uint8_t>(streams, mcs_nss[i] & 0x0f);
  return streams;
}

bool EhtCapabilities::supports_4096qam(bool twenty_mhz_only) const {
  const size_t at = twenty_mhz_only ? 3 : 2;
  return at < mcs_nss.size() && (mcs_nss[at] & 0x0f) != 0;
}

// ---- EHT Operation --------------------------------------------------------------------------------

EhtOperation EhtOperation::parse(std::span<const uint8_t> body) {
  EhtOperation op;
  const ByteReader r(body);
  op.parameters = r.opt_u8(0);
  op.basic_mcs_nss = r.opt_le32(1);
  if (!op.parameters || !op.basic_mcs_nss) {
    op.damage = "EHT Operation element too short";
    return op;
  }
  if (*op.parameters & 0x01) {
    const auto control = r.opt_u8(5);
    op.ccfs0 = r.opt_u8(6);
    op.ccfs1 = r.opt_u8(7);
    if (!control || !op.ccfs1) {
      op.damage = "EHT Operation element shorter than its Operation Information";
      return op;
    }
    op.channel_width = *control & 0x07;
    if (*op.parameters & 0x02) {
      op.disabled_subchannels = r.opt_le16(8);
      if (!op.disabled_subchannels) op.damage = "EHT Operation element shorter than its Operation Information";
    }
  }
  return op;
}

std::optional<int> EhtOperation::width_mhz() const {
  if (!channel_width || *channel_width > 4) return std::nullopt;
  return 20 << *channel_width;
}

// ---- Multi-Link element -------------------------------------------------------------------------

MultiLinkElement MultiLinkElement::parse(std::span<const uint8_t> body, MultiLinkFrame frame) {
  MultiLinkElement ml;
  const ByteReader r(body);
  const auto control = r.opt_le16(0);
  ml.common_info_length = r.opt_u8(2);
  if (!control || !ml.common_info_length) {
    ml.damage = "Multi-Link element too short";
    return ml;
  }
  ml.type = static_cast<MultiLinkType>(*control & 0x07);
  ml.presence = static_cast<uint16_t>(*control >> 4);
  if (ml.type != MultiLinkType::basic && ml.type != MultiLinkType::reconfiguration) return ml;

  const size_t info_end = 2 + size_t{*ml.common_info_length};
  if (*ml.common_info_length < 1 || info_end > body.size()) {
    ml.damage = "Multi-Link element: Common Info Length past the element";
    return ml;
  }
  ml.damage = parse_common_info(ml, body.subspan(2, *ml.common_info_length));
  if (!ml.damage.empty()) return ml;

  // Link Info: subelements (Per-STA Profile 0, vendor 221, fragment 254).
  const ByteReader links(body.subspan(info_end));
  size_t at = 0;
  while (at < links.size()) {
    const auto id = links.opt_u8(at);
    const auto length = links.opt_u8(at + 1);
    if (!length || !links.has(at + 2, *length)) {
      ml.damage = "Multi-Link element: Per-STA Profile longer than its element";
      return ml;
    }
    if (*id == subelement_per_sta_profile) {
      if (ml.profile_count == max_profiles) {
        ml.damage = "Multi-Link element: more Per-STA Profiles than links";
        return ml;
      }
      PerStaProfile& profile = ml.profiles[ml.profile_count];
      ml.damage = parse_profile(profile, links.bytes().subspan(at + 2, *length), ml.type, frame);
      if (!ml.damage.empty()) return ml;
      ++ml.profile_count;
    }
    at += 2 + size_t{*length};
  }
  return ml;
}

std::optional<MultiLinkElement> find_multi_link(std::span<const uint8_t> elements, MultiLinkType type,
                                                MultiLinkFrame frame) {
  auto wanted = [type](const Element& e) {
    return e.ext_id() == element_ext_multi_link && e.ext_body().size() >= 1 &&
           static_cast<MultiLinkType>(e.ext_body()[0] & 0x07) == type;
  };
  const Elements chain(elements);
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    if (!wanted(*it)) continue;
    MultiLinkElement ml = MultiLinkElement::parse(it->ext_body(), frame);
    const auto next = std::next(it);
    if (next != chain.end() && next->id == element_id_fragment) {
      ml.fragmented = true;
      // The Link Info went on in the fragment: a profile cut at the element's end is no damage.
      if (ml.damage == "Multi-Link element: Per-STA Profile longer than its element") ml.damage = {};
    }
    return ml;
  }
  if (const auto tail = chain.truncated_tail(); tail && wanted(*tail)) {
    MultiLinkElement ml = MultiLinkElement::parse(tail->ext_body(), frame);
    ml.damage = "Multi-Link element cut short";
    return ml;
  }
  return std::nullopt;
}

// ---- Reduced Neighbor Report ------------------------------------------------------------------------

ReducedNeighborReport ReducedNeighborReport::parse(std::span<const uint8_t> body) {
  ReducedNeighborReport rnr;
  const ByteReader r(body);
  size_t at = 0;
  while (at < r.size()) {
    const auto header = r.opt_le16(at);
    const auto operating_class = r.opt_u8(at + 2);
    const auto channel = r.opt_u8(at + 3);
    if (!header || !operating_class || !channel) {
      rnr.damage = "Reduced Neighbor Report: Neighbor AP Information cut short";
      return rnr;
    }
    const unsigned field_type = *header & 0x03;
    const size_t count = ((*header >> 4) & 0x0f) + 1u;
    const size_t length = *header >> 8;
    const size_t set_at = at + 4;
    if (!r.has(set_at, count * length)) {
      rnr.damage = "Reduced Neighbor Report: TBTT Information past the element";
      return rnr;
    }
    for (size_t i = 0; i < count && field_type == 0; ++i) {
      if (rnr.count == max_entries) break;
      const ByteReader tbtt(r.bytes().subspan(set_at + i * length, length));
      NeighborAp& ap = rnr.entries[rnr.count++];
      ap = NeighborAp{*operating_class, *channel};
      // BSSID after the TBTT offset (lengths 7 to 9 and 11 up); MLD
      // Parameters after BSSID, Short SSID, BSS Parameters and PSD.
      if (length >= 7 && length != 10) ap.bssid = tbtt.opt_mac(1);
      if (length >= 16) {
        const uint8_t b13 = tbtt.u8(13), b14 = tbtt.u8(14), b15 = tbtt.u8(15);
        ap.mld_id = b13;
        ap.link_id = static_cast<uint8_t>(b14 & 0x0f);
        ap.bss_parameters_change_count = static_cast<uint8_t>((b14 >> 4) | (b15 << 4));
      }
    }
    at = set_at + count * length;
  }
  return rnr;
}

std::string_view operating_class_band(uint8_t operating_class) {
  if (operating_class >= 81 && operating_class <= 84) return "2.4GHz";
  if (operating_class >= 115 && operating_class <= 130) return "5GHz";
  if (operating_class >= 131 && operating_class <= 137) return "6GHz";
  return "Unknown";
}

int channel_frequency(std::string_view band, int channel) {
  if (band == "2.4GHz") return channel == 14 ? 2484 : 2407 + 5 * channel;
  if (band == "5GHz") return 5000 + 5 * channel;
  if (band == "6GHz") return channel == 2 ? 5935 : 5950 + 5 * channel;
  return 0;
}

}  // namespace tarnwick
