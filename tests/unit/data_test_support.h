#pragma once
// Crafted data-plane frames (QoS data both ways, Null, CCMP bodies, EAPOL and
// EAP payloads) and a record bench that also sets the Retry bit, sequence
// number and data rate of the frame context, as the dispatch does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bssid_test_support.h"
#include "dissector/dot11.h"
#include "fixtures/capture_builder.h"

namespace tarnwick::testing_support {

using fixtures::append_be16;
using fixtures::concat;
using fixtures::Dot11Header;

inline constexpr uint8_t to_ds = 0x01, from_ds = 0x02, more_fragments = 0x04, retry_bit = 0x08,
                         power_mgmt = 0x10, protected_bit = 0x40;

// LLC AA AA 03, SNAP OUI 00 00 00 and the EtherType, then the payload.
inline Bytes llc(uint16_t ethertype, const Bytes& payload) {
  Bytes b{0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
  append_be16(b, ethertype);
  return concat({b, payload});
}
inline Bytes ip_payload() { return llc(0x0800, Bytes(28, 0x45)); }

// The CCMP header for packet number `pn`, then a few octets of ciphertext.
inline Bytes ccmp_body(uint64_t pn, uint8_t key_id = 0, uint8_t reserved = 0, uint8_t reserved_bits = 0) {
  return Bytes{static_cast<uint8_t>(pn),       static_cast<uint8_t>(pn >> 8),
               reserved,                        static_cast<uint8_t>(0x20 | key_id << 6 | reserved_bits),
               static_cast<uint8_t>(pn >> 16), static_cast<uint8_t>(pn >> 24),
               static_cast<uint8_t>(pn >> 32), static_cast<uint8_t>(pn >> 40),
               0xde,                            0xad,
               0xbe,                            0xef};
}

// An EAPOL PDU (version 2) of the packet type around `body`.
inline Bytes eapol(uint8_t packet_type, const Bytes& body) {
  Bytes b{0x02, packet_type};
  append_be16(b, static_cast<uint16_t>(body.size()));
  return llc(0x888e, concat({b, body}));
}

// An EAPOL-Key body (RSN descriptor) with the Key Information and Key Data.
inline Bytes eapol_key(uint16_t key_info, const Bytes& key_data = {}) {
  Bytes b{0x02};
  append_be16(b, key_info);
  append_be16(b, 16);               // Key Length
  b.insert(b.end(), 8 + 32 + 16 + 8 + 8 + 16, 0x11);  // replay counter .. MIC
  append_be16(b, static_cast<uint16_t>(key_data.size()));
  return eapol(3, concat({b, key_data}));
}

// An EAP packet; `type` is left out for Success and Failure.
inline Bytes eap(uint8_t code, std::optional<uint8_t> type = std::nullopt, const std::string& data = {}) {
  Bytes packet{code, 0x07};
  const size_t length = 4 + (type ? 1 + data.size() : 0);
  append_be16(packet, static_cast<uint16_t>(length));
  if (type) {
    packet.push_back(*type);
    packet.insert(packet.end(), data.begin(), data.end());
  }
  return eapol(0, packet);
}

// Data (QoS Data when `tid` is given) sent by `station` to the AP.
inline Bytes uplink_data(uint16_t seq, const Bytes& body = ip_payload(), std::optional<uint8_t> tid = 0,
                         uint8_t flags = 0, const MacAddress& station = sta, const MacAddress& bssid = ap) {
  Dot11Header h;
  h.type = 2;
  h.subtype = tid ? 8 : 0;
  h.flags = static_cast<uint8_t>(flags | to_ds);
  h.addr1 = bssid;
  h.addr2 = station;
  h.addr3 = bssid;
  h.sequence = seq;
  if (tid) h.qos = *tid;
  return fixtures::dot11_frame(h, body);
}

// Data (QoS Data when `tid` is given) from the AP to `station`.
inline Bytes downlink_data(uint16_t seq, const Bytes& body = ip_payload(), std::optional<uint8_t> tid = 0,
                           uint8_t flags = 0, const MacAddress& station = sta, const MacAddress& bssid = ap) {
  Dot11Header h;
  h.type = 2;
  h.subtype = tid ? 8 : 0;
  h.flags = static_cast<uint8_t>(flags | from_ds);
  h.addr1 = station;
  h.addr2 = bssid;
  h.addr3 = bssid;
  h.sequence = seq;
  if (tid) h.qos = *tid;
  return fixtures::dot11_frame(h, body);
}

// Null (subtype 4) or QoS Null (12) sent by the station.
inline Bytes uplink_null(uint16_t seq, uint8_t flags = 0, bool qos = false, const MacAddress& station = sta) {
  Dot11Header h;
  h.type = 2;
  h.subtype = qos ? 12 : 4;
  h.flags = static_cast<uint8_t>(flags | to_ds);
  h.addr1 = ap;
  h.addr2 = station;
  h.addr3 = ap;
  h.sequence = seq;
  if (qos) h.qos = 0;
  return fixtures::dot11_frame(h, {});
}

struct FrameRadio {
  std::optional<int> rssi = std::nullopt;
  std::optional<double> rate = std::nullopt;
};

// A record bench whose frames also carry Retry bit, sequence number and rate
// into the context.
class DataBench : public RecordBench {
 public:
  Dot11Frame at(double time, Bytes bytes, FrameRadio radio = {}) {
    Dot11Frame frame = frame_at(time, std::move(bytes), {radio.rssi, std::nullopt});
    context().frame.retry = frame.retry();
    context().frame.data_rate = radio.rate;
    if (const auto sc = frame.sequence_control()) context().frame.seq = extractSN(*sc);
    return frame;
  }
  // The next frame, a tenth of a second after the one before.
  Dot11Frame next(Bytes bytes, FrameRadio radio = {}) { return at(time_ += 0.1, std::move(bytes), radio); }

 private:
  double time_ = 1000.0;
};

// A BSSID record with a beacon that announces an RSN element of these AKMs.
inline BSSID& secured_bssid(RecordBench& bench, std::vector<uint8_t> akm = {2}) {
  fixtures::RsnParams rsn;
  rsn.akm = std::move(akm);
  return first_beacon(bench, lab_elements(fixtures::rsn_element(rsn)));
}

inline std::vector<Client_Events_ID> ids_of(const Client& client) {
  std::vector<Client_Events_ID> ids;
  for (const Event& e : client.events) ids.push_back(static_cast<Client_Events_ID>(e.event_id()));
  return ids;
}

}  // namespace tarnwick::testing_support
