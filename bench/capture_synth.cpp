#include "capture_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dissector/fcs.h"

namespace tarnwick::synth {

double Rng::exponential(double mean) {
  const double u = (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53;
  return -mean * std::log(u);
}

// --- FrameBuf --------------------------------------------------------------------------
void FrameBuf::le16(uint16_t v) { b_.insert(b_.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void FrameBuf::be16(uint16_t v) { b_.insert(b_.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void FrameBuf::le32(uint32_t v) {
  b_.insert(b_.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void FrameBuf::le64(uint64_t v) {
  le32(static_cast<uint32_t>(v));
  le32(static_cast<uint32_t>(v >> 32));
}
void FrameBuf::be64(uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) b_.push_back(static_cast<uint8_t>(v >> shift));
}
void FrameBuf::set_le16(size_t at, uint16_t v) {
  b_[at] = static_cast<uint8_t>(v);
  b_[at + 1] = static_cast<uint8_t>(v >> 8);
}

size_t FrameBuf::element_begin(uint8_t id) {
  b_.insert(b_.end(), {id, 0});
  return b_.size();
}
void FrameBuf::element_end(size_t at) { b_[at - 1] = static_cast<uint8_t>(b_.size() - at); }
void FrameBuf::element(uint8_t id, std::initializer_list<uint8_t> body) {
  b_.insert(b_.end(), {id, static_cast<uint8_t>(body.size())});
  b_.insert(b_.end(), body);
}

namespace {

// Element identifiers.
constexpr uint8_t eid_ssid = 0, eid_rates = 1, eid_ds = 3, eid_tim = 5, eid_country = 7, eid_bss_load = 11,
                  eid_power_cap = 33, eid_supported_channels = 36, eid_ht_cap = 45, eid_rsn = 48,
                  eid_ext_rates = 50, eid_neighbor_report = 52, eid_op_classes = 59, eid_ht_op = 61,
                  eid_rm_caps = 70, eid_ext_caps = 127, eid_vht_cap = 191, eid_vht_op = 192, eid_vendor = 221;

// Management subtypes and action categories.
constexpr uint8_t st_assoc_req = 0, st_assoc_resp = 1, st_reassoc_req = 2, st_reassoc_resp = 3, st_probe_req = 4,
                  st_probe_resp = 5, st_beacon = 8, st_disassoc = 10, st_auth = 11, st_deauth = 12, st_action = 13;
constexpr uint8_t cat_block_ack = 3, cat_radio_measurement = 5, cat_wnm = 10;

constexpr uint16_t beacon_interval_tu = 100;  // 102.4 ms

void ssid(FrameBuf& f, std::string_view s) {
  const size_t at = f.element_begin(eid_ssid);
  f.text(s.substr(0, 32));
  f.element_end(at);
}

void rates(FrameBuf& f, bool five_ghz) {
  if (five_ghz) {
    f.element(eid_rates, {0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c});
  } else {
    f.element(eid_rates, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24});
    f.element(eid_ext_rates, {0x30, 0x48, 0x60, 0x6c});
  }
}

uint16_t capability(const BssProfile& bss) {
  uint16_t cap = 0x0001 | 0x0010 | 0x1000;  // ESS, privacy, radio measurement
  if (bss.five_ghz()) cap |= 0x0100;        // spectrum management
  else cap |= 0x0020 | 0x0400;              // short preamble, short slot time
  return cap;
}

void country(FrameBuf& f, bool five_ghz) {
  if (five_ghz) f.element(eid_country, {'U', 'S', ' ', 36, 4, 23, 52, 4, 24, 100, 12, 24, 149, 5, 30, 0});
  else f.element(eid_country, {'U', 'S', ' ', 1, 11, 30});
}

void rsn(FrameBuf& f, Akm akm) {
  const bool mfp_capable = akm == Akm::sae;
  f.element(eid_rsn, {1, 0,                                        // version
                      0x00, 0x0f, 0xac, 4,                         // group: CCMP
                      1, 0, 0x00, 0x0f, 0xac, 4,                   // pairwise: CCMP
                      1, 0, 0x00, 0x0f, 0xac, uint8_t(akm),        // AKM
                      uint8_t(mfp_capable ? 0x8c : 0x0c), 0x00});  // 16 replay counters, MFPC
}

void ht_capabilities(FrameBuf& f, bool ap) {
  const size_t at = f.element_begin(eid_ht_cap);
  f.le16(ap ? 0x09ef : 0x01ad);  // LDPC, 40 MHz, SM power save off, SGI, STBC
  f.u8(0x17);                    // A-MPDU: 64 KB, 8 us spacing
  f.append({0xff, 0xff, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // MCS 0-15
  f.le16(0);
  f.le32(0);
  f.u8(0);
  f.element_end(at);
}

void ht_operation(FrameBuf& f, uint8_t channel) {
  const size_t at = f.element_begin(eid_ht_op);
  f.u8(channel);
  // 40 MHz on 5 GHz: the secondary channel lies above 36, 44, 149, 157 and below 40, 48, 153, 161.
  const uint8_t secondary = channel <= 14 ? 0 : (channel / 4) % 2 == 1 ? 1 : 3;
  f.append({static_cast<uint8_t>(secondary | (secondary ? 0x04 : 0)), 0x00, 0x00, 0x00, 0x00});
  f.fill(16, 0);
  f.element_end(at);
}

void vht_capabilities(FrameBuf& f) {
  const size_t at = f.element_begin(eid_vht_cap);
  f.le32(0x0f8259b2);  // 11454-octet MPDU, SGI 80, SU beamformee, TXOP PS
  f.le16(0xfffa);      // RX MCS map: 0-9 on two streams
  f.le16(0);
  f.le16(0xfffa);
  f.le16(0);
  f.element_end(at);
}

void vht_operation(FrameBuf& f, uint8_t channel) {
  const uint8_t center = static_cast<uint8_t>(channel <= 48 ? 42 : channel <= 64 ? 58 : channel <= 128 ? 106 : 155);
  f.element(eid_vht_op, {1, center, 0, 0xfa, 0xff});
}

void extended_capabilities(FrameBuf& f, bool wnm) {
  // Extended channel switching; BSS transition (bit 19); operating mode notification (bit 62).
  f.element(eid_ext_caps, {0x04, 0x00, uint8_t(wnm ? 0x08 : 0x00), 0x00, 0x00, 0x00, 0x00, 0x40});
}

void rm_capabilities(FrameBuf& f) { f.element(eid_rm_caps, {0x73, 0x00, 0x00, 0x00, 0x00}); }

void wmm_parameters(FrameBuf& f) {
  f.element(eid_vendor, {0x00, 0x50, 0xf2, 0x02, 0x01, 0x01, 0x80, 0x00,  // WMM parameter element
                         0x03, 0xa4, 0x00, 0x00,                          // AC_BE
                         0x27, 0xa4, 0x00, 0x00,                          // AC_BK
                         0x42, 0x43, 0x5e, 0x00,                          // AC_VI
                         0x62, 0x32, 0x2f, 0x00});                        // AC_VO
}
void wmm_information(FrameBuf& f) { f.element(eid_vendor, {0x00, 0x50, 0xf2, 0x02, 0x00, 0x01, 0x00}); }

void bss_load(FrameBuf& f, const BssLoad& load) {
  f.element(eid_bss_load, {uint8_t(load.stations), uint8_t(load.stations >> 8), load.utilization, 0x00, 0x00});
}

void tim(FrameBuf& f, const Tim& t) {
  uint8_t bitmap[251] = {};
  size_t lowest = sizeof bitmap, highest = 0;
  for (uint16_t aid : t.aids) {
    if (aid == 0 || aid / 8 >= sizeof bitmap) continue;
    bitmap[aid / 8] |= static_cast<uint8_t>(1u << (aid % 8));
    lowest = std::min<size_t>(lowest, aid / 8);
    highest = std::max<size_t>(highest, aid / 8);
  }
  const size_t at = f.element_begin(eid_tim);
  f.u8(t.dtim_count);
  f.u8(t.dtim_period);
  if (lowest > highest) {
    f.u8(0);
    f.u8(0);
  } else {
    const size_t offset = lowest & ~size_t{1};  // the bitmap offset counts pairs of octets
    f.u8(static_cast<uint8_t>(offset));
    f.append(std::span<const uint8_t>(bitmap + offset, highest - offset + 1));
  }
  f.element_end(at);
}

// The element set beacons and probe responses share, after SSID and rates.
void bss_elements(FrameBuf& f, const BssProfile& bss, const Tim* beacon_tim, const BssLoad& load) {
  f.element(eid_ds, {bss.channel});
  if (beacon_tim) tim(f, *beacon_tim);
  country(f, bss.five_ghz());
  bss_load(f, load);
  ht_capabilities(f, true);
  rsn(f, bss.akm);
  ht_operation(f, bss.channel);
  rm_capabilities(f);
  extended_capabilities(f, true);
  if (bss.five_ghz()) {
    vht_capabilities(f);
    vht_operation(f, bss.channel);
  }
  wmm_parameters(f);
}

// Global operating class of a 20 MHz channel.
uint8_t operating_class(uint8_t channel) {
  if (channel <= 13) return 81;
  if (channel <= 48) return 115;
  if (channel <= 64) return 118;
  if (channel <= 144) return 121;
  return 125;
}

void neighbor_report(FrameBuf& f, const BssProfile& n) {
  const size_t at = f.element_begin(eid_neighbor_report);
  f.mac(n.bssid);
  f.le32(0x0000008f);  // reachable, security, key scope, capabilities
  f.u8(operating_class(n.channel));
  f.u8(n.channel);
  f.u8(n.five_ghz() ? 9 : 7);  // PHY type: VHT / HT
  f.element_end(at);
}

void action_header(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid, uint16_t seq,
                   uint8_t category, uint8_t action) {
  mgmt_header(f, st_action, to, from, bssid, seq);
  f.u8(category);
  f.u8(action);
}

void llc_snap(FrameBuf& f, uint16_t ethertype) {
  f.append({0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00});
  f.be16(ethertype);
}

}  // namespace

// --- headers ----------------------------------------------------------------------------
void mgmt_header(FrameBuf& f, uint8_t subtype, const MacAddress& da, const MacAddress& sa, const MacAddress& bssid,
                 uint16_t seq, uint8_t flags) {
  f.u8(static_cast<uint8_t>(subtype << 4));
  f.u8(flags);
  f.le16(da.is_multicast() ? 0 : 314);
  f.mac(da);
  f.mac(sa);
  f.mac(bssid);
  f.le16(static_cast<uint16_t>((seq & 0x0fff) << 4));
}

void data_header(FrameBuf& f, uint8_t subtype, uint8_t flags, const MacAddress& a1, const MacAddress& a2,
                 const MacAddress& a3, uint16_t seq, int tid) {
  f.u8(static_cast<uint8_t>(0x08 | subtype << 4));
  f.u8(flags);
  f.le16(a1.is_multicast() ? 0 : 44);
  f.mac(a1);
  f.mac(a2);
  f.mac(a3);
  f.le16(static_cast<uint16_t>((seq & 0x0fff) << 4));
  if (tid >= 0) f.le16(static_cast<uint16_t>(tid & 0x0f));
}

// --- management frames ----------------------------------------------------------------
void beacon(FrameBuf& f, const BssProfile& bss, uint16_t seq, uint64_t tsf, const Tim& t, const BssLoad& load) {
  static const MacAddress broadcast{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  mgmt_header(f, st_beacon, broadcast, bss.bssid, bss.bssid, seq);
  f.le64(tsf);
  f.le16(beacon_interval_tu);
  f.le16(capability(bss));
  ssid(f, bss.ssid);
  rates(f, bss.five_ghz());
  bss_elements(f, bss, &t, load);
}

void probe_request(FrameBuf& f, const StationProfile& sta, std::string_view wanted, uint8_t channel, uint16_t seq) {
  static const MacAddress broadcast{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  mgmt_header(f, st_probe_req, broadcast, sta.mac, broadcast, seq);
  ssid(f, wanted);
  rates(f, channel > 14);
  f.element(eid_ds, {channel});
  if (sta.ht) ht_capabilities(f, false);
  extended_capabilities(f, sta.wnm);
  if (sta.vht && channel > 14) vht_capabilities(f);
}

void probe_response(FrameBuf& f, const BssProfile& bss, const MacAddress& to, uint16_t seq, uint64_t tsf,
                    const BssLoad& load) {
  mgmt_header(f, st_probe_resp, to, bss.bssid, bss.bssid, seq);
  f.le64(tsf);
  f.le16(beacon_interval_tu);
  f.le16(capability(bss));
  ssid(f, bss.ssid);
  rates(f, bss.five_ghz());
  bss_elements(f, bss, nullptr, load);
}

void authentication(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                    uint16_t seq, uint16_t transaction, uint16_t status) {
  mgmt_header(f, st_auth, to, from, bssid, seq);
  f.le16(0);  // open system
  f.le16(transaction);
  f.le16(status);
}

void association_request(FrameBuf& f, const StationProfile& sta, const BssProfile& bss, uint16_t seq,
                         bool reassociation, const MacAddress* current_ap) {
  mgmt_header(f, reassociation ? st_reassoc_req : st_assoc_req, bss.bssid, sta.mac, bss.bssid, seq);
  f.le16(capability(bss));
  f.le16(10);  // listen interval
  if (reassociation && current_ap) f.mac(*current_ap);
  ssid(f, bss.ssid);
  rates(f, bss.five_ghz());
  f.element(eid_power_cap, {0, 20});
  if (bss.five_ghz()) f.element(eid_supported_channels, {36, 8, 100, 12, 149, 5});
  else f.element(eid_supported_channels, {1, 11});
  rsn(f, bss.akm);
  if (bss.five_ghz()) f.element(eid_op_classes, {115, 115, 116, 117, 118, 121, 124, 125, 128});
  else f.element(eid_op_classes, {81, 81, 83, 84});
  if (sta.ht) ht_capabilities(f, false);
  extended_capabilities(f, sta.wnm);
  if (sta.rrm) rm_capabilities(f);
  if (sta.vht && bss.five_ghz()) vht_capabilities(f);
  wmm_information(f);
}

void association_response(FrameBuf& f, const BssProfile& bss, const MacAddress& to, uint16_t seq, uint16_t status,
                          uint16_t aid, bool reassociation) {
  mgmt_header(f, reassociation ? st_reassoc_resp : st_assoc_resp, to, bss.bssid, bss.bssid, seq);
  f.le16(capability(bss));
  f.le16(status);
  f.le16(static_cast<uint16_t>(status == 0 ? (0xc000 | aid) : 0));
  rates(f, bss.five_ghz());
  if (status != 0) return;
  ht_capabilities(f, true);
  ht_operation(f, bss.channel);
  extended_capabilities(f, true);
  if (bss.five_ghz()) {
    vht_capabilities(f);
    vht_operation(f, bss.channel);
  }
  wmm_parameters(f);
}

void deauthentication(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                      uint16_t seq, uint16_t reason, bool disassociation) {
  mgmt_header(f, disassociation ? st_disassoc : st_deauth, to, from, bssid, seq);
  f.le16(reason);
}

// --- EAPOL-Key ------------------------------------------------------------------------
void eapol_key(FrameBuf& f, int message, const BssProfile& bss, const StationProfile& sta, uint16_t seq,
               const HandshakeKeys& keys) {
  constexpr uint16_t version2 = 0x0002, pairwise = 0x0008, install = 0x0040, key_ack = 0x0080, key_mic = 0x0100,
                     secure = 0x0200, encrypted = 0x1000;
  const bool from_ap = message == 1 || message == 3;
  if (from_ap) data_header(f, 8, fc_from_ds, sta.mac, bss.bssid, bss.bssid, seq, 7);
  else data_header(f, 8, fc_to_ds, bss.bssid, sta.mac, bss.bssid, seq, 7);
  llc_snap(f, 0x888e);

  uint16_t info = version2 | pairwise;
  std::span<const uint8_t> nonce;
  switch (message) {
    case 1: info |= key_ack; nonce = keys.anonce; break;
    case 2: info |= key_mic; nonce = keys.snonce; break;
    case 3: info |= install | key_ack | key_mic | secure | encrypted; nonce = keys.anonce; break;
    default: info |= key_mic | secure; break;
  }
  const uint64_t replay = keys.replay_counter + (message >= 3 ? 1 : 0);
  const auto random = keys.mic_and_key_data;

  f.u8(2);  // 802.1X-2004
  f.u8(3);  // EAPOL-Key
  const size_t length_at = f.size();
  f.be16(0);
  const size_t body_start = f.size();
  f.u8(2);  // RSN key descriptor
  f.be16(info);
  f.be16(message == 1 || message == 3 ? 16 : 0);
  f.be64(replay);
  if (nonce.empty()) f.fill(32, 0);
  else f.append(nonce);
  f.fill(16 + 8 + 8, 0);  // key IV, RSC, reserved
  if (info & key_mic) f.append(random.first(16));
  else f.fill(16, 0);
  switch (message) {
    case 1:
      f.be16(22);  // PMKID KDE
      f.append({eid_vendor, 20, 0x00, 0x0f, 0xac, 0x04});
      f.append(random.subspan(16, 16));
      break;
    case 2: {
      const size_t data_at = f.size();
      f.be16(0);
      rsn(f, bss.akm);
      const uint16_t n = static_cast<uint16_t>(f.size() - data_at - 2);
      f.data()[data_at] = static_cast<uint8_t>(n >> 8);
      f.data()[data_at + 1] = static_cast<uint8_t>(n);
      break;
    }
    case 3:
      f.be16(56);
      f.append(random.subspan(16, 56));
      break;
    default: f.be16(0); break;
  }
  const uint16_t body_length = static_cast<uint16_t>(f.size() - body_start);
  f.data()[length_at] = static_cast<uint8_t>(body_length >> 8);
  f.data()[length_at + 1] = static_cast<uint8_t>(body_length);
}

// --- data --------------------------------------------------------------------------------
void protected_qos_data(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, bool uplink, uint16_t seq,
                        int tid, uint64_t pn, std::span<const uint8_t> body, uint8_t extra_flags) {
  const uint8_t flags = static_cast<uint8_t>(fc_protected | extra_flags | (uplink ? fc_to_ds : fc_from_ds));
  if (uplink) data_header(f, 8, flags, bssid, sta, bssid, seq, tid);
  else data_header(f, 8, flags, sta, bssid, bssid, seq, tid);
  // CCMP header: PN0 PN1, reserved, ExtIV with key id 0, PN2..PN5.
  f.append({uint8_t(pn), uint8_t(pn >> 8), 0x00, 0x20, uint8_t(pn >> 16), uint8_t(pn >> 24), uint8_t(pn >> 32),
            uint8_t(pn >> 40)});
  f.append(body);  // ciphertext and its 8-octet MIC
}

void null_data(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq, bool power_save,
               int qos_tid) {
  const uint8_t flags = static_cast<uint8_t>(fc_to_ds | (power_save ? fc_power_mgmt : 0));
  data_header(f, qos_tid >= 0 ? 12 : 4, flags, bssid, sta, bssid, seq, qos_tid);
}

// --- control --------------------------------------------------------------------------------
void ack(FrameBuf& f, const MacAddress& ra) {
  f.append({0xd4, 0x00});
  f.le16(0);
  f.mac(ra);
}

void rts(FrameBuf& f, const MacAddress& ra, const MacAddress& ta, uint16_t duration) {
  f.append({0xb4, 0x00});
  f.le16(duration);
  f.mac(ra);
  f.mac(ta);
}

void cts(FrameBuf& f, const MacAddress& ra, uint16_t duration) {
  f.append({0xc4, 0x00});
  f.le16(duration);
  f.mac(ra);
}

void ps_poll(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t aid) {
  f.append({0xa4, 0x10});  // PS-Poll, power management set
  f.le16(static_cast<uint16_t>(0xc000 | aid));
  f.mac(bssid);
  f.mac(sta);
}

void block_ack(FrameBuf& f, const MacAddress& ra, const MacAddress& ta, int tid, uint16_t start_seq) {
  f.append({0x94, 0x00});
  f.le16(0);
  f.mac(ra);
  f.mac(ta);
  f.le16(static_cast<uint16_t>(0x0005 | (tid & 0x0f) << 12));  // immediate, compressed bitmap
  f.le16(static_cast<uint16_t>((start_seq & 0x0fff) << 4));
  f.append({0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

// --- action -----------------------------------------------------------------------------------
void addba_request(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid, uint16_t seq,
                   uint8_t token, int tid, uint16_t start_seq) {
  action_header(f, to, from, bssid, seq, cat_block_ack, 0);
  f.u8(token);
  f.le16(static_cast<uint16_t>(0x0003 | (tid & 0x0f) << 2 | 64 << 6));  // A-MSDU, immediate, 64 buffers
  f.le16(0);
  f.le16(static_cast<uint16_t>((start_seq & 0x0fff) << 4));
}

void addba_response(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                    uint16_t seq, uint8_t token, int tid) {
  action_header(f, to, from, bssid, seq, cat_block_ack, 1);
  f.u8(token);
  f.le16(0);
  f.le16(static_cast<uint16_t>(0x0002 | (tid & 0x0f) << 2 | 64 << 6));
  f.le16(0);
}

void neighbor_report_request(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                             uint8_t token) {
  action_header(f, bssid, sta, bssid, seq, cat_radio_measurement, 4);
  f.u8(token);
}

void neighbor_report_response(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                              uint8_t token, std::span<const BssProfile> neighbors) {
  action_header(f, sta, bssid, bssid, seq, cat_radio_measurement, 5);
  f.u8(token);
  for (const auto& n : neighbors) neighbor_report(f, n);
}

void bss_transition_query(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq, uint8_t token) {
  action_header(f, bssid, sta, bssid, seq, cat_wnm, 6);
  f.u8(token);
  f.u8(16);  // low RSSI
}

void bss_transition_request(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                            uint8_t token, std::span<const BssProfile> candidates) {
  action_header(f, sta, bssid, bssid, seq, cat_wnm, 7);
  f.u8(token);
  f.u8(0x01 | 0x04);  // candidate list included, disassociation imminent
  f.le16(0);          // disassociation timer
  f.u8(200);          // validity interval
  for (const auto& c : candidates) neighbor_report(f, c);
}

void bss_transition_response(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                             uint8_t token, const MacAddress* target) {
  action_header(f, bssid, sta, bssid, seq, cat_wnm, 8);
  f.u8(token);
  f.u8(target ? 0 : 6);  // accept / reject: no suitable candidate
  f.u8(0);
  if (target) f.mac(*target);
}

// --- pcap writer ---------------------------------------------------------------------------------
namespace {

constexpr size_t radiotap_length = 24;
constexpr size_t record_header_length = 16;

inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, uint32_t(v));
  put_le32(p + 4, uint32_t(v >> 32));
}

// TSFT, Flags, Rate, Channel, Antenna signal, Antenna: 8 + 8 + 1 + 1 + 4 + 1 + 1 octets.
void put_radiotap(uint8_t* p, const Radio& r) {
  p[0] = 0;  // version
  p[1] = 0;
  put_le16(p + 2, radiotap_length);
  put_le32(p + 4, 0x0000082f);
  put_le64(p + 8, r.tsft);
  p[16] = 0x10;  // FCS at end
  p[17] = r.rate_500k;
  put_le16(p + 18, r.frequency);
  const bool five = r.frequency > 4000;
  const bool cck = !five && (r.rate_500k == 2 || r.rate_500k == 4 || r.rate_500k == 11 || r.rate_500k == 22);
  put_le16(p + 20, static_cast<uint16_t>((five ? 0x0100 : 0x0080) | (cck ? 0x0020 : 0x0040)));
  p[22] = static_cast<uint8_t>(r.signal_dbm);
  p[23] = r.antenna;
}

}  // namespace

RadiotapPcapWriter::RadiotapPcapWriter(const std::string& path, size_t buffer_octets) : buffer_(buffer_octets) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw std::runtime_error("cannot create " + path);
  uint8_t* p = buffer_.data();
  put_le32(p, 0xa1b2c3d4);
  put_le16(p + 4, 2);
  put_le16(p + 6, 4);
  put_le32(p + 8, 0);
  put_le32(p + 12, 0);
  put_le32(p + 16, 65535);
  put_le32(p + 20, linktype_radiotap);
  used_ = 24;
}

RadiotapPcapWriter::~RadiotapPcapWriter() {
  if (file_) {
    try {
      close();
    } catch (...) {
    }
  }
}

void RadiotapPcapWriter::write(uint64_t time_us, const Radio& radio, std::span<const uint8_t> frame, bool bad_fcs) {
  const size_t captured = radiotap_length + frame.size() + 4;
  if (used_ + record_header_length + captured > buffer_.size()) flush();
  if (record_header_length + captured > buffer_.size()) buffer_.resize(record_header_length + captured);
  uint8_t* p = buffer_.data() + used_;
  put_le32(p, static_cast<uint32_t>(time_us / 1000000));
  put_le32(p + 4, static_cast<uint32_t>(time_us % 1000000));
  put_le32(p + 8, static_cast<uint32_t>(captured));
  put_le32(p + 12, static_cast<uint32_t>(captured));
  put_radiotap(p + record_header_length, radio);
  uint8_t* body = p + record_header_length + radiotap_length;
  std::memcpy(body, frame.data(), frame.size());
  uint32_t fcs = crc32(frame);
  if (bad_fcs) fcs ^= 0x00400001;
  put_le32(body + frame.size(), fcs);
  used_ += record_header_length + captured;
  ++frames_;
}

void RadiotapPcapWriter::flush() {
  if (used_ == 0) return;
  if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) throw std::runtime_error("write failed");
  written_ += used_;
  used_ = 0;
}

void RadiotapPcapWriter::close() {
  if (!file_) return;
  flush();
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) throw std::runtime_error("close failed");
}

}  // namespace tarnwick::synth
