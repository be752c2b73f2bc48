// Verdicts of real captures, each read in tshark beforehand (the frames the
// comment names): the cause of the client's last join attempt, the frames of
// its display filter, and how much of its traffic the capture missed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/quiet_log.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

TEST(RealCaptureVerdicts, PinnedClients) {
  struct Case {
    const char* capture;
    const char* client;
    VerdictCause cause;
    VerdictConfidence confidence;
    const char* display_filter;
    std::optional<double> join_ms;
  };
  const Case cases[] = {
      // M1 (replay counters 1-4) answered by M2 four times, no M3, deauthentication
      // by the AP with reason 6 at frame 16.
      {"chrissanders-packets/3e80211_wpaauthfail.pcapng", "ac:cf:5c:78:6c:9c", VerdictCause::wrong_passphrase_likely,
       VerdictConfidence::high, "frame.number >= 4 && frame.number <= 16", std::nullopt},
      // Authentication at frame 78 (5.643955 s), M1-M4 at 87-94, first protected
      // data from the client at 99, from the AP to it at 102 (5.846994 s).
      {"wireshark-wiki/wpa-Induction.pcap", "00:0d:93:82:36:3a", VerdictCause::joined, VerdictConfidence::high,
       "frame.number >= 78 && frame.number <= 102", 203.0},
      // M1 at 12, M3 at 13, 14 and 16 with replay counters 14-16 (the AP never got
      // M4); no M4 from the client.
      {"aircrack-ng/test1.pcap", "98:ff:d0:74:83:6d", VerdictCause::m3_unanswered, VerdictConfidence::high,
       "frame.number >= 7 && frame.number <= 16", std::nullopt},
      // M2 (2 and 3, at 20.5 and 20.9 s), then 4.3 s later M1 (4, replay counter 15),
      // M2 (5), M4 (6, replay counter 16): the new M1 begins the attempt that
      // joined; the M3 that M4 answers was not captured.
      {"aircrack-ng/MOM1.cap", "00:21:00:ab:55:a9", VerdictCause::joined_handshake_not_captured,
       VerdictConfidence::medium, "frame.number >= 4 && frame.number <= 6", std::nullopt},
      // SAE commit 5 and 7, confirm 10 and 12, association 14/16, M1-M4 18-24,
      // then an action frame and teardowns: no data both ways, so no join time.
      {"wifi-example-captures/sae_simple_psk.pcapng", "02:00:00:00:00:00", VerdictCause::joined,
       VerdictConfidence::high, "frame.number >= 5 && frame.number <= 24", std::nullopt},
      // 802.1X: EAP identity, PEAP offered and refused by a NAK (311), MD5 chosen,
      // EAP Success at 320, then no key exchange and no data until the client
      // leaves with reason 3 at 369.
      {"eapmd5pass/EAPMD5-Challenge-01.cap", "00:18:4d:d6:ed:db", VerdictCause::torn_down_during_join,
       VerdictConfidence::high, "frame.number >= 291 && frame.number <= 369", std::nullopt},
  };
  tarnwick::testing::QuietLog quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    const auto path = shared_capture(c.capture);
    TARNWICK_REQUIRE_SHARED(path);
    WirelessCompanion engine(path.string(), Options{});
    const Client* client = engine.context().find_client(*MacAddress::parse(c.client));
    ASSERT_NE(client, nullptr);
    const JoinVerdict& v = client->verdict.last;
    EXPECT_EQ(verdict_cause_name(v.cause), verdict_cause_name(c.cause)) << v.text;
    EXPECT_EQ(verdict_confidence_name(v.confidence), verdict_confidence_name(c.confidence)) << v.text;
    EXPECT_EQ(v.display_filter(), c.display_filter);
    ASSERT_EQ(v.join_ms.has_value(), c.join_ms.has_value()) << v.text;
    if (c.join_ms) {
      EXPECT_NEAR(*v.join_ms, *c.join_ms, 0.05);
    }
  }
}

}  // namespace
