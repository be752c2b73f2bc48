#pragma once
// How the sniffer-AP encapsulations bind to the layer below: a table from UDP
// destination port to the layer that decodes the payload, and the decoding of
// a whole Ethernet frame down to the 802.11 frame it carries.
#include <cstdint>
#include <optional>
#include <span>

#include "dissector/ip_stack.h"
#include "capture/capwap.h"
#include "capture/peekremote.h"

namespace tarnwick {

enum class UdpBinding { none, peekremote, capwap };

struct UdpPortBinding {
  uint16_t destination_port;
  UdpBinding binding;
};

// The destination port counts; only CAPWAP data from the controller is known
// by its source port (decode_sniffer_frame).
inline constexpr UdpPortBinding udp_port_bindings[] = {
    {CAPWAP_DATA_PORT, UdpBinding::capwap},
    {PEEKREMOTE_PORT, UdpBinding::peekremote},
};

UdpBinding udp_binding(uint16_t destination_port);

// Layers of one Ethernet frame from a sniffer-AP capture.
struct SnifferLayers {
  bool vlan_tag_cut = false;            // the Ethernet frame ends inside a VLAN tag
  std::optional<UdpDatagram> udp;       // outer UDP (IPv4 protocol 17, not a fragment)
  std::optional<Capwap_Data> capwap;    // UDP 5247 (to or from)
  std::optional<Dot11_Capwap> capwap_dot11;
  std::span<const uint8_t> tunneled_frame;  // the 802.11 frame in the tunnel, FC octets swapped
  bool peekremote = false;              // a PeekRemote datagram (UDP 5000) was found
  PeekRemote peek;                      // its header and the 802.11 frame with FCS

  bool has_peek_header() const { return peek.legacy || peek.modern; }
  // A datagram to the CAPWAP data port whose tunnel carries a bare 802.11 frame.
  bool bare_capwap_datagram() const {
    return udp && udp->destination_port == CAPWAP_DATA_PORT && carries_bare_dot11();
  }
  // A CAPWAP data packet of the IEEE 802.11 binding whose payload is an
  // 802.11 frame itself, not a PeekRemote datagram.
  bool carries_bare_dot11() const {
    return capwap && capwap->binding_id == capwap_binding_ieee802_11 && !peekremote && tunneled_frame.size() >= 10;
  }
};

SnifferLayers decode_sniffer_frame(std::span<const uint8_t> ethernet_frame);

}  // namespace tarnwick
