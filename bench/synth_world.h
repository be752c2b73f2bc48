#pragma once
// A small simulated wireless network that writes what a sniffer would have
// seen: access points beaconing every 102.4 TU, clients probing,
// authenticating, associating, running the 4-way handshake, exchanging
// protected QoS data with retries, sleeping and waking, negotiating block ack,
// asking for neighbor reports, being steered to another BSS and leaving;
// passers-by that only probe; a few frames with a bad FCS.
//
// The population is fixed by the scenario, so a longer capture has more
// frames but not more stations: what grows with the file is traffic.
#include <cstdint>

#include "capture_synth.h"

namespace tarnwick::synth {

struct Scenario {
  uint64_t seed = 1;
  int access_points = 8;     // each with a 2.4 GHz and a 5 GHz radio
  int ssids_per_radio = 3;   // BSSIDs per radio, on consecutive MACs from the radio's base MAC
  int stations = 400;        // clients that join and exchange data
  int probers = 150;         // passers-by that only probe
  double join_window_s = 3;  // stations start joining within this time
  double burst_gap_s = 0.1;  // mean time between a station's data bursts
  double bad_fcs_rate = 0.002;
  int failed_auth_every = 40;   // every Nth station's first authentication is refused (0: none)
  double roam_fraction = 0.1;   // stations steered once to another AP by a BSS transition request
  double leave_fraction = 0.05;  // stations that disassociate and leave
  double roam_after_s = 5, roam_within_s = 60;  // when, after joining, roams and leaves happen
  uint64_t target_octets = 0;  // stop when the file reaches this size (0: no limit)
  double duration_s = 0;       // stop after this much capture time (0: no limit)
};

struct SynthResult {
  uint64_t frames = 0;
  uint64_t octets = 0;
  double capture_seconds = 0;
};

// Runs the scenario into the writer until one of its limits is reached.
SynthResult synthesize(const Scenario& scenario, RadiotapPcapWriter& out);

}  // namespace tarnwick::synth
