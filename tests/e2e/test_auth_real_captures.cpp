// Authentication, association and teardown on real public captures: the
// events a client's timeline gets, read against tshark's view of the frames:
//   tshark -r FILE -Y 'wlan.fc.type_subtype in {0 10 11 12}' -T fields -e frame.number
//          -e wlan.ra -e wlan.ta -e wlan.bssid -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq
//          -e wlan.fixed.status_code -e wlan.fixed.finite_cyclic_group -e wlan.fixed.reason_code
// A failing expectation prints the client's whole timeline.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using Id = Client_Events_ID;
using Timeline = std::vector<std::pair<Id, std::string>>;

std::unique_ptr<WirelessCompanion> analyse(const std::filesystem::path& path) {
  auto previous = Logger::set_sink([](auto, auto) {});
  auto engine = std::make_unique<WirelessCompanion>(path.string(), Options{});
  Logger::set_sink(previous);
  return engine;
}

// One line per event: frame number, catalogue text, info.
std::string timeline_text(const Client& client) {
  std::string out;
  for (const Event& e : client.events)
    out += fmt::format("  #{} {} | {}\n", e.frame_num().number().value_or(0),
                       Client_Events::get_text(e.event_id()), e.info());
  return out;
}

// The client's events with these identifiers, in timeline order.
Timeline events_among(const Client& client, std::initializer_list<Id> ids) {
  Timeline out;
  for (const Event& e : client.events)
    for (Id id : ids)
      if (e.event_id() == static_cast<int>(id)) out.emplace_back(id, e.info());
  return out;
}

const Client& client_of(const WirelessCompanion& engine, const char* address) {
  const auto* client = engine.context().find_client(mac(address));
  if (!client) throw std::runtime_error(std::string("no client ") + address);
  return *client;
}

constexpr std::initializer_list<Id> joining = {Id::auth_req, Id::auth_resp_suc, Id::auth_resp_fail, Id::assoc_req,
                                               Id::reassoc_req};

// ---- tcpdump status_code-N: one authentication response from an AP ------------------------------------

TEST(AuthOnRealCaptures, AuthenticationResponseStatusCodes) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {1, "Unspecified (different general or unknown causes)"},
      {12, "Association denied , platform specific (for example, client requested disabled BSSID)"},
      {17, "Association denied. AP has no more capacity for new stations (used on load balancing)"},
      {37, "Request denied"},
  };
  for (const Case& c : cases) {
    const auto path = shared_capture(fmt::format("tcpdump/status_code-{}.pcap", c.status));
    TARNWICK_REQUIRE_SHARED(path);
    const auto engine = analyse(path);
    ASSERT_FALSE(engine->critical_error) << path;
    const Client& station = client_of(*engine, "00:0d:93:82:36:3a");
    EXPECT_EQ(events_among(station, joining), (Timeline{{Id::auth_resp_fail, std::string("Failed, Status code:") + c.text}}))
        << path << "\n" << timeline_text(station);
    EXPECT_EQ(station.get_state(), "Dot11 Auth failed") << path;
  }
}

// ---- tcpdump reason_code-N behind an authentication exchange ----------------------------------------------

// The capture's records, as read.
std::vector<PcapRecord> read_records(const std::filesystem::path& path) {
  char error[PCAP_ERRBUF_SIZE];
  std::unique_ptr<pcap_t, void (*)(pcap_t*)> handle(pcap_open_offline(path.c_str(), error), pcap_close);
  if (!handle) throw std::runtime_error(error);
  std::vector<PcapRecord> records;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(handle.get(), &header, &data) == 1)
    records.push_back({header->ts.tv_sec + header->ts.tv_usec / 1e6, Bytes(data, data + header->caplen)});
  return records;
}

TEST(AuthOnRealCaptures, StationDeauthenticationReasonCodesAfterAnAuthentication) {
  struct Case {
    int reason;
    const char* text;
  };
  const Case cases[] = {
      {1, "Unspecified reason"},
      {3, "Deauthenticated because station leaving BSS/ESS (deauth received)"},
      {7, "Class 3 frame received from non associated station"},
      {15, "4-way handshake timeout"},
  };
  const MacAddress station = mac("00:0d:93:82:36:3a"), ap = mac("00:0c:41:82:b2:55");
  for (const Case& c : cases) {
    const auto path = shared_capture(fmt::format("tcpdump/reason_code-{}.pcap", c.reason));
    TARNWICK_REQUIRE_SHARED(path);
    std::vector<PcapRecord> records = read_records(path);
    ASSERT_EQ(records.size(), 1u) << path;
    const double t = records[0].time;
    // An Open System exchange between the two in front of the real frame.
    records.insert(records.begin(), {{t - 0.2, radiotap(auth_frame(ap, station, ap, 10))},
                                     {t - 0.1, radiotap(auth_frame(station, ap, ap, 20, 0, 0, 2, 0))}});
    TempDir dir;
    write_pcap(dir / "exchange.pcap", 127, records);
    const auto engine = analyse(dir / "exchange.pcap");
    ASSERT_FALSE(engine->critical_error) << path;
    const Client& client = client_of(*engine, "00:0d:93:82:36:3a");
    const std::string shown = fmt::format("Reason:{} ({})", c.reason, c.text);
    EXPECT_EQ(events_among(client, {Id::auth_req, Id::auth_resp_suc, Id::warning, Id::info}),
              (Timeline{{Id::auth_req, "Auth Open System"},
                        {Id::auth_resp_suc, "Auth Open System"},
                        {Id::warning, "Deauth from client to Current AP. " + shown}}))
        << path << "\n" << timeline_text(client);
    EXPECT_EQ(client.get_state(), "Deauthenticated") << path;
  }
}

// A capture that starts with a station leaving an AP it never shows: the
// teardown is a fact about that station, whose record it creates.
TEST(AuthOnRealCaptures, TeardownOfAnUnseenStationCreatesItsRecord) {
  const auto path = shared_capture("tcpdump/reason_code-7.pcap");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const Client& client = client_of(*engine, "00:0d:93:82:36:3a");
  EXPECT_EQ(events_among(client, {Id::warning}),
            (Timeline{{Id::warning,
                       "Deauth from client to Current AP. Reason:7 (" + std::string(get_reason_code(7)) + ")"}}));
  EXPECT_EQ(client.get_state(), "Deauthenticated");
  EXPECT_EQ(engine->context().find_client(mac("00:0c:41:82:b2:55")), nullptr);
}

// ---- Shared Key, SAE and FILS exchanges --------------------------------------------------------------------------

TEST(AuthOnRealCaptures, SharedKeyAuthentication) {
  const auto path = shared_capture("aircrack-ng/wep.shared.key.authentication.cap");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const Client& station = client_of(*engine, "00:0f:b5:88:ac:82");
  // Frame 6, the challenge answer, is encrypted: its fields cannot be read.
  EXPECT_EQ(events_among(station, joining), (Timeline{{Id::auth_req, "Shared Key"},
                                                      {Id::auth_resp_suc, "Shared Key"},
                                                      {Id::auth_resp_suc, "Shared Key"},
                                                      {Id::assoc_req, "Type: OpenTo SSID:teddy"}}))
      << timeline_text(station);
  EXPECT_EQ(station.auth_tx_count, 1);
  EXPECT_EQ(station.auth_rx_count, 2);
  bool counted = false;
  const auto& invalid = engine->context().invalid_frames();
  for (size_t i = 0; i < invalid.kept(); ++i)
    if (invalid.frame(i) == 6) counted = invalid.reason(i) == "Frame is missing field: Authentication (encrypted body)";
  EXPECT_TRUE(counted);
}

TEST(AuthOnRealCaptures, SaeCommitAndConfirm) {
  const auto path = shared_capture("wifi-example-captures/sae_simple_psk.pcapng");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const Client& station = client_of(*engine, "02:00:00:00:00:00");
  const std::string sae = "Simultaneous Authentication of Equals";
  EXPECT_EQ(events_among(station, joining), (Timeline{{Id::auth_req, sae + " Status:Commit. Curve:NIST p256"},
                                                      {Id::auth_resp_suc, sae + " Status:Commit. Curve:NIST p256"},
                                                      {Id::auth_req, sae + " Status:Confirmed."},
                                                      {Id::auth_resp_suc, sae + " Status:Confirmed."},
                                                      {Id::assoc_req, "Type: SAE 256 . To SSID:test-sae"}}))
      << timeline_text(station);
  EXPECT_EQ(station.bssid_current, mac("02:00:00:00:03:00"));
  // The AP's own commit makes no client of the AP.
  EXPECT_EQ(engine->context().find_client(mac("02:00:00:00:03:00")), nullptr);
}

TEST(AuthOnRealCaptures, SaeOnWpa3NetworkWithPmf) {
  const auto path = shared_capture("wifi-example-captures/wpa3.pcapng");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const Client& station = client_of(*engine, "d2:c6:b4:ab:58:88");
  const std::string sae = "Simultaneous Authentication of Equals";
  EXPECT_EQ(events_among(station, joining),
            (Timeline{{Id::auth_req, sae + " Status:Commit. Curve:NIST p256"},
                      {Id::auth_resp_suc, sae + " Status:Commit. Curve:NIST p256"},
                      {Id::auth_req, sae + " Status:Confirmed."},
                      {Id::auth_resp_suc, sae + " Status:Confirmed."},
                      {Id::assoc_req, "Type: SAE 256 . Using PMF. To SSID:WPA3-Network"}}))
      << timeline_text(station);
  EXPECT_TRUE(station.pmf);
}

// The request type and protection an association request gives, against
//   tshark -Y frame.number==N -T fields -e wlan.rsn.akms.type -e wlan.rsn.capabilities
//          -e wlan.rsn.gmcs.type (and the WPA element, the AP's beacon MFPC)
TEST(AuthOnRealCaptures, AssociationRequestTypeAndProtection) {
  struct Case {
    const char* capture;
    const char* station;
    int64_t frame;
    const char* info;
    bool pmf;
    std::vector<int64_t> flagged;  // unprotected robust actions
  };
  const Case cases[] = {
      // WPA vendor element: TKIP, PSK.
      {"chrissanders-packets/3e80211_wpaauthfail.pcapng", "ac:cf:5c:78:6c:9c", 6,
       "Type: WPA/TKIP PSK . To SSID:DENVEROFFICE", false, {}},
      // Client MFPC (capabilities 0x008c) without a group management cipher;
      // the AP's beacons set MFPC. After its reassociation (frame 117) the
      // client sends an ADDBA request in the clear (frame 128).
      {"aircrack-ng/n-02.cap", "2c:f0:a2:dd:bc:d0", 56, "Type: PSK SHA256 . Using PMF. To SSID:Neheb", true, {128}},
      // Client MFPC, the AP's beacons do not: its unprotected Block Ack
      // actions (frames 91, 92) are no fault.
      {"fragattacks/linux-plain-fromap.pcapng", "8e:c1:77:a3:ea:e7", 34, "Type: PSK . To SSID:testnetwork", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    const auto path = shared_capture(c.capture);
    TARNWICK_REQUIRE_SHARED(path);
    const auto engine = analyse(path);
    ASSERT_FALSE(engine->critical_error);
    const Client& station = client_of(*engine, c.station);
    Timeline at_frame;
    for (const Event& e : station.events)
      if (e.frame_num() == FrameNumber(c.frame)) at_frame.emplace_back(static_cast<Id>(e.event_id()), e.info());
    EXPECT_EQ(at_frame, (Timeline{{Id::assoc_req, c.info}})) << timeline_text(station);
    EXPECT_EQ(station.pmf, c.pmf);
    std::vector<int64_t> flagged;
    for (const Event& e : station.events)
      if (e.event_id() == static_cast<int>(Id::unprotected_action_to) ||
          e.event_id() == static_cast<int>(Id::unprotected_action_from))
        flagged.push_back(e.frame_num().number().value_or(0));
    EXPECT_EQ(flagged, c.flagged);
  }
}

TEST(AuthOnRealCaptures, FilsAfterAnOpenSystemAssociation) {
  const auto path = shared_capture("wifi-example-captures/fils-handshake.pcapng");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const Client& station = client_of(*engine, "02:00:00:00:00:00");
  const std::string fils = "FILS Shared Key authentication without PFS";
  const std::string leaving = "Reason:3 (Deauthenticated because station leaving BSS/ESS (deauth received))";
  EXPECT_EQ(events_among(station, {Id::auth_req, Id::auth_resp_suc, Id::auth_resp_fail, Id::warning}),
            (Timeline{{Id::auth_req, "Auth Open System"},
                      {Id::auth_resp_suc, "Auth Open System"},
                      {Id::warning, "Deauth from client to Current AP. " + leaving},
                      {Id::auth_req, fils},
                      {Id::auth_resp_suc, fils},
                      {Id::warning, "Deauth from client to Current AP. " + leaving}}))
      << timeline_text(station);
  EXPECT_EQ(station.auth_tx_count, 2);
  EXPECT_EQ(station.auth_rx_count, 2);
}

// ---- Probing -------------------------------------------------------------------------------------------------------

TEST(AuthOnRealCaptures, WildcardProbesOnEveryChannelListTheClientAsProbing) {
  const auto path = shared_capture("wifi-example-captures/wpa3-with-ft-support.pcapng");
  TARNWICK_REQUIRE_SHARED(path);
  const auto engine = analyse(path);
  ASSERT_FALSE(engine->critical_error);
  const MacAddress address = mac("d2:c6:b4:ab:58:88");
  const Client& station = client_of(*engine, "d2:c6:b4:ab:58:88");
  EXPECT_EQ(station.probe_count, 11);
  // The one probe response (frame 22) names a network the client never
  // asked for by name: it gets a record, without counting as a response.
  std::vector<std::tuple<std::string, int, int>> ssids;
  for (const auto& [name, record] : station.ssid_probed) ssids.emplace_back(name, record.times, record.responses);
  EXPECT_EQ(ssids, (std::vector<std::tuple<std::string, int, int>>{{"Null", 11, 0}, {"WPA3-Network", 1, 0}}));
  EXPECT_EQ(station.get_highest_state(), "Probing");
  std::vector<int> probed_on;
  for (const auto& [key, channel] : engine->context().channels)
    if (channel.client_probing.contains(address)) probed_on.push_back(key);
  EXPECT_EQ(probed_on, (std::vector<int>{2412, 2417, 2422, 2427, 2432, 2437, 2442, 2447, 2452, 2457, 2462}));
}

}  // namespace

namespace {

// ---- Client stories read against tshark -----------------------------------------------------------------------

// What an engineer checks row by row: at a frame of a real capture, the
// client's timeline says what tshark shows there, and nowhere does it say
// what the frames do not.
TEST(ClientStoriesOnRealCaptures, RowsAgreeWithTheFrames) {
  struct Case {
    const char* capture;
    const char* client;
    int64_t frame;           // 0: the row is looked for anywhere on the timeline
    const char* shown;       // a row's info contains this (null: no such check)
    const char* never;       // no row's info contains this (null: no such check)
  };
  const Case cases[] = {
      // A station's own teardown, protected or not, with its reason.
      {"wireshark-wiki/wpa-Induction.pcap", "00:0d:93:82:36:3a", 1050, "Reason code:", nullptr},
      {"wifi-example-captures/sae_simple_psk.pcapng", "02:00:00:00:00:00", 28,
       "Deauth from client to Current AP. Reason:3", nullptr},
      {"wifi-example-captures/wpa3.pcapng", "d2:c6:b4:ab:58:88", 127, "Deauth from client to Current AP. Reason:Protected",
       nullptr},
      {"aircrack-ng/pmkid-not-recognized.cap", "60:7e:a4:4c:ee:73", 7, "Deauth from client to Current AP. Reason:7",
       "not to current AP"},
      {"aircrack-ng/pmkid-not-recognized.cap", "44:23:7c:dd:dd:0c", 19898, "Deauth from client to Current AP. Reason:3",
       nullptr},
      // A teardown of a station the capture had not seen is its first row.
      {"aircrack-ng/pmkid-not-recognized.cap", "60:7e:a4:4c:ee:73", 5, "Deauth from Current AP. Reason:7", nullptr},
      {"HEIGVD-SWI23-Labo3-WPA/PMKID_handshake.pcap", "84:89:ad:69:d0:a2", 194, "Dissasociate sent", nullptr},
      // Retransmissions are one row with their count.
      {"HEIGVD-SWI23-Labo3-WPA/PMKID_handshake.pcap", "e4:b2:fb:4b:c1:69", 441, "Client Associated (sent 4 times)",
       nullptr},
      {"HEIGVD-SWI23-Labo3-WPA/PMKID_handshake.pcap", "e4:b2:fb:4b:c1:69", 579,
       "EAPoL M1 (replay counter 4; Key Information 0x008a: version 2, Pairwise, Key ACK) (sent 7 times)", nullptr},
      // The normal end of WPS.
      {"wireshark-wiki/wpsdata.cap", "00:1a:4f:9f:7e:a4", 49, "WPS registration complete", "EAP failure"},
      // A broadcast deauthentication reaches the associated client, and says
      // nothing of its handshake.
      {"AIRange-CTF/test-01.cap", "3e:91:5a:e8:a1:ee", 1394, "Deauthenticated by broadcast. Reason:7",
       "No EAPoL M1"},
      // A reassociation to the same BSSID is no roam.
      {"aircrack-ng/n-02.cap", "2c:f0:a2:dd:bc:d0", 120, "Client Reassociated", "Client Roamed"},
      {"fragattacks/ping_I_E_R_E-fromclient.pcapng", "64:70:02:2f:d7:67", 74, "Client Reassociated", "Client Roamed"},
      // A completed FILS key exchange, then the client leaves on its own.
      {"wifi-example-captures/fils-handshake.pcapng", "02:00:00:00:00:00", 35, "EAPoL M4", "Timeout or validation"},
      // M2 and M4 missed by the capture: encrypted data after M3 says so once.
      {"aircrack-ng/pmkid-not-recognized.cap", "52:d2:f5:03:b7:1e", 0, "M4 not captured",
       "Data encrypted before M4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.capture) + " " + c.client);
    const auto path = shared_capture(c.capture);
    TARNWICK_REQUIRE_SHARED(path);
    const auto engine = analyse(path);
    const Client& client = client_of(*engine, c.client);
    int shown = 0;
    for (const Event& e : client.events) {
      const bool at_frame = c.frame == 0 || e.frame_num().number() == c.frame;
      const std::string text = std::string(Client_Events::get_text(e.event_id())) + " " + e.info();
      if (c.shown && at_frame && text.find(c.shown) != std::string::npos) ++shown;
      if (c.never) {
        EXPECT_EQ(text.find(c.never), std::string::npos) << timeline_text(client);
      }
    }
    if (c.shown) {
      EXPECT_EQ(shown, 1) << timeline_text(client);
    }
  }
  // No AP is a client.
  for (const char* capture : {"aircrack-ng/pmkid-not-recognized.cap", "wifi-example-captures/sae_simple_psk.pcapng",
                              "wifi-example-captures/wpa3.pcapng"}) {
    const auto engine = analyse(shared_capture(capture));
    for (const auto& [address, bssid] : engine->context().bssids)
      EXPECT_EQ(engine->context().find_client(address), nullptr) << capture << " " << address.to_string();
  }
}

}  // namespace
