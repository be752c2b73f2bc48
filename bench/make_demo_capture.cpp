// make-demo-capture OUTPUT.pcap
// Writes a small but realistic radiotap capture to try the program on: a few
// BSSIDs beaconing, a few clients joining with WPA2 handshakes (one refused
// at its first authentication), data with retries and power save, a block
// ack agreement, neighbor reports, a BSS transition, and passers-by probing.
#include <cstdio>
#include <exception>

#include "synth_world.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
    return 2;
  }
  tarnwick::synth::Scenario demo;
  demo.seed = 2024;
  demo.access_points = 2;
  demo.ssids_per_radio = 1;
  demo.stations = 6;
  demo.probers = 3;
  demo.join_window_s = 1;
  demo.burst_gap_s = 0.4;
  demo.bad_fcs_rate = 0.003;
  demo.failed_auth_every = 6;
  demo.roam_fraction = 0.35;
  demo.leave_fraction = 0.3;
  demo.roam_after_s = 1;
  demo.roam_within_s = 2.5;
  demo.target_octets = 200'000;
  try {
    tarnwick::synth::RadiotapPcapWriter out(argv[1]);
    const auto result = tarnwick::synth::synthesize(demo, out);
    out.close();
    std::printf("%s: %llu frames, %llu octets, %.1f s of capture\n", argv[1],
                static_cast<unsigned long long>(result.frames), static_cast<unsigned long long>(result.octets),
                result.capture_seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-capture: %s\n", e.what());
    return 1;
  }
  return 0;
}
