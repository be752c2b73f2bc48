#pragma once
// Multi-link devices (Wi-Fi 7): an AP MLD and its affiliated BSSIDs, a
// client MLD and the links it set up. Over the air each link has its own
// addresses; these records tie them to the one device.
//
//  - A BSSID learns its AP MLD (MLD address, its own link ID) from the Basic
//    Multi-Link element of its beacons and probe responses, and the other
//    links of the same AP MLD from its Reduced Neighbor Report (entries with
//    AP MLD ID 0).
//  - A client's (re)association request with a Basic Multi-Link element
//    names its MLD address and the links it asks for; the response gives each
//    link's status. From then on the context finds the client's one record
//    under every link address (RecordContext::alias_client).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/mac_address.h"

namespace tarnwick {

class BSSID;
class Client;
class Dot11Frame;
class RecordContext;

struct ApMldLink {
  uint8_t link_id = 0;
  MacAddress bssid;
  std::string band;  // "2.4GHz", "5GHz", "6GHz", "Unknown"
  int channel = 0;
};

struct ApMld {
  MacAddress address;
  std::optional<uint8_t> link_id;      // of this BSSID
  std::vector<ApMldLink> other_links;  // the same AP MLD's other BSSIDs, by link ID
  std::optional<int> max_simultaneous_links;

  const ApMldLink* other_link(uint8_t id) const {
    for (const ApMldLink& link : other_links)
      if (link.link_id == id) return &link;
    return nullptr;
  }
};

struct ClientMldLink {
  std::optional<uint8_t> link_id;
  std::optional<MacAddress> address;  // the client's address on the link
  std::optional<MacAddress> bssid;    // the AP's
  std::string band = "Unknown";
  int channel = 0;
  bool association_link = false;      // the link the request was sent on
  std::optional<uint16_t> status;     // from the response; absent when it did not say
  // Frames on the link: from the client, to it; of those, data frames.
  uint64_t frames_from = 0, frames_to = 0, data_from = 0, data_to = 0;
  uint64_t frames_after_setup = 0;    // since the response that set it up
  std::optional<double> last_frame_time;
  bool removed = false;               // by a reconfiguration

  bool accepted() const { return status == 0; }
};

struct ClientMld {
  MacAddress address;
  std::optional<MacAddress> ap_mld;  // the AP MLD's address, when known
  bool emlsr = false;
  bool emlmr = false;
  std::optional<int> max_simultaneous_links;
  std::vector<ClientMldLink> links;  // the association link first
  // Links of the client's earlier multi-link associations, newest last.
  std::vector<ClientMldLink> earlier_links;
  bool response_seen = false;

  // The link (current or earlier) whose BSSID this is; null when none.
  const ClientMldLink* link_of_bssid(const MacAddress& bssid) const {
    for (const ClientMldLink& link : links)
      if (link.bssid == bssid) return &link;
    for (auto it = earlier_links.rbegin(); it != earlier_links.rend(); ++it)
      if (it->bssid == bssid) return &*it;
    return nullptr;
  }

  ClientMldLink* link_with_address(const MacAddress& mac) {
    for (ClientMldLink& link : links)
      if (link.address == mac) return &link;
    return nullptr;
  }
  ClientMldLink* link_with_id(uint8_t id) {
    for (ClientMldLink& link : links)
      if (link.link_id == id) return &link;
    return nullptr;
  }
};

// "Link 1 (6GHz, channel 37)": how events and sheets name a link.
std::string mld_link_name(const ClientMldLink& link);
// "accepted", or "refused: Status 17: <text>", or "no answer".
std::string mld_link_status_text(const ClientMldLink& link);

// The AP MLD of a beacon or probe response's elements, read into the BSSID
// record (first sight, or a probe response naming more links).
void learn_ap_mld(BSSID& bssid, std::span<const uint8_t> elements);
// A later beacon of an AP MLD: a Reconfiguration Multi-Link element that
// removes one of its links raises an event on the clients using it.
void check_ap_mld_reconfiguration(BSSID& bssid, std::span<const uint8_t> elements);

// A (re)association request's Basic Multi-Link element: the client becomes a
// client MLD and its record takes every link address.
void mlo_assoc_request(Client& client, const Dot11Frame& frame, std::span<const uint8_t> elements);
// The response to the client: each link's status, events for the refused ones.
void mlo_assoc_response(Client& client, const Dot11Frame& frame);
// Counts the current frame on the link of a client MLD it ran on.
void count_mld_frame(RecordContext& context, const Dot11Frame& frame);
// After the frame loop: links that carried no frame after their setup.
void finish_mld_links(Client& client);

// Whether two BSSIDs are links of one AP MLD.
bool same_ap_mld(const RecordContext& context, const MacAddress& a, const MacAddress& b);
// The AP MLD address of a BSSID, when it is a link of one.
std::optional<MacAddress> ap_mld_of(const RecordContext& context, const MacAddress& bssid);

}  // namespace tarnwick
