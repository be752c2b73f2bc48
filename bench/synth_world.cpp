#include "synth_world.h"

#include <algorithm>
#include <array>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::synth {
namespace {

constexpr uint64_t capture_epoch_us = 1717430400ULL * 1000000;  // 2024-06-03 16:00 UTC
constexpr uint64_t beacon_period_us = 102400;
constexpr uint64_t sifs_us = 16;

constexpr std::array<const char*, 4> ssid_names{"Corp-WiFi", "Corp-Guest", "Lab-IoT", "Warehouse-Scan"};
constexpr std::array<uint8_t, 3> channels_24{1, 6, 11};
constexpr std::array<uint8_t, 8> channels_5{36, 40, 44, 48, 149, 153, 157, 161};
// Manufacturer prefixes of the access points and of the clients.
constexpr std::array<std::array<uint8_t, 3>, 2> ap_ouis{{{0x00, 0x01, 0x42}, {0x00, 0x15, 0x6d}}};
constexpr std::array<std::array<uint8_t, 3>, 6> client_ouis{{{0x00, 0x03, 0x93},
                                                             {0x00, 0x13, 0x02},
                                                             {0x00, 0x00, 0xf0},
                                                             {0x00, 0x1a, 0x11},
                                                             {0x00, 0x9e, 0xc8},
                                                             {0x28, 0xcd, 0xc1}}};

uint16_t frequency_of(uint8_t channel) {
  return static_cast<uint16_t>(channel <= 14 ? 2407 + 5 * channel : 5000 + 5 * channel);
}

enum class StaState { probing, authenticating, associating, handshake, setup, connected, sleeping, gone };

struct Bss {
  BssProfile profile;
  uint16_t seq = 0;
  uint64_t tsf_offset = 0;
  uint64_t beacon_due = 0;
  int8_t signal = -60;
  uint8_t dtim_count = 0;
  uint16_t associated = 0;
  uint16_t next_aid = 1;
  std::vector<uint16_t> buffered_aids;  // sleeping stations with frames waiting
  int access_point = 0;
};

struct Station {
  StationProfile profile;
  StaState state = StaState::probing;
  int bss = 0;
  int previous_bss = -1;  // set while reassociating after a transition
  uint16_t seq = 0;
  uint16_t aid = 0;
  uint64_t pn_up = 1, pn_down = 1;
  uint64_t replay = 1;
  int handshake_step = 1;
  int8_t signal = -60;
  uint8_t token = 1;
  bool fail_first_auth = false;
  double roam_at = -1;   // capture second of the steering, or < 0
  double leave_at = -1;  // capture second of leaving, or < 0
  int pending_down = 0;
};

struct Prober {
  StationProfile profile;
  uint16_t seq = 0;
  int8_t signal = -80;
};

enum class Actor : uint8_t { beacon, station, prober };
struct Due {
  uint64_t time_us;
  Actor actor;
  uint32_t index;
  bool operator>(const Due& o) const { return time_us > o.time_us; }
};

class World {
 public:
  World(const Scenario& s, RadiotapPcapWriter& out) : s_(s), out_(out), rng_(s.seed) {
    if (s.access_points < 1 || s.ssids_per_radio < 1 || s.ssids_per_radio > int(ssid_names.size()))
      throw std::invalid_argument("scenario needs at least one access point and 1 to 4 SSIDs per radio");
    pool_.resize(1 << 20);
    for (auto& b : pool_) b = static_cast<uint8_t>(rng_.next() >> 56);
    make_bsses();
    make_stations();
    make_probers();
  }

  SynthResult run() {
    while (!queue_.empty() && !done()) {
      const Due due = queue_.top();
      queue_.pop();
      clock_ = std::max(clock_, due.time_us);
      switch (due.actor) {
        case Actor::beacon: on_beacon(due.index); break;
        case Actor::station: on_station(due.index); break;
        case Actor::prober: on_prober(due.index); break;
      }
    }
    return {out_.frames_written(), out_.octets_written(), static_cast<double>(clock_) / 1e6};
  }

 private:
  bool done() const {
    if (s_.target_octets && out_.octets_written() >= s_.target_octets) return true;
    return s_.duration_s > 0 && static_cast<double>(clock_) / 1e6 >= s_.duration_s;
  }
  void schedule(Actor actor, uint32_t index, uint64_t at) { queue_.push({at, actor, index}); }
  uint64_t after_ms(uint64_t lo, uint64_t hi) { return clock_ + rng_.range(lo * 1000, hi * 1000); }
  std::span<const uint8_t> random_bytes(size_t n) {
    return std::span<const uint8_t>(pool_).subspan(rng_.range(0, pool_.size() - n), n);
  }

  // --- setting up the population -----------------------------------------------------
  void make_bsses() {
    for (int a = 0; a < s_.access_points; ++a) {
      const auto& oui = ap_ouis[a % ap_ouis.size()];
      const uint64_t tsf = rng_.range(1, 1ull << 40);
      for (int radio = 0; radio < 2; ++radio) {
        const uint8_t channel = radio == 0 ? channels_24[a % channels_24.size()] : channels_5[a % channels_5.size()];
        const int8_t signal = static_cast<int8_t>(-35 - static_cast<int>(rng_.range(0, 45)));
        for (int i = 0; i < s_.ssids_per_radio; ++i) {
          Bss b;
          b.profile.bssid = MacAddress{{oui[0], oui[1], oui[2], 0x3c, static_cast<uint8_t>(a),
                                        static_cast<uint8_t>(radio << 4 | i)}};
          b.profile.ssid = ssid_names[i];
          b.profile.channel = channel;
          b.profile.frequency = frequency_of(channel);
          b.profile.akm = Akm::psk;
          b.tsf_offset = tsf;
          b.signal = signal;
          b.access_point = a;
          const auto index = static_cast<uint32_t>(bsses_.size());
          b.beacon_due = rng_.range(0, beacon_period_us - 1);
          schedule(Actor::beacon, index, b.beacon_due);
          bsses_.push_back(std::move(b));
        }
      }
    }
  }

  MacAddress client_mac(uint32_t i) {
    const auto& oui = client_ouis[rng_.range(0, client_ouis.size() - 1)];
    return MacAddress{{oui[0], oui[1], oui[2], static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
                       static_cast<uint8_t>(rng_.next())}};
  }

  void make_stations() {
    for (int i = 0; i < s_.stations; ++i) {
      Station st;
      st.profile.mac = client_mac(static_cast<uint32_t>(i));
      st.profile.ht = !rng_.chance(0.05);
      st.profile.vht = st.profile.ht && rng_.chance(0.75);
      st.profile.rrm = rng_.chance(0.7);
      st.profile.wnm = rng_.chance(0.6);
      const int ap = static_cast<int>(rng_.range(0, s_.access_points - 1));
      const int radio = st.profile.vht && rng_.chance(0.8) ? 1 : 0;
      const int ssid = static_cast<int>(rng_.range(0, s_.ssids_per_radio - 1));
      st.bss = (ap * 2 + radio) * s_.ssids_per_radio + ssid;
      st.signal = static_cast<int8_t>(-40 - static_cast<int>(rng_.range(0, 40)));
      st.fail_first_auth = s_.failed_auth_every > 0 && (i + 1) % s_.failed_auth_every == 0;
      const double join = static_cast<double>(rng_.range(0, static_cast<uint64_t>(s_.join_window_s * 1e6))) / 1e6;
      const auto later = [&] { return join + s_.roam_after_s + rng_.range(0, uint64_t(s_.roam_within_s * 1000)) / 1e3; };
      if (s_.access_points > 1 && rng_.chance(s_.roam_fraction)) st.roam_at = later();
      else if (rng_.chance(s_.leave_fraction)) st.leave_at = later();
      stations_.push_back(st);
      schedule(Actor::station, static_cast<uint32_t>(i), static_cast<uint64_t>(join * 1e6));
    }
  }

  void make_probers() {
    for (int i = 0; i < s_.probers; ++i) {
      Prober p;
      // Randomised addresses: locally administered, unicast.
      const uint64_t r = rng_.next();
      p.profile.mac = MacAddress{{static_cast<uint8_t>((r & 0xfc) | 0x02), uint8_t(r >> 8), uint8_t(r >> 16),
                                  uint8_t(r >> 24), uint8_t(r >> 32), uint8_t(r >> 40)}};
      p.profile.vht = rng_.chance(0.5);
      p.signal = static_cast<int8_t>(-65 - static_cast<int>(rng_.range(0, 25)));
      probers_.push_back(p);
      schedule(Actor::prober, static_cast<uint32_t>(i), rng_.range(0, 10'000'000));
    }
  }

  // --- sending -----------------------------------------------------------------------
  // Writes the frame in `f_` on the BSS's channel at the medium clock and
  // moves the clock past it. Stations and APs are heard at their own levels.
  void send(const Bss& bss, int8_t signal, uint8_t rate_500k) {
    Radio radio;
    radio.tsft = clock_ + bss.tsf_offset;
    radio.rate_500k = rate_500k;
    radio.frequency = bss.profile.frequency;
    radio.signal_dbm = static_cast<int8_t>(signal + static_cast<int>(rng_.range(0, 6)) - 3);
    radio.antenna = static_cast<uint8_t>(rng_.range(0, 1));
    out_.write(capture_epoch_us + clock_, radio, f_.bytes(), rng_.chance(s_.bad_fcs_rate));
    // Airtime as if at 600 Mb/s: keeps the stamps in order without the
    // traffic of every channel queueing on one imaginary medium.
    clock_ += sifs_us + f_.size() / 75;
    f_.clear();
  }
  uint8_t mgmt_rate(const Bss& b) const { return b.profile.five_ghz() ? 12 : 2; }
  void send_ack(const Bss& bss, const MacAddress& ra, int8_t signal) {
    ack(f_, ra);
    send(bss, signal, 48);
  }
  // A unicast frame from the AP, then the station's ACK.
  void from_ap(Bss& bss, Station& st, uint8_t rate) {
    send(bss, bss.signal, rate);
    send_ack(bss, bss.profile.bssid, st.signal);
  }
  // A unicast frame from the station, then the AP's ACK.
  void from_station(Bss& bss, Station& st, uint8_t rate) {
    send(bss, st.signal, rate);
    send_ack(bss, st.profile.mac, bss.signal);
  }
  BssLoad load_of(const Bss& b) {
    return {b.associated, static_cast<uint8_t>(std::min<int>(255, 20 + b.associated * 6 + int(rng_.range(0, 20))))};
  }

  // --- access points -----------------------------------------------------------------
  void on_beacon(uint32_t index) {
    Bss& b = bsses_[index];
    Tim tim;
    tim.dtim_count = b.dtim_count;
    tim.aids = b.buffered_aids;
    b.dtim_count = static_cast<uint8_t>(b.dtim_count == 0 ? tim.dtim_period - 1 : b.dtim_count - 1);
    beacon(f_, b.profile, b.seq++, clock_ + b.tsf_offset, tim, load_of(b));
    send(b, b.signal, mgmt_rate(b));
    b.beacon_due += beacon_period_us;  // target beacon transmission times do not drift
    schedule(Actor::beacon, index, b.beacon_due);
  }

  // Up to `limit` BSSIDs of other access points with this band and SSID.
  std::vector<BssProfile> neighbors_of(const Bss& b, size_t limit) const {
    std::vector<BssProfile> out;
    for (const auto& n : bsses_) {
      if (out.size() == limit) break;
      if (n.access_point != b.access_point && n.profile.ssid == b.profile.ssid &&
          n.profile.five_ghz() == b.profile.five_ghz())
        out.push_back(n.profile);
    }
    return out;
  }

  // The access points on a channel answer a wildcard probe.
  void answer_probe(uint8_t channel, const MacAddress& from, int8_t signal, size_t limit) {
    size_t answered = 0;
    for (auto& b : bsses_) {
      if (b.profile.channel != channel || answered == limit) continue;
      probe_response(f_, b.profile, from, b.seq++, clock_ + b.tsf_offset, load_of(b));
      send(b, b.signal, mgmt_rate(b));
      send_ack(b, b.profile.bssid, signal);
      ++answered;
    }
  }

  // --- passers-by ----------------------------------------------------------------------
  void on_prober(uint32_t index) {
    Prober& p = probers_[index];
    const Bss& on = bsses_[rng_.range(0, bsses_.size() - 1)];
    probe_request(f_, p.profile, "", on.profile.channel, p.seq++);
    send(on, p.signal, mgmt_rate(on));
    answer_probe(on.profile.channel, p.profile.mac, p.signal, 4);
    schedule(Actor::prober, index, after_ms(2000, 12000));
  }

  // --- clients ---------------------------------------------------------------------------
  void on_station(uint32_t index) {
    Station& st = stations_[index];
    Bss& b = bsses_[st.bss];
    switch (st.state) {
      case StaState::probing: probe(st, b); break;
      case StaState::authenticating: authenticate(st, b); break;
      case StaState::associating: associate(st, b); break;
      case StaState::handshake: handshake(st, b); break;
      case StaState::setup: set_up(st, b); break;
      case StaState::connected: connected(index, st, b); return;
      case StaState::sleeping: wake(st, b); break;
      case StaState::gone: return;
    }
    if (st.state == StaState::gone) return;
    const bool quick = st.state != StaState::connected && st.state != StaState::probing;
    schedule(Actor::station, index, quick ? after_ms(1, 6) : next_burst());
  }
  uint64_t next_burst() { return clock_ + static_cast<uint64_t>(rng_.exponential(s_.burst_gap_s) * 1e6) + 1; }

  void probe(Station& st, Bss& b) {
    probe_request(f_, st.profile, "", b.profile.channel, st.seq++);
    send(b, st.signal, mgmt_rate(b));
    answer_probe(b.profile.channel, st.profile.mac, st.signal, 3);
    probe_request(f_, st.profile, b.profile.ssid, b.profile.channel, st.seq++);
    send(b, st.signal, mgmt_rate(b));
    probe_response(f_, b.profile, st.profile.mac, b.seq++, clock_ + b.tsf_offset, load_of(b));
    from_ap(b, st, mgmt_rate(b));
    st.state = StaState::authenticating;
  }

  void authenticate(Station& st, Bss& b) {
    authentication(f_, b.profile.bssid, st.profile.mac, b.profile.bssid, st.seq++, 1, 0);
    from_station(b, st, mgmt_rate(b));
    const bool refuse = st.fail_first_auth;
    authentication(f_, st.profile.mac, b.profile.bssid, b.profile.bssid, b.seq++, 2, refuse ? 1 : 0);
    from_ap(b, st, mgmt_rate(b));
    st.fail_first_auth = false;
    st.state = refuse ? StaState::probing : StaState::associating;
  }

  void associate(Station& st, Bss& b) {
    const bool re = st.previous_bss >= 0;
    const MacAddress* current = re ? &bsses_[st.previous_bss].profile.bssid : nullptr;
    association_request(f_, st.profile, b.profile, st.seq++, re, current);
    from_station(b, st, mgmt_rate(b));
    st.aid = b.next_aid++;
    if (b.next_aid > 2007) b.next_aid = 1;
    association_response(f_, b.profile, st.profile.mac, b.seq++, 0, st.aid, re);
    from_ap(b, st, mgmt_rate(b));
    ++b.associated;
    st.previous_bss = -1;
    st.handshake_step = 1;
    st.state = StaState::handshake;
  }

  void handshake(Station& st, Bss& b) {
    const auto anonce = random_bytes(32);
    const auto snonce = random_bytes(32);
    HandshakeKeys keys{st.replay, anonce.first<32>(), snonce.first<32>(), random_bytes(72)};
    const int m = st.handshake_step;
    if (m == 1 || m == 3) {
      eapol_key(f_, m, b.profile, st.profile, b.seq++, keys);
      from_ap(b, st, 48);
    } else {
      eapol_key(f_, m, b.profile, st.profile, st.seq++, keys);
      from_station(b, st, 48);
    }
    if (++st.handshake_step > 4) {
      st.replay += 2;
      st.state = StaState::setup;
    }
  }

  void set_up(Station& st, Bss& b) {
    const uint8_t rate = mgmt_rate(b);
    if (st.profile.ht) {
      const uint16_t seq = st.seq++;
      addba_request(f_, b.profile.bssid, st.profile.mac, b.profile.bssid, seq, st.token, 0, st.seq);
      from_station(b, st, rate);
      addba_response(f_, st.profile.mac, b.profile.bssid, b.profile.bssid, b.seq++, st.token++, 0);
      from_ap(b, st, rate);
    }
    if (st.profile.rrm) {
      neighbor_report_request(f_, b.profile.bssid, st.profile.mac, st.seq++, st.token);
      from_station(b, st, rate);
      neighbor_report_response(f_, b.profile.bssid, st.profile.mac, b.seq++, st.token++, neighbors_of(b, 3));
      from_ap(b, st, rate);
    }
    st.state = StaState::connected;
  }

  void connected(uint32_t index, Station& st, Bss& b) {
    const double now_s = static_cast<double>(clock_) / 1e6;
    if (st.roam_at >= 0 && now_s >= st.roam_at) {
      st.roam_at = -1;
      steer(index, st, b);
      return;
    }
    if (st.leave_at >= 0 && now_s >= st.leave_at) {
      deauthentication(f_, b.profile.bssid, st.profile.mac, b.profile.bssid, st.seq++, 8, true);
      from_station(b, st, mgmt_rate(b));
      --b.associated;
      st.state = StaState::gone;
      return;
    }
    if (rng_.chance(0.06)) {
      go_to_sleep(index, st, b);
      return;
    }
    if (rng_.chance(0.03)) {
      null_data(f_, b.profile.bssid, st.profile.mac, st.seq++, false, st.profile.ht ? 0 : -1);
      from_station(b, st, 48);
    } else {
      data_burst(st, b);
    }
    schedule(Actor::station, index, next_burst());
  }

  void data_burst(Station& st, Bss& b) {
    const auto frames = rng_.range(1, 6);
    if (rng_.chance(0.05)) {
      rts(f_, b.profile.bssid, st.profile.mac, 300);
      send(b, st.signal, 48);
      cts(f_, st.profile.mac, 250);
      send(b, b.signal, 48);
    }
    // HT stations aggregate longer bursts in one direction and answer them
    // with one block ack; the rest are acknowledged frame by frame.
    if (st.profile.ht && frames >= 3) {
      const bool downlink = !rng_.chance(0.35);
      const uint16_t start = downlink ? b.seq : st.seq;
      for (uint64_t i = 0; i < frames; ++i) data_frame(st, b, downlink, false);
      const auto& receiver = downlink ? st.profile.mac : b.profile.bssid;
      const auto& transmitter = downlink ? b.profile.bssid : st.profile.mac;
      block_ack(f_, transmitter, receiver, 0, start);
      send(b, downlink ? st.signal : b.signal, 48);
      return;
    }
    for (uint64_t i = 0; i < frames; ++i) data_frame(st, b, !rng_.chance(0.35));
  }

  void data_frame(Station& st, Bss& b, bool downlink, bool acked = true) {
    const size_t size = rng_.chance(0.55) ? rng_.range(1200, 1508) : rng_.range(48, 200);
    const int tid = rng_.chance(0.9) ? 0 : 6;
    const uint8_t rate = static_cast<uint8_t>(rng_.chance(0.5) ? 108 : 72);
    const auto body = random_bytes(size);
    const int copies = rng_.chance(0.04) ? 2 : 1;
    if (downlink) {
      const uint16_t seq = b.seq++;
      const uint64_t pn = st.pn_down++;
      for (int c = 0; c < copies; ++c) {
        protected_qos_data(f_, b.profile.bssid, st.profile.mac, false, seq, tid, pn, body, c ? fc_retry : 0);
        if (acked) from_ap(b, st, rate);
        else send(b, b.signal, rate);
      }
    } else {
      const uint16_t seq = st.seq++;
      const uint64_t pn = st.pn_up++;
      for (int c = 0; c < copies; ++c) {
        protected_qos_data(f_, b.profile.bssid, st.profile.mac, true, seq, tid, pn, body, c ? fc_retry : 0);
        if (acked) from_station(b, st, rate);
        else send(b, st.signal, rate);
      }
    }
  }

  void go_to_sleep(uint32_t index, Station& st, Bss& b) {
    null_data(f_, b.profile.bssid, st.profile.mac, st.seq++, true, st.profile.ht ? 0 : -1);
    from_station(b, st, 48);
    st.pending_down = static_cast<int>(rng_.range(0, 3));
    if (st.pending_down > 0) b.buffered_aids.push_back(st.aid);
    st.state = StaState::sleeping;
    schedule(Actor::station, index, after_ms(100, 400));
  }

  void wake(Station& st, Bss& b) {
    if (st.pending_down > 0 && !st.profile.ht) {
      ps_poll(f_, b.profile.bssid, st.profile.mac, st.aid);
      send(b, st.signal, 48);
    } else {
      null_data(f_, b.profile.bssid, st.profile.mac, st.seq++, false, st.profile.ht ? 0 : -1);
      from_station(b, st, 48);
    }
    for (; st.pending_down > 0; --st.pending_down) data_frame(st, b, true);
    std::erase(b.buffered_aids, st.aid);
    st.state = StaState::connected;
  }

  // A BSS transition: the station may ask first; the AP proposes the other
  // APs of its SSID; a station that supports it accepts and reassociates.
  void steer(uint32_t index, Station& st, Bss& b) {
    const uint8_t rate = mgmt_rate(b);
    if (st.profile.wnm && rng_.chance(0.5)) {
      bss_transition_query(f_, b.profile.bssid, st.profile.mac, st.seq++, st.token);
      from_station(b, st, rate);
    }
    const auto candidates = neighbors_of(b, 3);
    bss_transition_request(f_, b.profile.bssid, st.profile.mac, b.seq++, st.token, candidates);
    from_ap(b, st, rate);
    const bool accept = st.profile.wnm && !candidates.empty();
    bss_transition_response(f_, b.profile.bssid, st.profile.mac, st.seq++, st.token++,
                            accept ? &candidates.front().bssid : nullptr);
    from_station(b, st, rate);
    if (!accept) {
      schedule(Actor::station, index, next_burst());
      return;
    }
    --b.associated;
    std::erase(b.buffered_aids, st.aid);
    st.previous_bss = st.bss;
    for (size_t i = 0; i < bsses_.size(); ++i)
      if (bsses_[i].profile.bssid == candidates.front().bssid) st.bss = static_cast<int>(i);
    st.state = StaState::associating;
    schedule(Actor::station, index, after_ms(2, 10));
  }

  const Scenario& s_;
  RadiotapPcapWriter& out_;
  Rng rng_;
  FrameBuf f_;
  std::vector<uint8_t> pool_;  // random octets standing for ciphertext, nonces and MICs
  std::vector<Bss> bsses_;
  std::vector<Station> stations_;
  std::vector<Prober> probers_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
  uint64_t clock_ = 0;  // microseconds since the capture began
};

}  // namespace

SynthResult synthesize(const Scenario& scenario, RadiotapPcapWriter& out) { return World(scenario, out).run(); }

}  // namespace tarnwick::synth
