// Record bookkeeping of the engine: creating clients, BSSIDs and AP radios on
// first sight.
#include "profiler_lib/manufacturer_db.h"
#include "wireless_parser/ap_radio.h"
#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

WirelessCompanion::~WirelessCompanion() = default;

void WirelessCompanion::add_ap_radio(const MacAddress& bssid, const MacAddress& base_mac) {
  auto radio = ap_radios.find(base_mac);
  if (radio == ap_radios.end())
    radio = ap_radios.emplace(base_mac, std::make_unique<AP_Radio>(*this, bssid)).first;
  radio->second->add_bssid(bssid);
}

namespace {

// The record is built before it enters the map: its constructor may call
// back into the engine (AP radio grouping), and a constructor that throws
// leaves no half-made entry behind.
template <class Record>
Record& get_or_create(WirelessCompanion& engine, RecordMap<Record>& records, const MacAddress& mac,
                      bool* created) {
  auto it = records.find(mac);
  const bool is_new = it == records.end();
  if (is_new) it = records.emplace(mac, std::make_unique<Record>(engine, mac)).first;
  if (created) *created = is_new;
  return *it->second;
}

}  // namespace

Client& WirelessCompanion::get_or_create_client(const MacAddress& mac, bool* created) {
  return get_or_create(*this, clients, mac, created);
}

BSSID& WirelessCompanion::get_or_create_bssid(const MacAddress& mac, bool* created) {
  return get_or_create(*this, bssids, mac, created);
}

}  // namespace tarnwick
