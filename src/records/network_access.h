#pragma once
// After the join: whether a client got on the network. What its DHCP, ARP,
// DNS and IPv6 exchanges showed is kept as a few counters and the first and
// last frames of each kind (fixed size, nothing per frame), plus the first
// exchanges for the report's table; after the frame loop it becomes one
// outcome with its cause.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mac_address.h"
#include "dissector/network_layers.h"

namespace tarnwick {

// A frame that showed something: its number and capture time.
struct SeenAt {
  int64_t frame = 0;  // 0: not seen
  double time = 0;
  explicit operator bool() const { return frame != 0; }
};

// One exchange for the client sheet's table, kept as numbers; the text is
// made when the report asks.
struct NetworkExchange {
  enum class Kind : uint8_t {
    dhcp,
    arp_probe,
    arp_announcement,
    arp_request,
    arp_reply,
    dns_query,
    dns_answer,
    router_advertisement,
    dad_probe,
    neighbor_advertisement,
    dhcpv6,
  };
  Kind kind = Kind::dhcp;
  SeenAt at;
  bool from_client = false;
  uint8_t code = 0;          // DHCP type, DNS rcode, DHCPv6 type
  uint32_t id = 0;           // DHCP xid, DNS id
  Ipv4Address first = 0;     // DHCP your/requested address, ARP sender
  Ipv4Address second = 0;    // DHCP server, ARP target
  std::string name{};        // DNS question name, the first ones only

  std::string text() const;  // "DHCP Discover (xid 0x3903f326)", "ARP who has 10.0.0.1 tell 10.0.0.2", ...
};

// The lease a client held when a join began, from the joins before it: a
// client that reassociates or roams keeps its address and need not ask again.
struct HeldLease {
  Ipv4Address address = 0;
  Ipv4Address server = 0;
  std::optional<Ipv4Address> router;
  SeenAt acked;  // the ACK that gave it
  explicit operator bool() const { return address != 0; }
};

// The facts of one join: from the association that began it (or from the
// capture's first frame, for a client already on) to the next join.
struct NetworkFacts {
  // The association (or handshake) the facts follow; not seen for a client
  // that joined before the capture began.
  SeenAt opened;
  HeldLease held;
  struct Dhcp {
    int discovers = 0, offers = 0, requests = 0, acks = 0, naks = 0, declines = 0, releases = 0;
    SeenAt first_discover, last_discover, first_request, first_offer, first_ack, first_nak, last_nak, first_decline;
    SeenAt last_request;
    // The first ACK's lease: address, server, options.
    Ipv4Address address = 0;
    Ipv4Address server = 0;
    std::optional<Ipv4Address> router, dns_server;
    std::optional<uint32_t> lease_seconds;
    Ipv4Address declined = 0;
  } dhcp;
  struct Arp {
    // Requests the client sent (probes and announcements among them, the
    // rest in `requests`), replies it received.
    int sent = 0, received_replies = 0;
    int probes = 0, announcements = 0, requests = 0;
    SeenAt first_probe, first_announcement;
    // An answer from another station claiming an address the client probed
    // or holds.
    SeenAt conflict;
    Ipv4Address conflict_address = 0;
    MacAddress conflict_mac;
    Ipv4Address probed = 0;      // the last address the client probed for
    Ipv4Address own = 0;         // the client's address as its ARP says
    // The client's first request for its router (or, before a router is
    // known, for any address) and the answer to it.
    Ipv4Address gateway = 0;
    SeenAt gateway_request, gateway_reply;
    int gateway_requests = 0;
  } arp;
  struct Dns {
    int queries = 0, answers = 0, errors = 0;
    SeenAt first_query, first_answer, first_error;
    uint8_t first_error_rcode = 0;
    // Queries waiting for their answer, by id (a ring: the oldest is
    // forgotten when it is full).
    struct Pending {
      uint16_t id = 0;
      SeenAt at;
    };
    static constexpr size_t pending_size = 16;
    std::array<Pending, pending_size> pending{};
    uint8_t pending_count = 0;
    uint8_t pending_next = 0;
  } dns;
  struct Ipv6 {
    int packets = 0;
    int sent = 0;  // by the client: it speaks IPv6
    SeenAt router_advertisement, dad_probe, dad_conflict, dhcpv6_reply;
  } ipv6;
  // IPv4 packets from the client with an address of its own that were no
  // DHCP, ARP or DNS: traffic that flows whatever the address came from.
  int ipv4_from_client = 0;
  SeenAt first_ipv4_from_client;
  Ipv4Address ipv4_source = 0;
  // Frames read, first and last (the evidence's frame range).
  SeenAt first, last;
  // The table's rows, the first ones only.
  static constexpr size_t exchanges_kept = 16;
  std::vector<NetworkExchange> exchanges;

  bool any_seen() const { return bool(first); }
  // The client's address and router: this join's lease, else the one it held.
  Ipv4Address address() const { return dhcp.acks ? dhcp.address : held.address; }
  std::optional<Ipv4Address> router() const { return dhcp.router ? dhcp.router : held.router; }
  // The lease a later join starts with.
  HeldLease lease() const;
};

// Fixed list; the names are stable (JSON, README).
enum class AccessOutcome : uint8_t {
  ip_acquired,
  dhcp_no_offer,
  dhcp_no_ack,
  dhcp_nak,
  dhcp_declined,
  duplicate_address,
  gateway_unreachable,
  dns_unanswered,
  static_or_unknown,
  not_visible,
  not_decidable,
  no_traffic,
};
std::string_view access_outcome_name(AccessOutcome outcome);
// The outcomes that say the client did not get on the network.
bool access_failed(AccessOutcome outcome);

// Waits after which an absence counts: a DHCP client retransmits after about
// 4 s (RFC 2131, 4.1), ARP and DNS resolvers after one to a few seconds.
inline constexpr double dhcp_retry_seconds = 4.0;
inline constexpr double arp_retry_seconds = 1.0;
inline constexpr double dns_retry_seconds = 2.0;

// The outcome, beside the join verdict.
struct NetworkAccess {
  AccessOutcome outcome = AccessOutcome::no_traffic;
  std::string cause = "No data exchanged after the join";
  std::optional<Ipv4Address> address, server, router;
  std::optional<double> dhcp_ms;
  std::optional<double> time_to_network_ms;
  int64_t first_frame = 0;
  int64_t last_frame = 0;
  // The evidence: "frame.number >= A && frame.number <= B && (dhcp || arp ||
  // dns || icmpv6 || dhcpv6)"; empty without frames.
  std::string display_filter() const;
  // "ip_acquired: 10.20.0.23 from 10.20.0.1 in 3.0 ms; ...".
  std::string line() const;
};

// What the decision needs besides the facts.
struct AccessContext {
  double capture_end = 0;               // time of the capture's last frame
  std::optional<double> join_start;     // first authentication of the join before the address came
  bool encrypted_unread = false;        // protected data and none of it read
  bool keys_given = false;              // the engineer gave keys (-k, --keys)
  std::optional<double> group_unread;   // the BSS's last group-addressed frame left encrypted (keys given)
  bool data_seen = false;               // any data frame to or from the client
};

NetworkAccess decide_network_access(const NetworkFacts& facts, const AccessContext& context);

// The evidence filter of frames `first` to `last`; empty when `first` is 0.
std::string network_display_filter(int64_t first, int64_t last);

// One join's facts and outcome, and the join attempt it follows (an index in
// the client's verdict attempts; none for a client on before the capture).
struct JoinNetwork {
  NetworkFacts facts;
  NetworkAccess access;
  std::optional<size_t> attempt;
};

}  // namespace tarnwick
