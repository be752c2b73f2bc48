// Orvane neighbor discovery payload behind its SNAP protocol id.
#include "dissector/orvane_ndp.h"

#include "dissector/ip_stack.h"
#include "vocabulary/constants.h"

namespace tarnwick {

std::optional<OrvaneRRMNDP> OrvaneRRMNDP::from_llc(std::span<const uint8_t> llc) {
  auto snap = SnapHeader::decode(llc);
  if (!snap || snap->code != snap_orvane) return std::nullopt;
  return OrvaneRRMNDP(snap->payload);
}

std::optional<std::array<uint8_t, 4>> OrvaneRRMNDP::ip_addr() const {
  auto octets = bytes_.slice(10, 4);
  if (!octets) return std::nullopt;
  return std::array<uint8_t, 4>{(*octets)[0], (*octets)[1], (*octets)[2], (*octets)[3]};
}

}  // namespace tarnwick
