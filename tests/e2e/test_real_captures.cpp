// The engine on real public captures: frame counts agree with tshark, and
// every capture of the corpus, damaged ones included, is read without a
// crash (the test build runs under AddressSanitizer and UBSan).
#include <gtest/gtest.h>
#include <string>
#include <optional>
#include <memory>
#include <map>
#include <vector>
#include <cstdio>

#include "fixtures/capture_builder.h"
#include "e2e/quiet_log.h"
#include "test_environment.h"
#include "vocabulary/constants.h"
#include "engine/wireless_companion.h"
#include "records/bssid.h"
#include "records/client.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using tarnwick::testing::QuietLog;

struct CaptureCase {
  const char* path;
  int type;
  uint64_t frames;      // `tshark -r FILE | wc -l`
  uint64_t fcs_errors;
};

class RealCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(RealCapture, FrameCountMatchesTshark) {
  const auto& c = GetParam();
  auto path = shared_capture(c.path);
  TARNWICK_REQUIRE_SHARED(path);
  QuietLog quiet;
  WirelessCompanion engine(path.string(), Options{});
  EXPECT_FALSE(engine.critical_error);
  EXPECT_EQ(engine.type, c.type);
  EXPECT_EQ(engine.context().frame.number, c.frames);
  EXPECT_EQ(engine.context().stat(RecordContext::fcs_errors_stat), c.fcs_errors);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, RealCapture,
    ::testing::Values(CaptureCase{"aircrack-ng/test1.pcap", file_type_radiotap, 192, 0},
                      CaptureCase{"aircrack-ng/n-02.cap", file_type_nativedot11, 218, 0},
                      CaptureCase{"aircrack-ng/wpa.cap", file_type_pellarin, 13, 0},
                      CaptureCase{"aircrack-ng/wpa3-psk.pcap", file_type_radiotap, 24, 0},
                      // tshark reads the frames before the cut and then reports the damage.
                      CaptureCase{"aircrack-ng/pmkid-not-recognized.cap", file_type_nativedot11, 20056, 0},
                      // Three frames whose radiotap flags announce an FCS that does not match.
                      CaptureCase{"tcpdump/ieee802.11_rx-stbc.pcap", file_type_radiotap, 3, 3},
                      CaptureCase{"wltrace/trace.pkt", file_type_omnipeek, 10, 0},
                      CaptureCase{"wireshark-wiki/http_PPI.cap", file_type_ppi, 140, 0},
                      CaptureCase{"wireshark-wiki/testing.cap", file_type_avs, 1623, 0},
                      // Both frames were cut by the snap length: no FCS left to check.
                      CaptureCase{"zeek/arp-who-has-radiotap.pcap", file_type_radiotap, 2, 0},
                      // Radiotap, Bluetooth, USB and cooked interfaces in one pcapng: every
                      // frame is read (tshark calls two 3-octet Bluetooth frames damaged and
                      // shows 411), the frames of other link types are counted, not analysed.
                      CaptureCase{"wireshark-wiki/pcap-ng_Wi-Fi_Bluetooth_USB_Cooked_timestamps_issue_1.ntar",
                                  file_type_radiotap, 413, 5}));

TEST(RealCaptureContents, NonUtf8SsidKeepsItsAccessPoint) {
  auto path = shared_capture("aircrack-ng/Chinese-SSID-Name.pcap");
  TARNWICK_REQUIRE_SHARED(path);
  QuietLog quiet;
  WirelessCompanion engine(path.string(), Options{});
  ASSERT_EQ(engine.context().bssids.size(), 1u);
  EXPECT_NE(engine.context().bssids.begin()->second->ssid.find("\xEF\xBF\xBD"), std::string::npos);
}

// tshark's frame count of a capture (UDP 5000 decoded as PeekRemote, as the
// program reads it); nullopt when tshark is not installed or fails.
std::optional<uint64_t> tshark_frame_count(const std::filesystem::path& path) {
  const std::string command = "tshark -r '" + path.string() + "' -d udp.port==5000,peekremote 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  uint64_t lines = 0;
  for (int c; (c = std::fgetc(pipe.get())) != EOF;)
    if (c == '\n') ++lines;
  return lines;
}

// Every capture of the corpus gives the report the frame total tshark shows,
// except where a listed reason says otherwise.
TEST(RealCaptureCorpus, FrameTotalsMatchTshark) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  TARNWICK_REQUIRE_TOOL("tshark", "tshark");
  const std::map<std::string, std::string> explained = {
      {"wireshark-wiki/pcap-ng_Wi-Fi_Bluetooth_USB_Cooked_timestamps_issue_1.ntar",
       "two 3-octet Bluetooth frames that tshark calls damaged and stops at are read and counted"},
  };
  QuietLog quiet;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (explained.count(relative)) continue;
    const auto expected = tshark_frame_count(entry.path());
    ASSERT_TRUE(expected) << relative;
    WirelessCompanion engine(entry.path().string(), Options{});
    EXPECT_EQ(engine.context().frame.number, *expected) << relative;
    ++files;
  }
  EXPECT_GT(files, 0u);
}

TEST(RealCaptureCorpus, EveryCaptureIsReadWithoutCrashing) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  QuietLog quiet;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    WirelessCompanion engine(entry.path().string(), Options{});
    ++files;
    // Whatever the file, the counters stay consistent with what was read.
    EXPECT_LE(engine.context().stat(RecordContext::fcs_errors_stat), engine.context().frame.number) << entry.path();
    EXPECT_LE(engine.context().invalid_frames().kept(), engine.context().frame.number + 1) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

// Two controller links: one opens with 115 frames of CAPWAP control, DNS,
// ARP and CDP before its first tunnel frame of bare 802.11; the other
// carries its tunnel behind two 802.1Q tags. Frames outside the tunnel are
// counted, not analysed; the tunnel runs both ways (the controller's frames
// come from UDP 5247 behind an 8-octet CAPWAP header).
TEST(RealCaptureCorpus, CapwapTunnelsOfBare80211) {
  struct Case {
    const char* path;
    uint64_t frames;         // tshark's count
    uint64_t tunnel_frames;  // `tshark -Y 'udp.port==5247 && wlan'`
    uint64_t without_ssid;   // tunnelled probe requests without an SSID element
  };
  const Case cases[] = {{"nDPI/capwap.pcap", 422, 173, 154}, {"nDPI/capwap_data.pcapng", 14, 14, 0}};
  for (const auto& c : cases) {
    auto path = shared_capture(c.path);
    TARNWICK_REQUIRE_SHARED(path);
    QuietLog quiet;
    WirelessCompanion engine(path.string(), Options{});
    EXPECT_FALSE(engine.critical_error) << c.path;
    EXPECT_EQ(engine.type, file_type_capwap_dot11) << c.path;
    EXPECT_EQ(engine.context().frame.number, c.frames) << c.path;
    EXPECT_EQ(engine.context().stat(RecordContext::non_parsed_frames_stat), c.frames - c.tunnel_frames) << c.path;
    std::string reasons;
    for (const auto& [reason, count] : engine.context().invalid_frames().by_reason())
      reasons += " [" + std::string(reason) + "] " + std::to_string(count);
    EXPECT_EQ(engine.context().stat(RecordContext::invalid_frames_stat), c.without_ssid) << c.path << reasons;
  }
}

// The clients' stories through the tunnel. Data frames' Sequence Control
// comes byte-swapped: tshark reads the client's frames 280, 281, 283 of
// capwap.pcap as sequence numbers 0, 256, 512 and those of capwap_data.pcapng
// as 775, 1031, 1287 with fragment number 6; swapped back they run 0, 1, 2
// and 1891, 1892, 1893, so no sequence jump is real. The controller's
// association response (capwap.pcap frame 274) completes the association;
// the AP radio's own ToDS frames (frames 356, 357: transmitter, receiver
// and BSSID 58:0a:20:69:0e:20) make no client.
TEST(RealCaptureCorpus, CapwapClientStories) {
  struct Case {
    const char* path;
    const char* client;
    const char* state;
    int64_t association_response;  // 0: none in the capture
  };
  const Case cases[] = {
      {"nDPI/capwap.pcap", "1c:ab:a7:f2:13:9d", "Associated", 274},
      {"nDPI/capwap_data.pcapng", "54:f2:01:e1:b2:99", "Bidirectional Traffic", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto path = shared_capture(c.path);
    TARNWICK_REQUIRE_SHARED(path);
    QuietLog quiet;
    WirelessCompanion engine(path.string(), Options{});
    ASSERT_FALSE(engine.critical_error);
    const Client* client = engine.context().find_client(fixtures::mac(c.client));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get_state(), c.state);
    std::vector<int64_t> responses;
    for (const Event& e : client->events)
      if (e.event_id() == static_cast<int>(Client_Events_ID::assoc_resp_suc))
        responses.push_back(e.frame_num().number().value_or(0));
    EXPECT_EQ(responses, c.association_response ? std::vector<int64_t>{c.association_response} : std::vector<int64_t>{});
    EXPECT_EQ(engine.context().find_client(fixtures::mac("58:0a:20:69:0e:20")), nullptr);
    for (const auto& [address, record] : engine.context().clients)
      for (const Event& e : record->events)
        EXPECT_NE(e.event_id(), static_cast<int>(Client_Events_ID::frame_seq_jump)) << address.to_string() << " frame "
                                                                              << e.frame_num().number().value_or(0);
  }
}

}  // namespace
