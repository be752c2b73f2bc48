#include "records/record_context.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"

namespace tarnwick {
namespace {

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The record is built before it enters the map: its constructor may call
// back into the context (AP radio grouping), and a constructor that throws
// leaves no half-made entry behind.
template <class Record>
Record& get_or_create(RecordContext& context, RecordMap<Record>& records, const MacAddress& mac, bool* created) {
  auto it = records.find(mac);
  const bool is_new = it == records.end();
  if (is_new) {
    auto record = std::make_unique<Record>(context, mac);
    it = records.emplace(mac, std::move(record)).first;
  }
  if (created) *created = is_new;
  return *it->second;
}

template <class Record>
Record* find_record(const RecordMap<Record>& records, const MacAddress& mac) {
  auto it = records.find(mac);
  return it == records.end() ? nullptr : it->second.get();
}

}  // namespace

std::pair<std::string, std::string> current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return {demangled_name(typeid(e)), e.what()};
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    return {type ? demangled_name(*type) : "unknown", ""};
  }
}

std::string channel_band(int frequency) {
  if (frequency > 2400 && frequency < 2500) return "2.4GHz";
  if (frequency > 5100 && frequency < 5850) return "5GHz";
  if (frequency > 5950 && frequency < 7120) return "6GHz";
  return "Unknown";
}

void InvalidFrames::count(uint64_t frame, std::string_view reason) {
  ++total_;
  auto it = ids_.find(reason);
  if (it == ids_.end()) {
    it = ids_.emplace(std::string(reason), static_cast<uint32_t>(reasons_.size())).first;
    reasons_.push_back({std::string(reason), 0});
  }
  ++reasons_[it->second].count;
  // Reserved whole on first use, so counting never reallocates on the frame path.
  if (kept_.capacity() < kept_limit) kept_.reserve(kept_limit);
  if (kept_.size() < kept_limit) kept_.emplace_back(frame, it->second);
}

std::vector<std::pair<std::string_view, uint64_t>> InvalidFrames::by_reason() const {
  std::vector<std::pair<std::string_view, uint64_t>> out;
  out.reserve(reasons_.size());
  for (const auto& r : reasons_) out.emplace_back(r.text, r.count);
  return out;
}

RecordContext::RecordContext(Options job_options, const ManufacturerDB* manufacturers, const Profiler* request_profiler)
    : options(std::move(job_options)),
      manufacturer_db(manufacturers),
      profiler(request_profiler),
      keyring(options.keys) {}

RecordContext::~RecordContext() = default;

std::vector<std::pair<std::string_view, uint64_t>> RecordContext::stats() const {
  std::vector<std::pair<std::string_view, uint64_t>> out;
  for (size_t i = 0; i < stat_names.size(); ++i) out.emplace_back(stat_names[i], stats_[i]);
  return out;
}

void RecordContext::stats_invalid_frame_inc(std::string_view reason) {
  ++stats_[invalid_frames_stat];
  invalid_frames_.count(frame.number, reason);
}

void RecordContext::add_exception(std::string_view where) {
  auto [kind, message] = current_exception_text();
  exceptions.push_back(
      {frame.number, fmt::format("Traceback (most recent call last):\n  in {}\n{}: {}", where, kind, message)});
}

void RecordContext::add_critical_Error(std::string_view message) {
  exceptions.push_back({frame.number, std::string(message)});
}

void RecordContext::channel_add_bssid(const MacAddress& bssid, int channel) {
  channels[channel].bssids.insert(bssid);
}

void RecordContext::channel_add_client_probing(const MacAddress& client, int channel) {
  channels[channel].client_probing.insert(client);
}

void RecordContext::channel_add_client_asssociated(const MacAddress& client, int channel) {
  channels[channel].client_associated.insert(client);
}

void RecordContext::add_ap_radio(const MacAddress& bssid, const MacAddress& base_mac) {
  auto radio = ap_radios.find(base_mac);
  if (radio == ap_radios.end()) radio = ap_radios.emplace(base_mac, std::make_unique<AP_Radio>(*this, bssid)).first;
  radio->second->add_bssid(bssid);
}

Client& RecordContext::get_or_create_client(const MacAddress& mac, bool* created) {
  return get_or_create(*this, clients, mac, created);
}

BSSID& RecordContext::get_or_create_bssid(const MacAddress& mac, bool* created) {
  return get_or_create(*this, bssids, mac, created);
}

Client* RecordContext::find_client(const MacAddress& mac) const {
  if (Client* own = find_record(clients, mac)) return own;
  return aliased_client(mac);
}

// RecordContext::alias_client is in mlo.cpp: the map's erase kept out of this
// file leaves the lookups above inlined as they were.


BSSID* RecordContext::find_bssid(const MacAddress& mac) const { return find_record(bssids, mac); }

Client* RecordContext::station_record(const MacAddress& mac, bool* created) {
  if (created) *created = false;
  // The record's own address first, as inline as before client MLDs.
  if (Client* known = find_record(clients, mac)) return known;
  if (Client* link_of_mld = aliased_client(mac)) return link_of_mld;
  if (mac.is_multicast() || is_access_point(mac)) return nullptr;
  return &get_or_create_client(mac, created);
}

namespace {

// Adds the retransmission to the events the first transmission raised on one
// timeline (they are at its end, in frame order), except those the analysis
// inferred from it: a handshake error happened once, however often its frame
// was sent.
template <class Catalogue>
void count_on_timeline(std::vector<Event>& events, uint64_t first_frame) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const auto number = it->frame_num().number();
    if (!number || *number < static_cast<int64_t>(first_frame)) break;
    if (*number == static_cast<int64_t>(first_frame) && !inferred_event(typename Catalogue::Id(it->event_id())))
      it->add_transmission();
  }
}

}  // namespace

void RecordContext::count_transmission_on_records(uint64_t first_frame, const Link& link) {
  if (Client* client = find_client(link.transmitter)) count_on_timeline<Client_Events>(client->events, first_frame);
  if (Client* client = find_client(link.receiver)) count_on_timeline<Client_Events>(client->events, first_frame);
  if (BSSID* bssid = current_bssid()) count_on_timeline<BSSID_Events>(bssid->events, first_frame);
}

bool RecordContext::retransmission(const MacAddress& transmitter, const MacAddress& receiver, uint8_t kind) {
  const Link link{transmitter, receiver};
  auto [last, is_new] = last_frames_.find_or_add(transmitter, receiver);
  const bool same = !is_new && last.kind == kind && last.seq == frame.seq && last.fragment == frame.fragment;
  if (same && frame.retry) {
    ++retransmitted_frames;
    count_transmission_on_records(last.frame, link);
    return true;
  }
  if (same) ++duplicate_frames;
  last = LinkFrames::LastFrame{frame.number, frame.seq, frame.fragment, kind};
  return false;
}

}  // namespace tarnwick
