// Frame handlers. Each takes one dispatched 802.11 frame; the records they
// feed (clients, BSSIDs, AP radios) are built on top of these entry points.
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

void WirelessCompanion::_parse_beacon_unfiltered(const Dot11Frame&) {}
void WirelessCompanion::_parse_beacon_filtered(const Dot11Frame&) {}
void WirelessCompanion::_parse_probe_request(const Dot11Frame&) {}
void WirelessCompanion::_parse_probe_response(const Dot11Frame&) {}
void WirelessCompanion::_parse_assoc_request(const Dot11Frame&) {}
void WirelessCompanion::_parse_assoc_response(const Dot11Frame&) {}
void WirelessCompanion::_parse_reassoc_request(const Dot11Frame&) {}
void WirelessCompanion::_parse_reassoc_response(const Dot11Frame&) {}
void WirelessCompanion::_parse_auth(const Dot11Frame&) {}
void WirelessCompanion::_parse_dissasociate(const Dot11Frame&) {}
void WirelessCompanion::_parse_deauth(const Dot11Frame&) {}
void WirelessCompanion::_parse_action(const Dot11Frame&) {}
void WirelessCompanion::_parse_action_noack(const Dot11Frame&) {}
void WirelessCompanion::_parse_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_qos__null_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_null_data(const Dot11Frame&) {}
void WirelessCompanion::_parse_power_poll(const Dot11Frame&) {}
void WirelessCompanion::_parse_cts(const Dot11Frame&) {}
void WirelessCompanion::_parse_rts(const Dot11Frame&) {}
void WirelessCompanion::_parse_ndp(const Dot11Frame&) {}

}  // namespace tarnwick
