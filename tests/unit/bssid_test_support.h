#pragma once
// A record context in memory whose frame context the tests set by hand, so
// BSSID and client operations can be driven frame by frame with exact times.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dissector/dot11.h"
#include "fixtures/capture_builder.h"
#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick::testing_support {

using fixtures::Bytes;

inline const MacAddress ap = fixtures::mac("00:11:22:33:44:51");
inline const MacAddress sta = fixtures::mac("a4:5e:60:01:02:03");
inline const Bytes basic_rates{0x82, 0x84, 0x8b, 0x96};

// SSID "lab", the basic rates and DS channel 6, then `extra`.
inline Bytes lab_elements(const Bytes& extra = {}) {
  return fixtures::concat({fixtures::ssid_element("lab"), fixtures::element(1, basic_rates),
                           fixtures::element(3, {6}), extra});
}

inline Bytes beacon_from(const MacAddress& bssid, const Bytes& elements, uint16_t interval = 100) {
  return fixtures::management_frame(8, fixtures::broadcast, bssid, bssid, fixtures::beacon_body(interval, elements));
}

inline Bytes probe_response_to(const MacAddress& client, const MacAddress& bssid, const Bytes& elements) {
  return fixtures::management_frame(5, client, bssid, bssid, fixtures::beacon_body(100, elements));
}

struct RadioContext {
  std::optional<int> rssi = std::nullopt;
  std::optional<int> frequency = std::nullopt;
};

class RecordBench {
 public:
  RecordBench() { context_.frame.bssid = ap; }

  RecordContext& context() { return context_; }
  RecordContext* operator->() { return &context_; }
  BSSID& record(const MacAddress& mac = ap) { return context_.get_or_create_bssid(mac); }
  Client& client(const MacAddress& mac = sta) { return context_.get_or_create_client(mac); }

  // Makes `bytes` the context's next frame, heard at `time`.
  Dot11Frame frame_at(double time, Bytes bytes, RadioContext radio = {}) {
    frames_.push_back(std::move(bytes));
    ++context_.frame.number;
    context_.frame.time = time;
    context_.frame.rssi = radio.rssi;
    context_.frame.frequency = radio.frequency;
    Dot11Frame frame(frames_.back(), false);
    context_.frame.bssid = frame.bssid();
    return frame;
  }

  std::vector<std::string> invalid_reasons() const {
    std::vector<std::string> reasons;
    const auto& invalid = context_.invalid_frames();
    for (size_t i = 0; i < invalid.kept(); ++i) reasons.push_back(invalid.reason(i));
    return reasons;
  }

 private:
  RecordContext context_;
  std::deque<Bytes> frames_;
};

using BssidEvents = std::vector<std::pair<BSSID_Events_ID, std::string>>;
using ClientEvents = std::vector<std::pair<Client_Events_ID, std::string>>;

template <class Id>
std::vector<std::pair<Id, std::string>> events_with_ids(const std::vector<Event>& events) {
  std::vector<std::pair<Id, std::string>> out;
  for (const Event& e : events) out.emplace_back(static_cast<Id>(e.event_id()), e.info());
  return out;
}
inline BssidEvents events_of(const BSSID& b) { return events_with_ids<BSSID_Events_ID>(b.events); }
inline ClientEvents events_of(const Client& c) { return events_with_ids<Client_Events_ID>(c.events); }

// A valid record from one beacon at `time`.
inline BSSID& first_beacon(RecordBench& e, const Bytes& elements, RadioContext radio = {}, uint16_t interval = 100,
                           double time = 1000.0) {
  BSSID& b = e.record();
  b.process_first_beacon(e.frame_at(time, beacon_from(ap, elements, interval), radio));
  return b;
}

}  // namespace tarnwick::testing_support
