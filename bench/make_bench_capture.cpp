// make-bench-capture OUTPUT SIZE_MB [SEED [STATIONS]]
// Writes a radiotap pcap capture of about SIZE_MB megabytes (10^6 octets) of
// a busy enterprise network: tens of BSSIDs, hundreds of clients joining with
// WPA2 handshakes and exchanging protected QoS data, passers-by probing. The
// same seed gives the same file. STATIONS changes how many clients join
// (400 by default): many stations measure what each record costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "synth_world.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s OUTPUT.pcap SIZE_MB [SEED [STATIONS]]\n", argv[0]);
    return 2;
  }
  try {
    const double size_mb = std::stod(argv[2]);
    if (!(size_mb > 0)) throw std::invalid_argument("SIZE_MB must be positive");
    tarnwick::synth::Scenario scenario;
    scenario.seed = argc >= 4 ? std::stoull(argv[3]) : 1;
    if (argc == 5) {
      scenario.stations = std::stoi(argv[4]);
      if (scenario.stations <= 0) throw std::invalid_argument("STATIONS must be positive");
    }
    scenario.target_octets = static_cast<uint64_t>(size_mb * 1e6);

    const auto start = std::chrono::steady_clock::now();
    tarnwick::synth::RadiotapPcapWriter out(argv[1]);
    const auto result = tarnwick::synth::synthesize(scenario, out);
    out.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %llu frames, %.1f MB, %.1f s of capture, written in %.2f s\n", argv[1],
                static_cast<unsigned long long>(result.frames), static_cast<double>(result.octets) / 1e6,
                result.capture_seconds, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-bench-capture: %s\n", e.what());
    return 1;
  }
  return 0;
}
