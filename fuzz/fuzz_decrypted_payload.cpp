// libFuzzer target: the payload of a protected data frame as an attacker
// would send it, under a temporal key the fuzzer knows (given as tk:), so
// the MIC matches and the plaintext reaches the payload reading (LLC/SNAP,
// IPv4/IPv6, ARP, EAPOL with its key messages). The first octet picks the
// direction, the TID and the Retry bit; the rest is the plaintext.
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/frame_protection.h"
#include "dissector/dot11.h"
#include "records/client.h"
#include "records/record_context.h"

namespace {

using namespace tarnwick;

const MacAddress ap{{0x02, 0, 0, 0, 0x0a, 0x01}};
const MacAddress station{{0x02, 0, 0, 0, 0x0c, 0x01}};
const std::vector<uint8_t> known_key(16, 0x42);

std::vector<uint8_t> header(bool uplink, uint8_t tid, bool retry) {
  std::vector<uint8_t> h = {0x88, static_cast<uint8_t>((uplink ? 0x01 : 0x02) | 0x40 | (retry ? 0x08 : 0)), 0, 0};
  const MacAddress& a1 = uplink ? ap : station;
  const MacAddress& a2 = uplink ? station : ap;
  h.insert(h.end(), a1.octets.begin(), a1.octets.end());
  h.insert(h.end(), a2.octets.begin(), a2.octets.end());
  h.insert(h.end(), ap.octets.begin(), ap.octets.end());
  h.insert(h.end(), {0x10, 0x00, tid, 0x00});
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static RecordContext* context = [] {
    Options options;
    options.keys.push_back(parse_key_entry("tk:42424242424242424242424242424242", "fuzz"));
    return new RecordContext(options);
  }();
  static uint64_t pn = 0;
  const bool uplink = data[0] & 1, retry = data[0] & 2;
  const uint8_t tid = (data[0] >> 2) & 0x0f;
  std::vector<uint8_t> frame = header(uplink, tid, retry);
  TemporalKey sender(FrameCipher::ccmp128, known_key);
  std::vector<uint8_t> body(size + 32);
  body.resize(sender.seal(frame, ++pn, 0, std::span<const uint8_t>(data + 1, size - 1), body));
  frame.insert(frame.end(), body.begin(), body.end());
  context->frame.bssid = ap;
  ++context->frame.number;
  Client& client = context->get_or_create_client(station);
  const Dot11Frame dot11(frame, false);
  if (uplink)
    client.process_qos_data_from(dot11);
  else
    client.process_qos_data_to(dot11);
  // Keep the timeline from growing without bound over a long run.
  if (client.events.size() > 10000) client.events.clear();
  return 0;
}
