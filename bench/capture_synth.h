#pragma once
// Building blocks of the synthetic captures: a growing byte buffer with the
// 802.11 field writers, the frames an 802.11 network exchanges (beacons,
// probes, authentication, association, EAPOL-Key, protected QoS data, power
// save, control and action frames), and a buffered radiotap pcap writer.
//
// Frames are appended into a reused buffer: building one allocates nothing
// once the buffer has grown, so gigabyte captures are written in seconds.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mac_address.h"

namespace tarnwick::synth {

// Deterministic generator (splitmix64): the same seed gives the same capture.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  uint64_t range(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  // Exponentially distributed with this mean.
  double exponential(double mean);

 private:
  uint64_t state_;
};

class FrameBuf {
 public:
  void clear() { b_.clear(); }
  size_t size() const { return b_.size(); }
  std::span<const uint8_t> bytes() const { return b_; }
  uint8_t* data() { return b_.data(); }

  void u8(uint8_t v) { b_.push_back(v); }
  void le16(uint16_t v);
  void be16(uint16_t v);
  void le32(uint32_t v);
  void le64(uint64_t v);
  void be64(uint64_t v);
  void mac(const MacAddress& m) { b_.insert(b_.end(), m.octets.begin(), m.octets.end()); }
  void append(std::span<const uint8_t> bytes) { b_.insert(b_.end(), bytes.begin(), bytes.end()); }
  void append(std::initializer_list<uint8_t> bytes) { b_.insert(b_.end(), bytes); }
  void text(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void fill(size_t n, uint8_t v) { b_.insert(b_.end(), n, v); }
  void set_le16(size_t at, uint16_t v);

  // An element whose body the caller appends between begin and end.
  size_t element_begin(uint8_t id);
  void element_end(size_t at);
  void element(uint8_t id, std::initializer_list<uint8_t> body);

 private:
  std::vector<uint8_t> b_;
};

// --- 802.11 vocabulary used by the builders -----------------------------------------
inline constexpr uint8_t fc_to_ds = 0x01, fc_from_ds = 0x02, fc_retry = 0x08, fc_power_mgmt = 0x10,
                         fc_protected = 0x40;

enum class Akm : uint8_t { ieee8021x = 1, psk = 2, sae = 8 };

// What a BSS advertises; the builders write the element set from it.
struct BssProfile {
  MacAddress bssid;
  std::string ssid;
  uint8_t channel = 1;
  uint16_t frequency = 2412;
  Akm akm = Akm::psk;
  bool five_ghz() const { return frequency > 4000; }
};

// What a client announces in its probes and association requests.
struct StationProfile {
  MacAddress mac;
  bool ht = true;
  bool vht = true;
  bool rrm = true;  // 802.11k
  bool wnm = true;  // 802.11v BSS transition
};

struct BssLoad {
  uint16_t stations = 0;
  uint8_t utilization = 0;
};

// Traffic indication for a beacon: AIDs with buffered frames.
struct Tim {
  uint8_t dtim_count = 0;
  uint8_t dtim_period = 3;
  std::span<const uint16_t> aids;
};

// Management header (24 octets).
void mgmt_header(FrameBuf& f, uint8_t subtype, const MacAddress& da, const MacAddress& sa, const MacAddress& bssid,
                 uint16_t seq, uint8_t flags = 0);
// Data header; QoS control when `tid` >= 0. ToDS/FromDS in `flags` decide the address order.
void data_header(FrameBuf& f, uint8_t subtype, uint8_t flags, const MacAddress& a1, const MacAddress& a2,
                 const MacAddress& a3, uint16_t seq, int tid);

void beacon(FrameBuf& f, const BssProfile& bss, uint16_t seq, uint64_t tsf, const Tim& tim, const BssLoad& load);
void probe_request(FrameBuf& f, const StationProfile& sta, std::string_view ssid, uint8_t channel, uint16_t seq);
void probe_response(FrameBuf& f, const BssProfile& bss, const MacAddress& to, uint16_t seq, uint64_t tsf,
                    const BssLoad& load);
void authentication(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                    uint16_t seq, uint16_t transaction, uint16_t status);
void association_request(FrameBuf& f, const StationProfile& sta, const BssProfile& bss, uint16_t seq,
                         bool reassociation, const MacAddress* current_ap = nullptr);
void association_response(FrameBuf& f, const BssProfile& bss, const MacAddress& to, uint16_t seq, uint16_t status,
                          uint16_t aid, bool reassociation);
void deauthentication(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                      uint16_t seq, uint16_t reason, bool disassociation);

// EAPOL-Key message 1 to 4 of the 4-way handshake, as a QoS data frame with
// LLC/SNAP 0x888E, from the AP (messages 1 and 3) or the station (2 and 4).
struct HandshakeKeys {
  uint64_t replay_counter = 1;
  std::span<const uint8_t, 32> anonce;
  std::span<const uint8_t, 32> snonce;
  std::span<const uint8_t> mic_and_key_data;  // random octets for MIC and encrypted key data
};
void eapol_key(FrameBuf& f, int message, const BssProfile& bss, const StationProfile& sta, uint16_t seq,
               const HandshakeKeys& keys);

// Protected QoS data with a CCMP header; `body` stands for the ciphertext.
// Uplink (ToDS) when `uplink`, downlink (FromDS) otherwise.
void protected_qos_data(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, bool uplink, uint16_t seq,
                        int tid, uint64_t packet_number, std::span<const uint8_t> body, uint8_t extra_flags);
void null_data(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq, bool power_save,
               int qos_tid);

// Control frames.
void ack(FrameBuf& f, const MacAddress& ra);
void rts(FrameBuf& f, const MacAddress& ra, const MacAddress& ta, uint16_t duration);
void cts(FrameBuf& f, const MacAddress& ra, uint16_t duration);
void ps_poll(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t aid);
void block_ack(FrameBuf& f, const MacAddress& ra, const MacAddress& ta, int tid, uint16_t start_seq);

// Action frames.
void addba_request(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid, uint16_t seq,
                   uint8_t token, int tid, uint16_t start_seq);
void addba_response(FrameBuf& f, const MacAddress& to, const MacAddress& from, const MacAddress& bssid,
                    uint16_t seq, uint8_t token, int tid);
void neighbor_report_request(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                             uint8_t token);
void neighbor_report_response(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                              uint8_t token, std::span<const BssProfile> neighbors);
void bss_transition_query(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq, uint8_t token);
void bss_transition_request(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                            uint8_t token, std::span<const BssProfile> candidates);
void bss_transition_response(FrameBuf& f, const MacAddress& bssid, const MacAddress& sta, uint16_t seq,
                             uint8_t token, const MacAddress* target);

// --- output -----------------------------------------------------------------------------
// What the radiotap header of a frame says.
struct Radio {
  uint64_t tsft = 0;
  uint8_t rate_500k = 2;
  uint16_t frequency = 2412;
  int8_t signal_dbm = -60;
  uint8_t antenna = 0;
};

// A classic pcap file (microsecond stamps) of radiotap frames, each ending in
// its FCS. Records are assembled in a large buffer and written in big chunks.
class RadiotapPcapWriter {
 public:
  static constexpr uint32_t linktype_radiotap = 127;
  // Throws std::runtime_error when the file cannot be created.
  explicit RadiotapPcapWriter(const std::string& path, size_t buffer_octets = 8u << 20);
  ~RadiotapPcapWriter();
  RadiotapPcapWriter(const RadiotapPcapWriter&) = delete;
  RadiotapPcapWriter& operator=(const RadiotapPcapWriter&) = delete;

  // Appends the frame behind a radiotap header and its FCS; `bad_fcs` stores
  // a wrong FCS. `time_us` is microseconds since the Unix epoch.
  void write(uint64_t time_us, const Radio& radio, std::span<const uint8_t> frame, bool bad_fcs = false);
  // Flushes and closes; throws std::runtime_error on a write failure.
  void close();

  uint64_t octets_written() const { return written_ + used_; }
  uint64_t frames_written() const { return frames_; }

 private:
  void flush();
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace tarnwick::synth
