// Data handlers: Data, QoS Data, Null and QoS Null frames routed by their
// ToDS/FromDS bits to the client that sent or receives them, and neighbor
// discovery frames to the AP radio that sent them.
//
// Every data frame of a capture comes through here: the routing reads the
// header and looks records up by address, and allocates only when it creates
// a record.
#include <optional>
#include <string_view>

#include "dissector/network_layers.h"
#include "dissector/orvane_ndp.h"
#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"
#include "engine/handlers.h"

namespace tarnwick {

namespace {

constexpr std::string_view null_addresses = "Frame has null BSSID/destination. Either invalid or FCS error on reception";

bool uplink(const Dot11Frame& frame) { return frame.to_ds() && !frame.from_ds(); }
bool downlink(const Dot11Frame& frame) { return !frame.to_ds() && frame.from_ds(); }

// The client sending a frame to the distribution system; none when the AP
// radio sent it itself (a CAPWAP tunnel carries such frames, transmitter and
// BSSID alike).
Client* sending_client(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<MacAddress> station = frame.addr2();
  if (!station) {
    context.stats_invalid_frame_inc(null_addresses);
    return nullptr;
  }
  // An AP radio's own uplink frame (CAPWAP) makes no client of the AP.
  if (station == context.frame.bssid) return nullptr;
  return context.station_record(*station);
}

// A neighbor discovery payload, already read, to the AP radio that sent it.
void process_ndp_frame(RecordContext& context, const Dot11Frame& frame, const OrvaneRRMNDP& ndp) {
  const std::optional<MacAddress> transmitter = frame.addr2();
  if (!transmitter) {
    context.stats_invalid_frame_inc("NDP Frame is missing field addr2");
    return;
  }
  ap_radio_for_ndp(context, *transmitter).process_ndp(ndp);
}

// A DHCP reply the AP sends to everyone (a client without an address cannot
// take a unicast one): the client it is for, by the hardware address in the
// message; null for anything else.
Client* dhcp_reply_owner(const RecordContext& context, std::span<const uint8_t> llc_payload) {
  const NetworkPayload network = NetworkPayload::of_llc(llc_payload);
  if (network.kind != NetworkPayload::Kind::ipv4) return nullptr;
  const auto ip = Ipv4Packet::decode(network.bytes);
  const auto udp = ip ? ipv4_udp(*ip) : std::nullopt;
  if (!udp || udp->source_port != dhcp_server_port || udp->destination_port != dhcp_client_port) return nullptr;
  const auto dhcp = DhcpMessage::decode(udp->payload);
  return dhcp ? context.find_client(dhcp->client_mac) : nullptr;
}

// What a group-addressed IPv6 or ARP frame may tell the clients of a BSS:
// router advertisements, neighbor advertisements (answers to duplicate
// address detection go to all nodes) and ARP that claims an address.
bool concerns_clients_of_bss(std::span<const uint8_t> llc_payload) {
  const NetworkPayload network = NetworkPayload::of_llc(llc_payload);
  if (network.kind == NetworkPayload::Kind::arp) return ArpPacket::decode(network.bytes).has_value();
  if (network.kind != NetworkPayload::Kind::ipv6) return false;
  const auto ip = Ipv6Packet::decode(network.bytes);
  const auto icmp = ip && ip->next_header == ip_protocol_icmpv6 ? Icmpv6Message::decode(ip->payload) : std::nullopt;
  return icmp && (icmp->type == Icmpv6Message::router_advertisement ||
                  icmp->type == Icmpv6Message::neighbor_advertisement);
}

// A group-addressed frame from the AP: a DHCP reply goes to the client it
// names; what concerns the clients of the BSS goes to each client associated
// with it, save the station that sent it (the AP repeats a client's own
// broadcasts). With keys given, a protected frame is opened with the BSSID's
// group key.
void read_group_frame(RecordContext& context, const Dot11Frame& frame, const MacAddress& bssid) {
  std::span<const uint8_t> payload = frame.body();
  if (frame.is_protected()) payload = context.keyring.empty() ? std::span<const uint8_t>{} : open_group_frame(context, frame);
  if (payload.empty()) return;
  if (Client* owner = dhcp_reply_owner(context, payload)) {
    owner->read_llc_payload(payload, false);
    return;
  }
  const BSSID* record = context.find_bssid(bssid);
  if (!record || record->clients.empty() || !concerns_clients_of_bss(payload)) return;
  const std::optional<MacAddress> source = frame.addr3();
  for (const auto& [mac, aid] : record->clients) {
    Client* client = context.find_client(mac);
    if (client && mac != source && client->bssid_current == bssid) client->read_group_payload(payload);
  }
}

}  // namespace

void _parse_data(RecordContext& context, const Dot11Frame& frame) {
  // A protected body is ciphertext and never a neighbor discovery payload.
  if (!frame.is_protected()) {
    if (const std::optional<OrvaneRRMNDP> ndp = OrvaneRRMNDP::from_llc(frame.body())) {
      process_ndp_frame(context, frame, *ndp);
      return;
    }
  }
  const std::optional<MacAddress>& bssid = context.frame.bssid;
  if (!bssid) {
    context.stats_invalid_frame_inc(null_addresses);
    return;
  }
  if (!context.find_bssid(*bssid)) {
    if (*bssid == MacAddress{}) {
      context.stats_invalid_frame_inc(null_addresses);
      return;
    }
    context.get_or_create_bssid(*bssid);
  }
  if (uplink(frame)) {
    if (Client* client = sending_client(context, frame)) client->process_qos_data_from(frame);
  } else if (downlink(frame)) {
    const std::optional<MacAddress> station = frame.addr1();
    if (!station) {
      context.stats_invalid_frame_inc(null_addresses);
      return;
    }
    if (Client* client = context.station_record(*station)) {
      client->process_qos_data_to(frame);
    } else if (station->is_multicast()) {
      read_group_frame(context, frame, *bssid);
    }
  }
  // Neither direction (IBSS, WDS): only the BSSID is recorded.
}

void _parse_null_data(RecordContext& context, const Dot11Frame& frame) {
  if (context.frame.bssid) context.get_or_create_bssid(*context.frame.bssid);
  if (!uplink(frame)) return;
  if (Client* client = sending_client(context, frame)) client->process_null_data_from(frame);
}

void _parse_qos_null_data(RecordContext& context, const Dot11Frame& frame) {
  if (context.frame.bssid) context.get_or_create_bssid(*context.frame.bssid);
  if (!uplink(frame)) return;
  if (Client* client = sending_client(context, frame)) client->process_qos_null_data_from(frame);
}

void _parse_orvane_rrm_ndp(RecordContext& context, const Dot11Frame& frame) {
  const std::optional<OrvaneRRMNDP> ndp = OrvaneRRMNDP::from_llc(frame.body());
  if (!ndp) {
    context.stats_invalid_frame_inc("NDP Frame is missing field Orvane RRMNDP");
    return;
  }
  process_ndp_frame(context, frame, *ndp);
}

}  // namespace tarnwick
