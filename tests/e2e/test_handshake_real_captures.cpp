// The 4-way handshake and the 802.1X exchange read from real public captures,
// checked against tshark's reading of the same frames:
//   tshark -r FILE -Y eapol -T fields -e frame.number -e wlan.sa -e wlan.da
//          -e eap.code -e eap.type -e wlan_rsna_eapol.keydes.key_info
//          -e wlan_rsna_eapol.keydes.data_len -e _ws.col.Info
//
// Messages 2 and 4 are told apart by their key data, as tshark does: frame
// 90 of aircrack-ng/wpa2-psk-linksys.cap sets Secure in the message 2 of a
// rekey, and several clients send message 4 with a non-zero nonce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using ID = Client_Events_ID;

namespace {

bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

using Timeline = std::vector<std::pair<ID, std::string>>;

// The capture's engine; nullptr (with the test skipped, or failed under CI)
// when the shared captures are not there.
std::unique_ptr<WirelessCompanion> analyse(const std::string& relative) {
  const auto path = shared_capture(relative);
  if (!std::filesystem::exists(path)) {
    if (corpus_required()) ADD_FAILURE() << path << " is missing";
    return nullptr;
  }
  auto previous = Logger::set_sink([](auto, auto) {});
  auto engine = std::make_unique<WirelessCompanion>(path.string(), Options{});
  Logger::set_sink(previous);
  return engine;
}

#define ANALYSE_OR_SKIP(engine, relative)                                    \
  const auto engine = analyse(relative);                                     \
  if (!engine) {                                                             \
    if (corpus_required()) return;                                           \
    GTEST_SKIP() << relative << " not available (../shared/captures)";        \
  }                                                                          \
  ASSERT_FALSE(engine->critical_error)

bool is_authentication_event(ID id) {
  switch (id) {
    case ID::eap_key_to:
    case ID::eap_key_from:
    case ID::eapol_4_way_complete:
    case ID::eap_start:
    case ID::eap_logoff:
    case ID::eap_id_req:
    case ID::eap_id_resp:
    case ID::eap_req:
    case ID::eap_resp:
    case ID::eap_nak_to:
    case ID::eap_nak_from:
    case ID::eap_sucess:
    case ID::eap_failure:
    case ID::psk_auth_error:
    case ID::eapol_error:
    case ID::invalid_key_data:
      return true;
    default:
      return false;
  }
}

// An EAPOL-Key row's message without its key details (replay counter, Key
// Information): those are read against tshark for every message of the
// corpus in the client facts test, these tests read which message comes when.
std::string without_key_details(const std::string& info) {
  const size_t details = info.find(" (replay counter ");
  if (details == std::string::npos) return info;
  const size_t end = info.find(')', details);
  return info.substr(0, details) + (end == std::string::npos ? "" : info.substr(end + 1));
}

// The client's 802.1X and EAPOL events, in timeline order.
Timeline authentication_events(const WirelessCompanion& engine, const char* station) {
  const Client* client = engine.context().find_client(mac(station));
  if (!client) {
    ADD_FAILURE() << "no client " << station;
    return {};
  }
  Timeline out;
  for (const Event& e : client->events)
    if (is_authentication_event(static_cast<ID>(e.event_id())))
      out.emplace_back(static_cast<ID>(e.event_id()), without_key_details(e.info()));
  return out;
}

const Timeline psk_handshake = {{ID::eap_key_to, "EAPoL M1"},
                                {ID::eap_key_from, "EAPoL M2"},
                                {ID::eap_key_to, "EAPoL M3"},
                                {ID::eap_key_from, "EAPoL M4"},
                                {ID::eapol_4_way_complete, "Completed PSK auth (EAPoL 4-way)"}};

TEST(HandshakeOfRealCaptures, WpaInductionCompletesThePskHandshake) {
  ANALYSE_OR_SKIP(engine, "wireshark-wiki/wpa-Induction.pcap");
  EXPECT_EQ(authentication_events(*engine, "00:0d:93:82:36:3a"), psk_handshake);
  const Client& client = *engine->context().find_client(mac("00:0d:93:82:36:3a"));
  EXPECT_GE(client.highest_state, client_state_eapol_4way_completed);
  EXPECT_GT(client.stats_data_from_client, 0u);
  EXPECT_GT(client.stats_data_to_client, 0u);
  EXPECT_TRUE(client.protected_tx);
}

TEST(HandshakeOfRealCaptures, HeigvdHandshakeCompletes) {
  ANALYSE_OR_SKIP(engine, "HEIGVD-SWI23-Labo3-WPA/wpa_handshake.cap");
  EXPECT_EQ(authentication_events(*engine, "00:13:ef:d0:15:bd"), psk_handshake);
}

// Three handshakes of one client; the second one's message 2 has Secure set
// (see the note at the top), and each completes once.
TEST(HandshakeOfRealCaptures, LinksysRekeysThreeTimes) {
  ANALYSE_OR_SKIP(engine, "aircrack-ng/wpa2-psk-linksys.cap");
  Timeline expected;
  for (int round = 0; round < 3; ++round) expected.insert(expected.end(), psk_handshake.begin(), psk_handshake.end());
  EXPECT_EQ(authentication_events(*engine, "00:13:ce:55:98:ef"), expected);
}

// The message each EAPOL-Key frame is, against tshark's
// wlan_rsna_eapol.keydes.msgnr of the same frame.
TEST(HandshakeOfRealCaptures, KeyMessagesOfNamedFrames) {
  struct Case {
    const char* capture;
    const char* station;
    int64_t frame;
    const char* info;
  };
  const Case cases[] = {
      // Key MIC and Secure with the RSN element: a rekey's message 2.
      {"aircrack-ng/wpa2-psk-linksys.cap", "00:13:ce:55:98:ef", 90, "EAPoL M2"},
      {"aircrack-ng/wpa2-psk-linksys.cap", "00:13:ce:55:98:ef", 93, "EAPoL M4"},
      // WPA descriptor (254) with AES: neither message sets Secure; 57
      // answers a message 3 the capture missed (replay counter 12).
      {"wireshark-wiki/wpsdata.cap", "00:1a:4f:9f:7e:a4", 56, "EAPoL M2"},
      {"wireshark-wiki/wpsdata.cap", "00:1a:4f:9f:7e:a4", 57, "EAPoL M4"},
      // AEAD descriptor (FILS): no Key MIC field; message 4 holds the AES-SIV tag alone.
      {"wifi-example-captures/fils-handshake.pcapng", "02:00:00:00:00:00", 29, "EAPoL M1"},
      {"wifi-example-captures/fils-handshake.pcapng", "02:00:00:00:00:00", 31, "EAPoL M2"},
      {"wifi-example-captures/fils-handshake.pcapng", "02:00:00:00:00:00", 33, "EAPoL M3"},
      {"wifi-example-captures/fils-handshake.pcapng", "02:00:00:00:00:00", 35, "EAPoL M4"},
      // Message 4 with a non-zero nonce.
      {"aircrack-ng/wpa.cap", "00:09:5b:91:53:5d", 8, "EAPoL M4"},
      {"wifite2/handshake_exists.cap", "68:a8:6d:15:53:2e", 150, "EAPoL M4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.capture) + " frame " + std::to_string(c.frame));
    ANALYSE_OR_SKIP(engine, c.capture);
    const Client* client = engine->context().find_client(mac(c.station));
    ASSERT_TRUE(client);
    std::vector<std::string> infos;
    for (const Event& e : client->events)
      if (e.frame_num() == FrameNumber(c.frame) && is_authentication_event(static_cast<ID>(e.event_id())))
        infos.push_back(without_key_details(e.info()));
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.front(), c.info);
  }
}

TEST(HandshakeOfRealCaptures, HandshakeNotExistsHasMessage1Only) {
  ANALYSE_OR_SKIP(engine, "wifite2/handshake_not_exists.cap");
  EXPECT_EQ(authentication_events(*engine, "54:35:30:23:62:8e"), (Timeline{{ID::eap_key_to, "EAPoL M1"}}));
  for (const auto& [mac, client] : engine->context().clients) {
    EXPECT_NE(client->last_state, client_state_eapol_4way_completed) << mac.to_string();
    for (const Event& e : client->events)
      EXPECT_NE(static_cast<ID>(e.event_id()), ID::eapol_4_way_complete) << mac.to_string();
  }
}

// EAP-TLS, then the 4-way handshake. The capture has no beacon, so the BSSID's
// AKM is not known and the completion is the plain one.
TEST(HandshakeOfRealCaptures, EapTlsExchangeThenHandshake) {
  ANALYSE_OR_SKIP(engine, "wireshark-wiki/wpa-eap-tls.pcap.gz");
  // Frames 2 and 3 retransmit the identity request of frame 1.
  Timeline expected{{ID::eap_id_req, "Identy request (sent 3 times)"}};
  expected.emplace_back(ID::eap_id_resp, "Identy response. Provided ID: perry.mordor");
  for (int round = 0; round < 8; ++round) {
    expected.emplace_back(ID::eap_req, "EAP-TLS");
    expected.emplace_back(ID::eap_resp, "EAP-TLS");
  }
  expected.emplace_back(ID::eap_sucess, "Dot1x Auth success");
  expected.insert(expected.end(), {{ID::eap_key_to, "EAPoL M1"},
                                   {ID::eap_key_from, "EAPoL M2"},
                                   {ID::eap_key_to, "EAPoL M3"},
                                   {ID::eap_key_from, "EAPoL M4"},
                                   {ID::eapol_4_way_complete, "EAPoL 4-way completed"}});
  EXPECT_EQ(authentication_events(*engine, "24:77:03:d2:5e:a8"), expected);
}

TEST(HandshakeOfRealCaptures, EapMd5Exchange) {
  ANALYSE_OR_SKIP(engine, "eapmd5pass/brad.eaptest2.cap");
  EXPECT_EQ(authentication_events(*engine, "00:18:4d:d6:ed:db"),
            (Timeline{{ID::eap_id_req, "Identy request"},
                      {ID::eap_id_resp, "Identy response. Provided ID: brad-foundstone"},
                      {ID::eap_req, "MD5-Challenge"},
                      {ID::eap_resp, "MD5-Challenge"},
                      {ID::eap_sucess, "Dot1x Auth success"}}));
  EXPECT_EQ(engine->context().find_client(mac("00:18:4d:d6:ed:db"))->last_state, client_state_dot1x_done);
}

}  // namespace
