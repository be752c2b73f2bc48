// Client record: after the join. The DHCP, ARP, DNS and IPv6 messages of the
// client's unprotected (or decrypted) data frames become the facts of
// NetworkFacts; after the frame loop they become the client's network-access
// outcome.
//
// Nothing here allocates for a frame, except the first exchanges kept for the
// report's table (at most NetworkFacts::exchanges_kept per client).
#include <algorithm>
#include <array>
#include <cstdint>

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
  read_network_payload(NetworkPayload::of_llc(payload), from_client);
}

void Client::read_network_payload(const NetworkPayload& network, bool from_client) {
  const FrameContext& frame = parent->frame;
  // Only a whole, first transmission: a retry repeats the frame before it,
  // a later fragment starts in the middle of a packet.
  if (frame.fragment != 0) return;
  int& last_seq = last_network_seq_[from_client ? 1 : 0];
  if (frame.retry && last_seq == frame.seq) return;
  last_seq = frame.seq;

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

void Client::read_group_payload(std::span<const uint8_t> payload) {
  // The facts the frame would join: a new join's start with the lease it holds.
  const NetworkFacts* facts = network_joins.empty() ? nullptr : &network_joins.back().facts;
  const bool new_join = !facts || network_join_pending_;
  const NetworkPayload network = NetworkPayload::of_llc(payload);
  if (network.kind == NetworkPayload::Kind::arp) {
    const auto arp = ArpPacket::decode(network.bytes);
    if (!arp || !facts || arp->sender_ip == 0 || arp->sender_mac == address) return;
    const NetworkFacts::Arp& a = facts->arp;
    if (arp->sender_ip == a.probed || arp->sender_ip == a.own || arp->sender_ip == facts->address())
      read_arp(*arp, false);
    return;
  }
  if (network.kind != NetworkPayload::Kind::ipv6) return;
  const auto ip = Ipv6Packet::decode(network.bytes);
  const auto icmp = ip && ip->next_header == ip_protocol_icmpv6 ? Icmpv6Message::decode(ip->payload) : std::nullopt;
  if (!icmp) return;
  // Routers advertise every few minutes: the first advertisement of a join tells.
  const bool first_advertisement = icmp->type == Icmpv6Message::router_advertisement &&
                                   (new_join || !facts->ipv6.router_advertisement);
  // The answer to duplicate address detection goes to all nodes.
  const bool dad_answer =
      icmp->type == Icmpv6Message::neighbor_advertisement && dad_target_ && icmp->target == dad_target_;
  if (first_advertisement || dad_answer) read_ipv6(*ip, false);
}

NetworkFacts& Client::network_facts() {
  const SeenAt pending = network_join_pending_;
  network_join_pending_ = {};
  if (!network_joins.empty() && !(pending && network_joins.back().facts.any_seen())) {
    // Nothing was read since the last join began: the facts start at this one.
    if (pending) network_joins.back().facts.opened = pending;
    return network_joins.back().facts;
  }
  const HeldLease held = network_joins.empty() ? HeldLease{} : network_joins.back().facts.lease();
  NetworkFacts& facts = network_joins.emplace_back().facts;
  facts.opened = pending;
  facts.held = held;
  return facts;
}

void Client::note_network_join(int state) {
  // A handshake after a teardown, or the first one the capture shows, begins
  // a join whose association was not captured; any other is a rekey.
  const bool handshake_anew =
      state == client_state_eapol_m1 &&
      (last_state == client_state_none || last_state == client_state_probing ||
       last_state == client_state_deauthenticated || last_state == client_state_dissasociated);
  if (state != client_state_associated && !handshake_anew) return;
  network_join_pending_ = {static_cast<int64_t>(parent->frame.number), parent->frame.time};
}

SeenAt Client::note_network_frame() {
  const SeenAt at{static_cast<int64_t>(parent->frame.number), parent->frame.time};
  NetworkFacts& f = network_facts();
  if (!f.first) f.first = at;
  f.last = at;
  return at;
}

void Client::keep_exchange(NetworkExchange exchange) {
  auto& rows = network_facts().exchanges;
  if (rows.size() < NetworkFacts::exchanges_kept) rows.push_back(std::move(exchange));
}

void Client::read_arp(const ArpPacket& arp, bool from_client) {
  const SeenAt at = note_network_frame();
  NetworkFacts::Arp& a = network_facts().arp;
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
    check_address_claim(arp, at);
  } else {
    row.kind = NetworkExchange::Kind::arp_request;
    check_address_claim(arp, at);
  }
  keep_exchange(std::move(row));
}

// Another station claiming, in any ARP packet, an address this client probed
// or holds (RFC 5227, 2.1.1 and 2.4).
void Client::check_address_claim(const ArpPacket& arp, SeenAt at) {
  NetworkFacts& f = network_facts();
  NetworkFacts::Arp& a = f.arp;
  const bool ours =
      arp.sender_ip != 0 && (arp.sender_ip == a.probed || arp.sender_ip == a.own || arp.sender_ip == f.address());
  if (!ours || arp.sender_mac == address || a.conflict) return;
  a.conflict = at;
  a.conflict_address = arp.sender_ip;
  a.conflict_mac = arp.sender_mac;
}

void Client::note_gateway_request(Ipv4Address target, SeenAt at) {
  NetworkFacts& f = network_facts();
  NetworkFacts::Arp& a = f.arp;
  const auto router = f.router();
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
    NetworkFacts& f = network_facts();
    if (!f.ipv4_from_client++) f.first_ipv4_from_client = {static_cast<int64_t>(parent->frame.number), parent->frame.time};
    f.ipv4_source = ip.source;
  }
}

void Client::read_dhcp(const DhcpMessage& m, const Ipv4Packet& ip, bool from_client) {
  if (!m.type) return;
  const SeenAt at = note_network_frame();
  NetworkFacts::Dhcp& d = network_facts().dhcp;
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
  NetworkFacts::Dns& d = network_facts().dns;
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
  if (d.queries + d.answers > dns_rows_kept || network_facts().exchanges.size() >= NetworkFacts::exchanges_kept)
    return;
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
  NetworkFacts::Ipv6& v6 = network_facts().ipv6;
  ++v6.packets;
  if (from_client) ++v6.sent;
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

std::optional<double> Client::attempt_start(size_t attempt) const {
  const int64_t first = verdict.attempts[attempt].first_frame;
  if (!first) return std::nullopt;
  const auto event = std::find_if(events.begin(), events.end(), [&](const Event& e) {
    return e.frame_num().number() == first && e.epoch_seconds();
  });
  return event == events.end() ? std::nullopt : event->epoch_seconds();
}

void Client::decide_join_network(JoinNetwork& join, double capture_end) const {
  AccessContext context;
  context.capture_end = capture_end;
  if (join.attempt) context.join_start = attempt_start(*join.attempt);
  // Decrypted frames were read like open ones: only data that stayed
  // encrypted leaves the client's access unseen.
  context.encrypted_unread = (protected_tx || protected_rx) && keys.counts.decrypted == 0;
  context.keys_given = !parent->keyring.empty();
  if (context.keys_given && bssid_current)
    if (const GroupKeys* group = parent->keyring.find_group_keys(*bssid_current))
      context.group_unread = group->last_unread;
  const uint64_t data =
      stats_data_from_client + stats_data_to_client + stats_data_retrans_from_client + stats_data_retrans_to_client;
  // A join with no facts of its own saw data only if data flowed both ways in it.
  context.data_seen = data > 0 && (join.facts.any_seen() || !join.attempt || verdict.attempts[*join.attempt].join_ms);
  join.access = tarnwick::decide_network_access(join.facts, context);
}

namespace {

// The attempt a join's facts follow: the last one begun by the frame that
// opened them (or, for a client on before the capture, their first frame).
std::optional<size_t> attempt_of(const NetworkFacts& facts, const std::vector<JoinVerdict>& attempts) {
  const int64_t anchor = facts.opened ? facts.opened.frame : facts.first.frame;
  std::optional<size_t> found;
  for (size_t i = 0; i < attempts.size(); ++i)
    if (attempts[i].first_frame && attempts[i].first_frame <= anchor) found = i;
  return found;
}

}  // namespace

const NetworkAccess* Client::network_access_of_attempt(size_t attempt) const {
  const NetworkAccess* found = nullptr;
  for (const JoinNetwork& join : network_joins)
    if (join.attempt == attempt) found = &join.access;
  return found;
}

void Client::decide_network_access(double capture_end) {
  network_join_pending_ = {};
  for (JoinNetwork& join : network_joins) join.attempt = attempt_of(join.facts, verdict.attempts);
  // A join that got on with nothing read after it still has its outcome
  // (no traffic, or not visible), in the order of the attempts.
  for (size_t i = 0; i < verdict.attempts.size(); ++i) {
    if (verdict.attempts[i].outcome() != VerdictOutcome::joined) continue;
    const auto later = std::find_if(network_joins.begin(), network_joins.end(),
                                    [i](const JoinNetwork& j) { return j.attempt && *j.attempt >= i; });
    if (later != network_joins.end() && later->attempt == i) continue;
    JoinNetwork empty;
    empty.attempt = i;
    network_joins.insert(later, std::move(empty));
  }
  for (JoinNetwork& join : network_joins) decide_join_network(join, capture_end);
  if (network_joins.empty()) {
    JoinNetwork none;
    decide_join_network(none, capture_end);
    network_access = none.access;
  } else {
    network_access = network_joins.back().access;
  }
  measure_roams_to_network();
}

// A roam's time to network runs from its start to the first ACK of the join
// that follows it, when the client asked for its address again.
void Client::measure_roams_to_network() {
  for (size_t r = 0; r < roams.size(); ++r) {
    Roam& roam = roams[r];
    const int64_t until = r + 1 < roams.size() ? roams[r + 1].start_frame : INT64_MAX;
    const auto join = std::find_if(network_joins.begin(), network_joins.end(), [&](const JoinNetwork& j) {
      const int64_t anchor = j.facts.opened ? j.facts.opened.frame : j.facts.first.frame;
      return anchor > roam.start_frame && anchor < until;
    });
    if (join == network_joins.end()) continue;
    const SeenAt& ack = join->facts.dhcp.first_ack;
    if (ack && ack.time >= roam.start_time) roam.time_to_network = ack.time - roam.start_time;
  }
}

}  // namespace tarnwick
