// Decryption speed of protected data frames: a QoS data frame of the given
// payload size opened with its temporal key (MIC checked, packet number
// checked), as the analysis does for every protected frame once keys are
// given. Bytes per second count the protected payload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/frame_protection.h"

namespace {

using tarnwick::FrameCipher;

std::vector<uint8_t> qos_header() {
  std::vector<uint8_t> h = {0x88, 0x41, 0, 0};
  for (int i = 0; i < 18; ++i) h.push_back(static_cast<uint8_t>(i));
  h.insert(h.end(), {0x30, 0x12, 0x00, 0x00});
  return h;
}

void open_frames(benchmark::State& state, FrameCipher cipher) {
  const size_t payload = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> key(tarnwick::temporal_key_length(cipher), 0x42);
  tarnwick::TemporalKey sender(cipher, key), receiver(cipher, key);
  const std::vector<uint8_t> header = qos_header(), plain(payload, 0x33);
  // A run of frames with rising packet numbers, sealed once.
  constexpr size_t frames = 256;
  std::vector<std::vector<uint8_t>> bodies(frames, std::vector<uint8_t>(payload + 32));
  for (size_t i = 0; i < frames; ++i) bodies[i].resize(sender.seal(header, i + 1, 0, plain, bodies[i]));
  std::vector<uint8_t> out(payload + 32);
  tarnwick::ReplayCounters replay;
  size_t i = 0, length = 0;
  for (auto _ : state) {
    if (i == frames) {
      i = 0;
      replay.reset();
    }
    benchmark::DoNotOptimize(receiver.open(header, bodies[i++], out, length, replay));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
}

void BM_OpenCcmp128(benchmark::State& state) { open_frames(state, FrameCipher::ccmp128); }
void BM_OpenGcmp256(benchmark::State& state) { open_frames(state, FrameCipher::gcmp256); }
void BM_OpenTkip(benchmark::State& state) { open_frames(state, FrameCipher::tkip); }
BENCHMARK(BM_OpenCcmp128)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_OpenGcmp256)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_OpenTkip)->Arg(64)->Arg(512)->Arg(1500);

}  // namespace
