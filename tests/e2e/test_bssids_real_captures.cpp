// BSSIDs read from real public captures agree with tshark's reading of their
// beacons:
//   tshark -r FILE -Y wlan.fc.type_subtype==8 -T fields -e wlan.bssid -e wlan.ssid
//          -e wlan.ds.current_channel | sort | uniq -c
// and, for the security summary, with the order of the WPA (221) and RSN (48)
// elements and the RSN group cipher (-e wlan.tag.number -e wlan.rsn.gcs.type).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fixtures/capture_builder.h"
#include "test_environment.h"
#include "records/bssid.h"
#include "engine/wireless_companion.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

struct ExpectedBssid {
  const char* ssid;
  bool hidden;
  std::optional<int> channel;
  int64_t beacon_count;
  const char* security;
};

using Expected = std::map<std::string, ExpectedBssid>;

std::unique_ptr<WirelessCompanion> analyse(const std::string& relative) {
  auto previous = Logger::set_sink([](auto, auto) {});
  auto engine = std::make_unique<WirelessCompanion>(shared_capture(relative).string(), Options{});
  Logger::set_sink(previous);
  return engine;
}

// The valid records are exactly the expected BSSIDs, each as expected.
void expect_valid_bssids(const WirelessCompanion& engine, const Expected& expected) {
  size_t valid = 0;
  for (const auto& [mac, record] : engine.context().bssids) {
    if (!record->valid) continue;
    ++valid;
    const auto it = expected.find(mac.to_string());
    ASSERT_NE(it, expected.end()) << "unexpected valid BSSID " << mac.to_string();
    const ExpectedBssid& want = it->second;
    EXPECT_EQ(record->ssid, want.ssid) << it->first;
    EXPECT_EQ(record->ssid_hidden, want.hidden) << it->first;
    EXPECT_EQ(record->channel, want.channel) << it->first;
    EXPECT_EQ(record->beacon_count, want.beacon_count) << it->first;
    EXPECT_EQ(record->security, want.security) << it->first;
  }
  EXPECT_EQ(valid, expected.size());
}

// Beacons only, 13 BSSIDs on channels 1 to 13: hidden networks sent as a
// zero-length SSID (tshark: <MISSING>) and as NUL octets (tshark: 00...),
// and one SSID in Korean.
TEST(BssidsOfRealCaptures, AirodumpSample1MatchesTsharkBeaconForBeacon) {
  const std::string path = "airodump-ehn1225/80211-sample1.pcap";
  TARNWICK_REQUIRE_SHARED(shared_capture(path));
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  EXPECT_EQ(engine->context().stat(RecordContext::invalid_frames_stat), 0u);
  const char* wpa_then_tkip_rsn = "WPA WPA2 transition ";
  const Expected expected = {
      {"00:07:88:e6:99:77", {"", true, 5, 12, "WPA "}},
      {"02:07:88:e6:99:77", {"SO070VOIP", false, 5, 11, wpa_then_tkip_rsn}},
      {"08:5d:dd:2e:02:a9", {"olleh_WiFi_02A5", false, 2, 5, wpa_then_tkip_rsn}},
      {"64:ee:b7:0d:72:e4", {"", false, 1, 6, "WPA "}},
      {"64:ee:b7:0d:72:e5", {"SO070VOIP72E3", false, 1, 7, wpa_then_tkip_rsn}},
      {"64:ee:b7:0d:ed:87", {"", false, 11, 5, "WPA "}},
      {"64:ee:b7:0d:ed:88", {"SO070VOIPED86", false, 11, 7, wpa_then_tkip_rsn}},
      {"88:36:6c:0d:63:36", {"WS260", false, 12, 1, ""}},
      {"88:36:6c:18:17:1a", {"SOOOO", false, 13, 4, "WPA2 "}},
      {"88:36:6c:9e:83:c0", {"\xec\x9c\xa4\xec\x84\xb1", false, 8, 6, "WPA2 "}},
      {"88:3c:1c:2b:a1:1c", {"U+NetA11D", false, 1, 2, "WPA2 "}},
      {"e4:be:ed:b3:5b:21", {"", false, 5, 54, "WPA "}},
      {"e4:be:ed:b3:5b:22", {"SO070VOIP5B20", false, 5, 41, wpa_then_tkip_rsn}},
  };
  expect_valid_bssids(*engine, expected);
  // One radio per base MAC (all but the last hex digit) of those BSSIDs.
  std::set<MacAddress> radios;
  for (const auto& [text, bssid] : expected) radios.insert(base_mac_of(*MacAddress::parse(text)));
  std::set<MacAddress> found;
  for (const auto& [base_mac, radio] : engine->context().ap_radios) found.insert(base_mac);
  EXPECT_EQ(found, radios);
}

// One beacon (Lekonora, channel 7). Six more BSSIDs answer probes only: the
// probe responses complete their records, which keep the record's initial
// beacon count of 1 and no channel (the DS Parameter Set is read from
// beacons only; tshark reads channel 6 in those responses). A BSSID seen
// only in authentication frames stays not valid.
TEST(BssidsOfRealCaptures, AircrackTest1BeaconAndProbeResponses) {
  const std::string path = "aircrack-ng/test1.pcap";
  TARNWICK_REQUIRE_SHARED(shared_capture(path));
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  expect_valid_bssids(*engine, {
      {"14:cc:20:c1:cb:2c", {"Lekonora", false, 7, 1, "WPA2 WPA "}},
      {"00:0d:58:ef:88:09", {"tmpAP", false, std::nullopt, 1, "WPA2 "}},
      {"00:0d:58:ef:88:0a", {"Vodafone", false, std::nullopt, 1, "WPA2 "}},
      {"00:0d:58:ef:88:0b", {"veles3", false, std::nullopt, 1, "WPA2 "}},
      {"24:a4:3c:fe:22:36", {"Intertelecom_FREE", false, std::nullopt, 1, "WPA2 "}},
      {"28:10:7b:94:bb:29", {"ogogo", false, std::nullopt, 1, "WPA2 "}},
      {"f8:1a:67:e5:05:62", {"Smile)", false, std::nullopt, 1, "WPA2 WPA "}},
  });
  ASSERT_EQ(engine->context().bssids.count(*MacAddress::parse("f4:ec:38:a6:2f:ea")), 1u);
  EXPECT_FALSE(engine->context().bssids.at(*MacAddress::parse("f4:ec:38:a6:2f:ea"))->valid);
  EXPECT_EQ(engine->context().bssids.at(*MacAddress::parse("14:cc:20:c1:cb:2c"))->get_auth(), "PSK ");
}

}  // namespace
