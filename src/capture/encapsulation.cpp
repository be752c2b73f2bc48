#include "capture/encapsulation.h"

#include <algorithm>

namespace tarnwick {
namespace {

void decode_peekremote(std::span<const uint8_t> payload, SnifferLayers& layers) {
  if (payload.empty()) return;
  layers.peekremote = true;
  layers.peek = PeekRemote::decode(payload);
}

// Inside the tunnel only PeekRemote is followed: a tunnel in a tunnel is not
// something access points send, and following it would let a crafted frame
// nest without bound.
//
// The tunnelled frame follows the CAPWAP header, whose length (HLEN, in
// 4-octet words) is 16 octets from the access point, with its wireless
// specific information, and 8 from the controller, without.
void decode_capwap(std::span<const uint8_t> payload, SnifferLayers& layers) {
  layers.capwap = Capwap_Data::decode(payload);
  if (!layers.capwap) return;
  layers.tunneled_frame = payload.subspan(std::min(payload.size(), size_t{layers.capwap->header_length} * 4));
  if (layers.tunneled_frame.empty()) return;
  layers.capwap_dot11 = Dot11_Capwap::decode(layers.tunneled_frame.subspan(1));
  if (!layers.capwap_dot11 || layers.capwap_dot11->type != 2) return;
  auto ip = llc_snap_ipv4(layers.capwap_dot11->payload);
  if (!ip) return;
  auto inner = ipv4_udp(*ip);
  if (inner && udp_binding(inner->destination_port) == UdpBinding::peekremote)
    decode_peekremote(inner->payload, layers);
}

}  // namespace

UdpBinding udp_binding(uint16_t destination_port) {
  for (const auto& b : udp_port_bindings)
    if (b.destination_port == destination_port) return b.binding;
  return UdpBinding::none;
}

SnifferLayers decode_sniffer_frame(std::span<const uint8_t> ethernet_frame) {
  SnifferLayers layers;
  const EthernetFrame ethernet = EthernetFrame::decode(ethernet_frame);
  layers.vlan_tag_cut = ethernet.vlan_tag_cut;
  auto ip = ethernet.ipv4();
  if (!ip) return layers;
  layers.udp = ipv4_udp(*ip);
  if (!layers.udp) return layers;
  UdpBinding binding = udp_binding(layers.udp->destination_port);
  // The controller sends its tunnel traffic from the CAPWAP data port to
  // the access point's own port.
  if (binding == UdpBinding::none && layers.udp->source_port == CAPWAP_DATA_PORT) binding = UdpBinding::capwap;
  switch (binding) {
    case UdpBinding::peekremote: decode_peekremote(layers.udp->payload, layers); break;
    case UdpBinding::capwap: decode_capwap(layers.udp->payload, layers); break;
    case UdpBinding::none: break;
  }
  return layers;
}

}  // namespace tarnwick
