// Client record: after the join. The DHCP, ARP, DNS and IPv6 messages of the
// client's unprotected (or decrypted) data frames become the facts of
// NetworkFacts; after the frame loop they become the client's network-access
// outcome.
//
// Nothing here allocates for a frame, except the first exchanges kept for the
// report's table (at most NetworkFacts::exchanges_kept per client).
#include <algorithm>
#include <array>

#include "dissector/network_layers.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

// DNS rows kept in the table, so a chatty resolver leaves room for the rest.
constexpr int dns_rows_kept = 6;

void note_pending_query(NetworkFacts::Dns& dns, uint16_t id, SeenAt at) {
  if (dns.pending_count < dns.pending.size()) {
    dns.pending[dns.pending_count++] = {id, at};
    return;
  }
  dns.pending[dns.pending_next] = {id, at};
  dns.pending_next = static_cast<uint8_t>((dns.pending_next + 1) % dns.pending.size());
}

// Takes the query an answer belongs to off the list; false when none waits.
bool answer_pending_query(NetworkFacts::Dns& dns, uint16_t id) {
  auto* const begin = dns.pending.begin();
  auto* const end = begin + dns.pending_count;
  auto* const found = std::find_if(begin, end, [id](const auto& p) { return p.id == id; });
  if (found == end) return false;
  std::copy(found + 1, end, found);
  --dns.pending_count;
  if (dns.pending_next >= dns.pending_count) dns.pending_next = 0;
  return true;
}

}  // namespace

void Client::read_llc_payload(std::span<const uint8_t> payload, bool from_client) {
  if (payload.empty()) return;
  const FrameContext& frame = parent->frame;
  // Only a whole, first transmission: a retry repeats the frame before it,
  // a later fragment starts in the middle of a packet.
  if (frame.fragment != 0) return;
  int& last_seq = last_network_seq_[from_client ? 1 : 0];
  if (frame.retry && last_seq == frame.seq) return;
  last_seq = frame.seq;

  const NetworkPayload network = NetworkPayload::of_llc(payload);
  switch (network.kind) {
    case NetworkPayload::Kind::arp:
      if (const auto arp = ArpPacket::decode(network.bytes)) read_arp(*arp, from_client);
      break;
    case NetworkPayload::Kind::ipv4:
      if (const auto ip = Ipv4Packet::decode(network.bytes)) read_ipv4(*ip, from_client);
      break;
    case NetworkPayload::Kind::ipv6:
      if (const auto ip = Ipv6Packet::decode(network.bytes)) read_ipv6(*ip, from_client);
      break;
    case NetworkPayload::Kind::none:
      break;
  }
}

SeenAt Client::note_network_frame() {
  const SeenAt at{static_cast<int64_t>(parent->frame.number), parent->frame.time};
  NetworkFacts& f = network_facts;
  if (!f.first) f.first = at;
  f.last = at;
  return at;
}

void Client::keep_exchange(NetworkExchange exchange) {
  auto& rows = network_facts.exchanges;
  if (rows.size() < NetworkFacts::exchanges_kept) rows.push_back(std::move(exchange));
}

void Client::read_arp(const ArpPacket& arp, bool from_client) {
  NetworkFacts::Arp& a = network_facts.arp;
  const SeenAt at = note_network_frame();
  NetworkExchange row{.at = at, .from_client = from_client, .first = arp.sender_ip, .second = arp.target_ip};
  if (from_client) {
    if (arp.opcode == ArpPacket::request) ++a.sent;
    if (arp.probe()) {
      row.kind = NetworkExchange::Kind::arp_probe;
      if (!a.probes++) a.first_probe = at;
      a.probed = arp.target_ip;
    } else if (arp.announcement()) {
      row.kind = NetworkExchange::Kind::arp_announcement;
      if (!a.announcements++) a.first_announcement = at;
      a.own = arp.sender_ip;
    } else if (arp.opcode == ArpPacket::request) {
      row.kind = NetworkExchange::Kind::arp_request;
      ++a.requests;
      a.own = arp.sender_ip;
      note_gateway_request(arp.target_ip, at);
    } else {
      row.kind = NetworkExchange::Kind::arp_reply;
    }
  } else if (arp.opcode == ArpPacket::reply) {
    row.kind = NetworkExchange::Kind::arp_reply;
    ++a.received_replies;
    if (a.gateway_request && !a.gateway_reply && arp.sender_ip == a.gateway) a.gateway_reply = at;
    // Another station answering for an address this client probed or holds.
    const bool ours = arp.sender_ip != 0 && (arp.sender_ip == a.probed || arp.sender_ip == a.own ||
                                             arp.sender_ip == network_facts.dhcp.address);
    if (ours && arp.sender_mac != address && !a.conflict) {
      a.conflict = at;
      a.conflict_address = arp.sender_ip;
      a.conflict_mac = arp.sender_mac;
    }
  } else {
    row.kind = NetworkExchange::Kind::arp_request;
  }
  keep_exchange(std::move(row));
}

void Client::note_gateway_request(Ipv4Address target, SeenAt at) {
  NetworkFacts::Arp& a = network_facts.arp;
  const auto& router = network_facts.dhcp.router;
  // The router of the lease; before a lease, the first address asked for.
  const bool for_router = router ? target == *router : (!a.gateway_request || target == a.gateway);
  if (!for_router) return;
  if (!a.gateway_request || a.gateway != target) {
    a.gateway = target;
    a.gateway_request = at;
    a.gateway_reply = {};
    a.gateway_requests = 0;
  }
  ++a.gateway_requests;
}

void Client::read_ipv4(const Ipv4Packet& ip, bool from_client) {
  if (const auto udp = ipv4_udp(ip)) {
    const uint16_t client_port = from_client ? udp->source_port : udp->destination_port;
    const uint16_t server_port = from_client ? udp->destination_port : udp->source_port;
    if (client_port == dhcp_client_port && server_port == dhcp_server_port) {
      if (const auto dhcp = DhcpMessage::decode(udp->payload)) read_dhcp(*dhcp, ip, from_client);
      return;
    }
    if (server_port == dns_port) {
      if (const auto dns = DnsMessage::decode(udp->payload)) read_dns(*dns, udp->payload, from_client);
      return;
    }
  }
  if (from_client && ip.source != 0) {
    NetworkFacts& f = network_facts;
    if (!f.ipv4_from_client++) f.first_ipv4_from_client = {static_cast<int64_t>(parent->frame.number), parent->frame.time};
    f.ipv4_source = ip.source;
  }
}

void Client::read_dhcp(const DhcpMessage& m, const Ipv4Packet& ip, bool from_client) {
  if (!m.type) return;
  NetworkFacts::Dhcp& d = network_facts.dhcp;
  const SeenAt at = note_network_frame();
  NetworkExchange row{.kind = NetworkExchange::Kind::dhcp,
                      .at = at,
                      .from_client = from_client,
                      .code = static_cast<uint8_t>(*m.type),
                      .id = m.xid};
  switch (*m.type) {
    case DhcpType::discover:
      if (!d.discovers++) d.first_discover = at;
      d.last_discover = at;
      break;
    case DhcpType::request:
      if (!d.requests++) d.first_request = at;
      d.last_request = at;
      row.first = m.requested_ip.value_or(m.client_ip);
      break;
    case DhcpType::decline:
      if (!d.declines++) d.first_decline = at;
      d.declined = m.requested_ip.value_or(0);
      row.first = d.declined;
      break;
    case DhcpType::release:
      ++d.releases;
      break;
    case DhcpType::offer:
      if (!d.offers++) d.first_offer = at;
      row.first = m.your_ip;
      row.second = m.server_id.value_or(ip.source);
      break;
    case DhcpType::ack:
      if (!d.acks++) {
        d.first_ack = at;
        d.address = m.your_ip ? m.your_ip : m.client_ip;
        d.server = m.server_id.value_or(ip.source);
        d.router = m.router;
        d.dns_server = m.dns_server;
        d.lease_seconds = m.lease_seconds;
      }
      row.first = m.your_ip ? m.your_ip : m.client_ip;
      row.second = m.server_id.value_or(ip.source);
      break;
    case DhcpType::nak:
      if (!d.naks++) d.first_nak = at;
      d.last_nak = at;
      row.second = m.server_id.value_or(ip.source);
      break;
    case DhcpType::inform:
      break;
  }
  keep_exchange(std::move(row));
}

void Client::read_dns(const DnsMessage& m, std::span<const uint8_t> bytes, bool from_client) {
  NetworkFacts::Dns& d = network_facts.dns;
  SeenAt at;
  if (from_client && !m.response) {
    at = note_network_frame();
    if (!d.queries++) d.first_query = at;
    note_pending_query(d, m.id, at);
  } else if (!from_client && m.response) {
    at = note_network_frame();
    answer_pending_query(d, m.id);
    if (!d.answers++) d.first_answer = at;
    if (m.rcode != 0 && !d.errors++) {
      d.first_error = at;
      d.first_error_rcode = m.rcode;
    }
  } else {
    return;
  }
  if (d.queries + d.answers > dns_rows_kept || network_facts.exchanges.size() >= NetworkFacts::exchanges_kept) return;
  std::array<char, 96> name{};
  const size_t length = DnsMessage::question_name(bytes, name).value_or(0);
  keep_exchange({.kind = m.response ? NetworkExchange::Kind::dns_answer : NetworkExchange::Kind::dns_query,
                 .at = at,
                 .from_client = from_client,
                 .code = m.rcode,
                 .id = m.id,
                 .name = std::string(name.data(), length)});
}

void Client::read_ipv6(const Ipv6Packet& ip, bool from_client) {
  NetworkFacts::Ipv6& v6 = network_facts.ipv6;
  ++v6.packets;
  if (ip.next_header == ip_protocol_icmpv6) {
    const auto icmp = Icmpv6Message::decode(ip.payload);
    if (!icmp) return;
    if (!from_client && icmp->type == Icmpv6Message::router_advertisement) {
      const SeenAt at = note_network_frame();
      if (!v6.router_advertisement) v6.router_advertisement = at;
      keep_exchange({.kind = NetworkExchange::Kind::router_advertisement, .at = at});
    } else if (from_client && icmp->type == Icmpv6Message::neighbor_solicitation && ip.source.unspecified()) {
      const SeenAt at = note_network_frame();
      if (!v6.dad_probe) v6.dad_probe = at;
      dad_target_ = icmp->target;
      keep_exchange({.kind = NetworkExchange::Kind::dad_probe, .at = at, .from_client = true});
    } else if (!from_client && icmp->type == Icmpv6Message::neighbor_advertisement && dad_target_ &&
               icmp->target == dad_target_) {
      const SeenAt at = note_network_frame();
      if (!v6.dad_conflict) v6.dad_conflict = at;
      keep_exchange({.kind = NetworkExchange::Kind::neighbor_advertisement, .at = at});
    }
    return;
  }
  if (ip.next_header != ip_protocol_udp) return;
  const auto udp = UdpDatagram::decode(ip.payload);
  if (!udp || from_client || udp->source_port != dhcpv6_server_port || udp->destination_port != dhcpv6_client_port)
    return;
  const auto type = dhcpv6_message_type(udp->payload);
  if (!type) return;
  const SeenAt at = note_network_frame();
  if (*type == dhcpv6_reply && !v6.dhcpv6_reply) v6.dhcpv6_reply = at;
  keep_exchange({.kind = NetworkExchange::Kind::dhcpv6, .at = at, .code = *type});
}

std::optional<double> Client::join_start_before(double time) const {
  // The first frame of the last join attempt that began before `time`.
  std::optional<double> start;
  for (const JoinVerdict& attempt : verdict.attempts) {
    if (!attempt.first_frame) continue;
    const auto event = std::find_if(events.begin(), events.end(), [&](const Event& e) {
      return e.frame_num().number() == attempt.first_frame && e.epoch_seconds();
    });
    if (event == events.end()) continue;
    const double t = *event->epoch_seconds();
    if (t <= time) start = t;
  }
  return start;
}

void Client::decide_network_access(double capture_end) {
  const NetworkFacts& f = network_facts;
  // Time to network runs to the address (or, without DHCP, the first answer
  // that shows the network works).
  SeenAt reached = f.dhcp.first_ack;
  if (!reached) reached = f.ipv6.dhcpv6_reply ? f.ipv6.dhcpv6_reply : f.ipv6.router_advertisement;
  if (!reached) reached = f.dns.first_answer;
  AccessContext context;
  context.capture_end = capture_end;
  context.join_start = join_start_before(reached ? reached.time : capture_end);
  context.encrypted_unread = protected_tx || protected_rx;
  context.data_seen = stats_data_from_client + stats_data_to_client + stats_data_retrans_from_client +
                          stats_data_retrans_to_client >
                      0;
  network_access = tarnwick::decide_network_access(f, context);
}

}  // namespace tarnwick
