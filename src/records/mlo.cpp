// Multi-link devices: AP MLDs learnt from beacons and probe responses, client
// MLDs from their (re)association exchange, the frames of each link, and the
// events of links refused, unused or removed.
#include "records/mlo.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "dissector/dot11.h"
#include "dissector/elements.h"
#include "dissector/mlo_elements.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"
#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

// (Re)association response body: Capability Information, Status Code, AID, elements.
constexpr size_t response_status_offset = 2;
constexpr size_t response_elements_offset = 6;

void count_damage(RecordContext& context, std::string_view damage) {
  if (!damage.empty()) context.stats_invalid_frame_inc(damage);
}

// Band and channel of the current frame's link, from the radio metadata or
// else the BSSID's beacons.
void place_on_current_channel(const RecordContext& context, const BSSID* ap, ClientMldLink& link) {
  const std::optional<int>& frequency = context.frame.frequency;
  if (frequency && *frequency >= 2400) {
    link.band = channel_band(*frequency);
    link.channel = get_channel_from_frequency(*frequency);
  }
  if (link.channel == 0 && ap && ap->channel) link.channel = *ap->channel;
}

// Band and channel of a link whose BSSID is known: its AP MLD's neighbour
// report, or the BSSID's own beacons.
void place_by_bssid(const RecordContext& context, const BSSID* reporting_ap, ClientMldLink& link) {
  if (reporting_ap && reporting_ap->mld && link.link_id) {
    if (const ApMldLink* other = reporting_ap->mld->other_link(*link.link_id)) {
      if (!link.bssid) link.bssid = other->bssid;
      link.band = other->band;
      link.channel = other->channel;
      return;
    }
  }
  if (!link.bssid) return;
  if (const BSSID* ap = context.find_bssid(*link.bssid); ap && ap->channel && *ap->channel != 0) {
    link.channel = *ap->channel;
    if (link.band == "Unknown") link.band = link.channel <= 14 ? "2.4GHz" : "Unknown";
  }
}

std::string links_text(const ClientMld& mld, bool accepted_only) {
  std::string text;
  for (const ClientMldLink& link : mld.links) {
    if (accepted_only && !link.accepted()) continue;
    if (!text.empty()) text += ", ";
    text += mld_link_name(link);
  }
  return text;
}

std::string modes_text(const ClientMld& mld) {
  std::string text;
  if (mld.emlsr) text += "; EMLSR";
  if (mld.emlmr) text += "; EMLMR";
  if (mld.max_simultaneous_links) text += fmt::format("; up to {} simultaneous links", *mld.max_simultaneous_links);
  return text;
}

// The accepted links of the client's MLD that carried no frame since their setup.
template <class Visit>
void for_each_unused_link(const Client& client, Visit visit) {
  if (!client.mld || !client.mld->response_seen) return;
  for (const ClientMldLink& link : client.mld->links)
    if (link.accepted() && !link.removed && link.frames_after_setup == 0) visit(link);
}

std::string unused_text(const ClientMldLink& link) {
  return fmt::format("{} carried no frame after its setup", mld_link_name(link));
}

// The index just after the last event of this kind, or the end.
size_t after_last(const std::vector<Event>& events, Client_Events_ID id) {
  for (size_t i = events.size(); i-- > 0;)
    if (events[i].event_id() == static_cast<int>(id)) return i + 1;
  return events.size();
}

}  // namespace

std::string mld_link_name(const ClientMldLink& link) {
  std::string text = link.link_id ? fmt::format("Link {}", *link.link_id) : std::string("Link ?");
  if (link.channel != 0)
    fmt::format_to(std::back_inserter(text), " ({}, channel {})", link.band, link.channel);
  else
    fmt::format_to(std::back_inserter(text), " ({})", link.band);
  return text;
}

std::string mld_link_status_text(const ClientMldLink& link) {
  if (link.removed) return "removed";
  if (!link.status) return "no answer";
  if (link.accepted()) return "accepted";
  return fmt::format("refused: Status {}: {}", *link.status, get_status_code(*link.status));
}

// ---- AP MLDs --------------------------------------------------------------------------------------

void learn_ap_mld(BSSID& bssid, std::span<const uint8_t> elements) {
  RecordContext& context = *bssid.parent;
  const auto ml = find_multi_link(elements, MultiLinkType::basic, MultiLinkFrame::beacon_or_probe);
  if (!ml) return;
  count_damage(context, ml->damage);
  if (!ml->mld_address) return;
  ApMld& mld = bssid.mld ? *bssid.mld : bssid.mld.emplace();
  mld.address = *ml->mld_address;
  if (ml->link_id) mld.link_id = ml->link_id;
  if (const auto links = ml->max_simultaneous_links()) mld.max_simultaneous_links = links;

  for (const Element& e : Elements(elements)) {
    if (e.id != element_id_reduced_neighbor_report) continue;
    const ReducedNeighborReport rnr = ReducedNeighborReport::parse(e.body);
    count_damage(context, rnr.damage);
    for (const NeighborAp& ap : rnr.aps()) {
      // AP MLD ID 0: the reporting AP's own AP MLD.
      if (ap.mld_id != 0 || !ap.link_id || !ap.bssid || *ap.bssid == bssid.bssid) continue;
      if (*ap.link_id > mlo_max_link_id || ap.link_id == mld.link_id) continue;
      ApMldLink link{*ap.link_id, *ap.bssid, std::string(operating_class_band(ap.operating_class)), ap.channel};
      auto known = std::find_if(mld.other_links.begin(), mld.other_links.end(),
                                [&](const ApMldLink& l) { return l.link_id == link.link_id; });
      if (known == mld.other_links.end())
        mld.other_links.push_back(std::move(link));
      else
        *known = std::move(link);
    }
  }
  std::sort(mld.other_links.begin(), mld.other_links.end(),
            [](const ApMldLink& a, const ApMldLink& b) { return a.link_id < b.link_id; });
}

void check_ap_mld_reconfiguration(BSSID& bssid, std::span<const uint8_t> elements) {
  if (!bssid.mld) return;
  const auto ml = find_multi_link(elements, MultiLinkType::reconfiguration, MultiLinkFrame::beacon_or_probe);
  if (!ml) return;
  RecordContext& context = *bssid.parent;
  count_damage(context, ml->damage);
  const MacAddress ap_mld = bssid.mld->address;
  for (const PerStaProfile& profile : ml->per_sta()) {
    const auto operation = static_cast<ReconfigurationOperation>(profile.reconfiguration.value_or(0xff));
    if (operation != ReconfigurationOperation::ap_removal && operation != ReconfigurationOperation::delete_link)
      continue;
    for (auto& [mac, client] : context.clients) {
      if (!client->mld || client->mld->ap_mld != ap_mld) continue;
      ClientMldLink* link = client->mld->link_with_id(profile.link_id);
      if (!link || link->removed || !link->accepted()) continue;
      link->removed = true;
      client->add_event(Client_Events_ID::mlo_link_removed,
                        fmt::format("{} removed by the AP MLD {} (multi-link reconfiguration)", mld_link_name(*link),
                                    ap_mld.to_string()));
    }
  }
}

std::optional<MacAddress> ap_mld_of(const RecordContext& context, const MacAddress& bssid) {
  if (const BSSID* record = context.find_bssid(bssid)) {
    if (record->mld) return record->mld->address;
    if (record->valid) return std::nullopt;  // its own beacons said it is no link of an AP MLD
  }
  for (const auto& [mac, record] : context.bssids)
    if (record->mld)
      for (const ApMldLink& link : record->mld->other_links)
        if (link.bssid == bssid) return record->mld->address;
  return std::nullopt;
}

bool same_ap_mld(const RecordContext& context, const MacAddress& a, const MacAddress& b) {
  if (a == b) return true;
  const auto mld_a = ap_mld_of(context, a);
  return mld_a && mld_a == ap_mld_of(context, b);
}

// ---- Client MLDs ---------------------------------------------------------------------------------

void mlo_assoc_request(Client& client, const Dot11Frame& frame, std::span<const uint8_t> elements) {
  RecordContext& context = *client.parent;
  const auto ml = find_multi_link(elements, MultiLinkType::basic, MultiLinkFrame::request);
  if (!ml) return;
  count_damage(context, ml->damage);
  const std::optional<MacAddress> transmitter = frame.addr2();
  if (!ml->mld_address || !transmitter) return;

  ClientMld mld;
  mld.address = *ml->mld_address;
  mld.emlsr = ml->emlsr();
  mld.emlmr = ml->emlmr();
  mld.max_simultaneous_links = ml->max_simultaneous_links();
  const BSSID* ap = context.current_bssid();
  if (ap && ap->mld) mld.ap_mld = ap->mld->address;

  ClientMldLink& own = mld.links.emplace_back();
  own.association_link = true;
  own.address = transmitter;
  own.bssid = context.frame.bssid;
  if (ap && ap->mld) own.link_id = ap->mld->link_id;
  place_on_current_channel(context, ap, own);
  for (const PerStaProfile& profile : ml->per_sta()) {
    if (mld.link_with_id(profile.link_id)) continue;  // named twice, or the association link
    ClientMldLink& link = mld.links.emplace_back();
    link.link_id = profile.link_id;
    link.address = profile.sta_address;
    place_by_bssid(context, ap, link);
  }

  // The links of the association this request ends.
  for_each_unused_link(client, [&](const ClientMldLink& link) {
    client.add_event(Client_Events_ID::mlo_link_unused, unused_text(link));
  });
  client.add_event(Client_Events_ID::mlo_request,
                   fmt::format("MLD {}: {}{}", mld.address.to_string(), links_text(mld, false), modes_text(mld)));
  if (client.mld) {
    mld.earlier_links = std::move(client.mld->earlier_links);
    for (ClientMldLink& link : client.mld->links) mld.earlier_links.push_back(std::move(link));
  }
  client.mld = std::move(mld);
  for (const ClientMldLink& link : client.mld->links)
    if (link.address) context.alias_client(*link.address, client);
  context.alias_client(client.mld->address, client);
}

void mlo_assoc_response(Client& client, const Dot11Frame& frame) {
  if (!client.mld) return;
  RecordContext& context = *client.parent;
  ClientMld& mld = *client.mld;
  ClientMldLink& own = mld.links.front();
  if (own.bssid != context.frame.bssid) return;  // a response to another request
  const ByteReader body(frame.body());
  const std::optional<uint16_t> status = body.opt_le16(response_status_offset);
  if (!status) return;

  const auto ml = find_multi_link(body.from(response_elements_offset), MultiLinkType::basic,
                                  MultiLinkFrame::response);
  if (ml) count_damage(context, ml->damage);
  mld.response_seen = true;
  own.status = status;
  if (ml && ml->mld_address) mld.ap_mld = ml->mld_address;
  if (ml && ml->link_id) own.link_id = ml->link_id;
  const BSSID* ap = context.current_bssid();
  for (ClientMldLink& link : mld.links) {
    link.frames_after_setup = 0;
    if (&link == &own) continue;
    link.status.reset();
    if (*status != status_success) continue;  // nothing set up at all
    const PerStaProfile* profile = nullptr;
    if (ml)
      for (const PerStaProfile& p : ml->per_sta())
        if (p.link_id == link.link_id) profile = &p;
    if (profile) {
      link.status = profile->status;
      if (profile->sta_address) link.bssid = profile->sta_address;
      if (link.channel == 0) place_by_bssid(context, ap, link);
    }
    if (!link.accepted())
      client.add_event(Client_Events_ID::mlo_link_refused,
                       profile && profile->status
                           ? fmt::format("{} refused: Status {}: {}", mld_link_name(link), *profile->status,
                                         get_status_code(*profile->status))
                           : fmt::format("{} not in the response: not set up", mld_link_name(link)));
  }
  if (*status == status_success)
    client.add_event(Client_Events_ID::mlo_setup, fmt::format("MLD {} with AP MLD {}: {}", mld.address.to_string(),
                                                              mld.ap_mld ? mld.ap_mld->to_string() : "unknown",
                                                              links_text(mld, true)));
}

void count_mld_frame(RecordContext& context, const Dot11Frame& frame) {
  const bool data = frame.type() == type_data;
  auto count = [&](const std::optional<MacAddress>& mac, bool from) {
    if (!mac || mac->is_multicast()) return;
    Client* client = context.find_client(*mac);
    if (!client || !client->mld) return;
    ClientMldLink* link = client->mld->link_with_address(*mac);
    if (!link) return;
    ++(from ? link->frames_from : link->frames_to);
    if (data) ++(from ? link->data_from : link->data_to);
    ++link->frames_after_setup;
    link->last_frame_time = context.frame.time;
  };
  count(frame.addr2(), true);
  count(frame.addr1(), false);
}

void finish_mld_links(Client& client) {
  for_each_unused_link(client, [&](const ClientMldLink& link) {
    const size_t at = after_last(client.events, Client_Events_ID::mlo_setup);
    if (at == 0) return;
    // Shown right after the setup it belongs to.
    client.insert_event(Client_Events_ID::mlo_link_unused, client.events[at - 1], at, unused_text(link));
  });
}

// ---- Folding a link's own record into the MLD's ---------------------------------------------------

void RecordContext::alias_client(const MacAddress& mac, Client& record) {
  // An access point's address never leads to a client.
  if (mac == record.address || mac.is_multicast() || is_access_point(mac)) return;
  if (auto own = clients.find(mac); own != clients.end()) {
    // Another client MLD keeps its own record.
    if (own->second.get() == &record || own->second->mld) return;
    record.absorb(*own->second);
    clients.erase(own);
  }
  client_aliases_[mac] = &record;
}


void Client::absorb(Client& other) {
  std::vector<Event> merged;
  merged.reserve(events.size() + other.events.size());
  auto frame_of = [](const Event& e) { return e.frame_num().number().value_or(0); };
  std::merge(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()),
             std::make_move_iterator(other.events.begin()), std::make_move_iterator(other.events.end()),
             std::back_inserter(merged), [&](const Event& a, const Event& b) { return frame_of(a) < frame_of(b); });
  events = std::move(merged);
  for (auto it = other.ssid_probed.begin(); it != other.ssid_probed.end(); ++it)
    if (ssid_probed.find(it->first) == ssid_probed.end()) ssid_probed.emplace(it->first, it->second);
  probe_count += other.probe_count;
  auth_tx_count += other.auth_tx_count;
  auth_rx_count += other.auth_rx_count;
  stats_invalid_probe += other.stats_invalid_probe;
  stats_invalid_frame += other.stats_invalid_frame;
  stats_management_from_client += other.stats_management_from_client;
  stats_management_to_client += other.stats_management_to_client;
  stats_control_from_client += other.stats_control_from_client;
  stats_control_to_client += other.stats_control_to_client;
  stats_data_from_client += other.stats_data_from_client;
  stats_data_to_client += other.stats_data_to_client;
  if (!manufacturer) manufacturer = other.manufacturer;
}

}  // namespace tarnwick
