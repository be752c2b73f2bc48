// The network-access outcome of a client, decided from what its DHCP, ARP,
// DNS and IPv6 exchanges showed, and the texts the report gives it.
#include "records/network_access.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarnwick {

std::string_view access_outcome_name(AccessOutcome outcome) {
  switch (outcome) {
    case AccessOutcome::ip_acquired: return "ip_acquired";
    case AccessOutcome::dhcp_no_offer: return "dhcp_no_offer";
    case AccessOutcome::dhcp_no_ack: return "dhcp_no_ack";
    case AccessOutcome::dhcp_nak: return "dhcp_nak";
    case AccessOutcome::dhcp_declined: return "dhcp_declined";
    case AccessOutcome::duplicate_address: return "duplicate_address";
    case AccessOutcome::gateway_unreachable: return "gateway_unreachable";
    case AccessOutcome::dns_unanswered: return "dns_unanswered";
    case AccessOutcome::static_or_unknown: return "static_or_unknown";
    case AccessOutcome::not_visible: return "not_visible";
    case AccessOutcome::not_decidable: return "not_decidable";
    case AccessOutcome::no_traffic: return "no_traffic";
  }
  return "no_traffic";
}

bool access_failed(AccessOutcome outcome) {
  switch (outcome) {
    case AccessOutcome::dhcp_no_offer:
    case AccessOutcome::dhcp_no_ack:
    case AccessOutcome::dhcp_nak:
    case AccessOutcome::dhcp_declined:
    case AccessOutcome::duplicate_address:
    case AccessOutcome::gateway_unreachable:
    case AccessOutcome::dns_unanswered:
      return true;
    default:
      return false;
  }
}

std::string network_display_filter(int64_t first, int64_t last) {
  if (!first) return {};
  return fmt::format("frame.number >= {} && frame.number <= {} && (dhcp || arp || dns || icmpv6 || dhcpv6)", first,
                     last);
}

std::string NetworkAccess::display_filter() const { return network_display_filter(first_frame, last_frame); }

HeldLease NetworkFacts::lease() const {
  if (!dhcp.acks) return held;
  return {.address = dhcp.address, .server = dhcp.server, .router = dhcp.router, .acked = dhcp.first_ack};
}

std::string NetworkAccess::line() const { return fmt::format("{}: {}", access_outcome_name(outcome), cause); }

std::string NetworkExchange::text() const {
  const auto ip = [](Ipv4Address a) { return std::string(ipv4_text(a).view()); };
  switch (kind) {
    case Kind::dhcp: {
      std::string text = fmt::format("DHCP {} (xid 0x{:08x})", dhcp_type_name(static_cast<DhcpType>(code)), id);
      if (first) text += fmt::format(" {}", ip(first));
      if (second) text += fmt::format(" server {}", ip(second));
      return text;
    }
    case Kind::arp_probe: return fmt::format("ARP probe for {}", ip(second));
    case Kind::arp_announcement: return fmt::format("ARP announcement of {}", ip(first));
    case Kind::arp_request: return fmt::format("ARP who has {} tell {}", ip(second), ip(first));
    case Kind::arp_reply: return fmt::format("ARP {} is at the sender", ip(first));
    case Kind::dns_query: return fmt::format("DNS query {} (id 0x{:04x})", name, id);
    case Kind::dns_answer:
      return fmt::format("DNS answer {} {} (id 0x{:04x})", dns_rcode_name(code), name, id);
    case Kind::router_advertisement: return "ICMPv6 router advertisement";
    case Kind::dad_probe: return "ICMPv6 duplicate address detection";
    case Kind::neighbor_advertisement: return "ICMPv6 neighbor advertisement";
    case Kind::dhcpv6: return fmt::format("DHCPv6 message type {}", code);
  }
  return {};
}

namespace {

std::string ip_text(Ipv4Address a) { return std::string(ipv4_text(a).view()); }

double ms_between(const SeenAt& from, const SeenAt& to) { return (to.time - from.time) * 1000.0; }

std::string ms_text(double ms) { return fmt::format("{:.1f} ms", ms); }

// The earlier of two frames that may be absent.
SeenAt earliest(const SeenAt& a, const SeenAt& b) {
  if (!a) return b;
  if (!b) return a;
  return a.time <= b.time ? a : b;
}

// Queries still waiting for an answer when the capture ended, counted only
// when the capture went on long enough for a resolver to have retried.
struct Unanswered {
  int count = 0;
  SeenAt first;
};
Unanswered unanswered_queries(const NetworkFacts::Dns& dns, double capture_end) {
  Unanswered out;
  for (size_t i = 0; i < dns.pending_count; ++i) {
    const auto& p = dns.pending[i];
    if (capture_end - p.at.time < dns_retry_seconds) continue;
    ++out.count;
    if (!out.first || p.at.time < out.first.time) out.first = p.at;
  }
  return out;
}

// The gateway ARP request, when it is the router's (or no router is known).
bool gateway_asked(const NetworkFacts& f) {
  const auto router = f.router();
  return f.arp.gateway_request && (!router || *router == f.arp.gateway);
}

// The gateway has not answered the client's ARP. Without a router from DHCP
// the first address asked for is only taken for the gateway while nothing
// else on the network has answered the client.
bool gateway_unanswered(const NetworkFacts& f) {
  if (!gateway_asked(f) || f.arp.gateway_reply) return false;
  return f.router() || (!f.dns.answers && !f.arp.received_replies);
}

// ... and the capture went on long enough for the client to have asked again.
bool gateway_silent(const NetworkFacts& f, double capture_end) {
  return gateway_unanswered(f) && capture_end - f.arp.gateway_request.time >= arp_retry_seconds;
}

// "gateway answers ARP in 2.0 ms; DNS answered", what came after the address.
std::string after_address_text(const NetworkFacts& f) {
  std::string text;
  if (gateway_asked(f) && f.arp.gateway_reply)
    text += "; gateway answers ARP in " + ms_text(ms_between(f.arp.gateway_request, f.arp.gateway_reply));
  if (f.dns.answers) {
    text += "; DNS answered";
    if (f.dns.errors) text += fmt::format(" ({} with {})", f.dns.errors, dns_rcode_name(f.dns.first_error_rcode));
  }
  return text;
}

void set_evidence(NetworkAccess& out, const NetworkFacts& f) {
  out.first_frame = f.first.frame;
  out.last_frame = f.last.frame;
}

// Failures that come after an address, or without DHCP at all: a duplicate,
// a silent gateway, a silent resolver. Empty when none.
std::optional<std::pair<AccessOutcome, std::string>> reach_failure(const NetworkFacts& f, double capture_end) {
  if (f.arp.conflict)
    return std::pair{AccessOutcome::duplicate_address,
                     fmt::format("{} is also held by {} (ARP answer at frame {})", ip_text(f.arp.conflict_address),
                                 f.arp.conflict_mac.to_string(), f.arp.conflict.frame)};
  if (f.ipv6.dad_conflict)
    return std::pair{AccessOutcome::duplicate_address,
                     fmt::format("IPv6 duplicate address detection answered at frame {}", f.ipv6.dad_conflict.frame)};
  if (gateway_silent(f, capture_end))
    return std::pair{AccessOutcome::gateway_unreachable,
                     fmt::format("ARP for the gateway {} unanswered ({} requests from frame {})",
                                 ip_text(f.arp.gateway), f.arp.gateway_requests, f.arp.gateway_request.frame)};
  const Unanswered silent = unanswered_queries(f.dns, capture_end);
  if (f.dns.queries && !f.dns.answers && silent.count)
    return std::pair{AccessOutcome::dns_unanswered,
                     fmt::format("{} DNS queries unanswered (the first at frame {})", silent.count, silent.first.frame)};
  return std::nullopt;
}

// A question still open when the capture ends, too soon after it for its
// absence to tell: the gateway's ARP, or DNS that has not answered yet.
std::optional<std::string> reach_under_way(const NetworkFacts& f, double capture_end) {
  if (gateway_unanswered(f))
    return fmt::format("ARP for the gateway {} at frame {}; the capture ends {:.1f} s later, before a retry",
                       ip_text(f.arp.gateway), f.arp.gateway_request.frame,
                       capture_end - f.arp.gateway_request.time);
  if (f.dns.queries && !f.dns.answers && f.dns.pending_count) {
    const SeenAt& last = f.dns.pending[f.dns.pending_count - 1].at;
    return fmt::format("DNS query at frame {} unanswered; the capture ends {:.1f} s later, before a retry",
                       last.frame, capture_end - last.time);
  }
  return std::nullopt;
}

// Whatever came after an address: a failure, a question still open, or the
// network working. `got` says where the address came from.
NetworkAccess after_address(NetworkAccess out, const NetworkFacts& f, const AccessContext& c, const std::string& got) {
  if (auto failure = reach_failure(f, c.capture_end)) {
    out.outcome = failure->first;
    out.cause = got + "; " + failure->second;
  } else if (auto open = reach_under_way(f, c.capture_end)) {
    out.outcome = AccessOutcome::not_decidable;
    out.cause = got + "; " + *open;
  } else {
    out.outcome = AccessOutcome::ip_acquired;
    out.cause = got + after_address_text(f);
  }
  return out;
}

NetworkAccess without_ack(const NetworkFacts& f, const AccessContext& c) {
  NetworkAccess out;
  const auto& d = f.dhcp;
  if (d.naks) {
    out.outcome = AccessOutcome::dhcp_nak;
    out.cause = fmt::format("DHCP NAK at frame {} ({} NAKs, no ACK)", d.first_nak.frame, d.naks);
  } else if (d.declines || f.arp.conflict) {
    out.outcome = f.arp.conflict ? AccessOutcome::duplicate_address : AccessOutcome::dhcp_declined;
    out.cause = f.arp.conflict ? reach_failure(f, c.capture_end)->second
                               : fmt::format("the client declined {} (frame {})", ip_text(d.declined),
                                             d.first_decline.frame);
  } else if (!d.offers && d.discovers && c.group_unread && *c.group_unread >= d.first_discover.time) {
    // A server may answer to broadcast: its Offer would be among the group
    // frames no key opened.
    out.outcome = AccessOutcome::not_decidable;
    out.cause = fmt::format("{} Discovers, no Offer read; the BSS's group frames stayed encrypted", d.discovers);
  } else if (!d.offers && d.discovers) {
    const double span = c.capture_end - d.first_discover.time;
    if (span >= dhcp_retry_seconds) {
      out.outcome = AccessOutcome::dhcp_no_offer;
      out.cause = fmt::format("{} Discovers over {:.1f} s, no Offer", d.discovers,
                              d.last_discover.time - d.first_discover.time);
    } else {
      out.outcome = AccessOutcome::not_decidable;
      out.cause = fmt::format("Discover at frame {}; the capture ends {:.1f} s later, before a retry",
                              d.first_discover.frame, span);
    }
  } else {
    const SeenAt last = d.last_request ? d.last_request : d.first_offer;
    const bool reply_unread = c.group_unread && *c.group_unread >= last.time;
    if (c.capture_end - last.time >= dhcp_retry_seconds && reply_unread) {
      out.outcome = AccessOutcome::not_decidable;
      out.cause = fmt::format("{} Offers, {} Requests, no ACK read; the BSS's group frames stayed encrypted",
                              d.offers, d.requests);
    } else if (c.capture_end - last.time >= dhcp_retry_seconds) {
      out.outcome = AccessOutcome::dhcp_no_ack;
      out.cause = fmt::format("{} Offers, {} Requests, no ACK", d.offers, d.requests);
    } else {
      out.outcome = AccessOutcome::not_decidable;
      out.cause = fmt::format("DHCP under way at frame {} when the capture ends", last.frame);
    }
  }
  return out;
}

NetworkAccess with_ack(const NetworkFacts& f, const AccessContext& c) {
  NetworkAccess out;
  const auto& d = f.dhcp;
  out.address = d.address;
  out.server = d.server;
  out.router = d.router;
  // From the first Discover or Request of the exchange to its ACK.
  const SeenAt start = earliest(d.first_discover, d.first_request);
  if (start && start.time <= d.first_ack.time) out.dhcp_ms = ms_between(start, d.first_ack);
  if (c.join_start && *c.join_start <= d.first_ack.time)
    out.time_to_network_ms = (d.first_ack.time - *c.join_start) * 1000.0;
  if (d.declines && d.first_decline.time > d.first_ack.time) {
    out.outcome = f.arp.conflict ? AccessOutcome::duplicate_address : AccessOutcome::dhcp_declined;
    out.cause = f.arp.conflict ? reach_failure(f, c.capture_end)->second
                               : fmt::format("the client declined {} (frame {})", ip_text(d.declined),
                                             d.first_decline.frame);
    return out;
  }
  std::string got = fmt::format("{} from {}", ip_text(d.address), ip_text(d.server));
  if (reach_failure(f, c.capture_end)) return after_address(std::move(out), f, c, got);
  if (out.dhcp_ms) got += " in " + ms_text(*out.dhcp_ms);
  if (d.naks) got += fmt::format(" after {} NAK{}", d.naks, d.naks > 1 ? "s" : "");
  return after_address(std::move(out), f, c, got);
}

// No DHCP after this join: the client kept the address an earlier join's
// lease gave it.
NetworkAccess with_held_lease(const NetworkFacts& f, const AccessContext& c) {
  NetworkAccess out;
  out.address = f.held.address;
  out.server = f.held.server;
  out.router = f.held.router;
  if (f.dns.first_answer && c.join_start && *c.join_start <= f.dns.first_answer.time)
    out.time_to_network_ms = (f.dns.first_answer.time - *c.join_start) * 1000.0;
  return after_address(std::move(out), f, c,
                       fmt::format("{} from {}, kept from the lease at frame {}", ip_text(f.held.address),
                                   ip_text(f.held.server), f.held.acked.frame));
}

NetworkAccess without_dhcp(const NetworkFacts& f, const AccessContext& c) {
  if (f.held) return with_held_lease(f, c);
  NetworkAccess out;
  if (auto failure = reach_failure(f, c.capture_end)) {
    out.outcome = failure->first;
    out.cause = failure->second;
    return out;
  }
  // A router advertisement reaches every station of the BSS: it tells of
  // the client's access when the client speaks IPv6 itself.
  if (f.ipv6.dhcpv6_reply || (f.ipv6.router_advertisement && f.ipv6.sent)) {
    out.outcome = AccessOutcome::ip_acquired;
    out.cause = f.ipv6.dhcpv6_reply
                    ? fmt::format("IPv6: DHCPv6 reply at frame {}", f.ipv6.dhcpv6_reply.frame)
                    : fmt::format("IPv6: router advertisement at frame {}", f.ipv6.router_advertisement.frame);
    const SeenAt& got = f.ipv6.dhcpv6_reply ? f.ipv6.dhcpv6_reply : f.ipv6.router_advertisement;
    if (c.join_start && *c.join_start <= got.time) out.time_to_network_ms = (got.time - *c.join_start) * 1000.0;
    return out;
  }
  if (auto open = reach_under_way(f, c.capture_end)) {
    out.outcome = AccessOutcome::not_decidable;
    out.cause = *open;
    return out;
  }
  out.outcome = AccessOutcome::static_or_unknown;
  out.cause = "data flows but no DHCP was seen";
  if (f.ipv4_source) out.address = f.ipv4_source;
  out.cause += after_address_text(f);
  if (f.dns.first_answer && c.join_start && *c.join_start <= f.dns.first_answer.time)
    out.time_to_network_ms = (f.dns.first_answer.time - *c.join_start) * 1000.0;
  return out;
}

}  // namespace

NetworkAccess decide_network_access(const NetworkFacts& f, const AccessContext& c) {
  if (!f.any_seen()) {
    NetworkAccess out;
    if (c.encrypted_unread) {
      out.outcome = AccessOutcome::not_visible;
      out.cause = c.keys_given ? "the data is encrypted and no key given decrypts it"
                               : "the data is encrypted and no key was given; -k with the network's key would tell";
    } else if (c.data_seen) {
      out.outcome = AccessOutcome::static_or_unknown;
      out.cause = "data flows but no DHCP, ARP or DNS was seen";
    }
    return out;
  }
  const auto& d = f.dhcp;
  NetworkAccess out;
  if (d.acks)
    out = with_ack(f, c);
  else if (d.discovers || d.requests || d.offers || d.naks || d.declines)
    out = without_ack(f, c);
  else
    out = without_dhcp(f, c);
  set_evidence(out, f);
  return out;
}

}  // namespace tarnwick
