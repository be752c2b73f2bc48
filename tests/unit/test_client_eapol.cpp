// EAPOL and 802.1X in a client's data frames: the Key Information bits that
// tell M1 to M6 apart, the 4-way handshake through the state machine with its
// error events (missing M1, M1 after M2, a wrong passphrase), and the EAP
// exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_support.h"

using namespace tarnwick;
using namespace tarnwick::testing_support;
using ID = Client_Events_ID;

namespace {

// The key messages of the test handshake as their rows read: the message,
// the replay counter of the fixture's frames and the Key Information bits.
const std::string key_m1 =
    "EAPoL M1 (replay counter 1229782938247303441; Key Information 0x008a: version 2, Pairwise, Key ACK)";
const std::string key_m2 =
    "EAPoL M2 (replay counter 1229782938247303441; Key Information 0x010a: version 2, Pairwise, Key MIC)";
const std::string key_m3 =
    "EAPoL M3 (replay counter 1229782938247303441; Key Information 0x13ca: version 2, Pairwise, Install, Key ACK, "
    "Key MIC, Secure, Encrypted Key Data)";
const std::string key_m4 =
    "EAPoL M4 (replay counter 1229782938247303441; Key Information 0x030a: version 2, Pairwise, Key MIC, Secure)";

TEST(ClientEapol, KeyInformationNamesTheMessage) {
  constexpr uint8_t rsn = 2, wpa = 254;
  struct Case {
    uint16_t key_info;
    uint16_t key_data_length;
    uint8_t descriptor_type;
    std::string_view message;
  };
  const Case cases[] = {
      {0x008a, 0, rsn, "M1"},               // pairwise, version 2, Key Ack
      {0x010a, 22, rsn, "M2"},              // Key MIC
      {0x13ca, 56, rsn, "M3"},              // Install, Ack, MIC, Secure, Encrypted Key Data
      {0x030a, 0, rsn, "M4"},               // MIC and Secure
      {0x030a, 22, rsn, "M2"},              // a rekey's message 2 with Secure set still carries key data
      {0x010a, 0, rsn, "M4"},               // a message 4 without Secure carries none
      {0x0089, 22, rsn, "M1"},              // WPA (version 1)
      {0x0109, 22, rsn, "M2"},              // WPA: M2 carries key data ...
      {0x0109, 0, rsn, "M4"},               // ... M4 carries none
      {0x01c9, 22, rsn, "M3"},              // WPA: Install, Ack, MIC
      {0x01ca, 22, wpa, "M3"},              // WPA descriptor with version 2: no Secure in M3 either
      {0x010a, 0, wpa, "M4"},               // WPA descriptor with version 2: M4
      {0x0289, 0, rsn, "Not identified"},   // WPA: Ack with Secure alone
      {0x0009, 0, rsn, "Not identified"},   // WPA: neither Ack nor MIC
      {0x0382, 0, rsn, "M5 (GTK)"},         // group key, Ack, MIC, Secure
      {0x0302, 0, rsn, "M6 (GTK)"},         // group key, MIC, Secure
      {0x0088, 0, rsn, "M1"},               // version 0, Ack alone
      {0x0188, 0, rsn, "Not identified"},   // version 0, Ack and MIC without Secure
      {0x028a, 0, rsn, "Not identified"},   // Ack and Secure without MIC
      {0x000a, 0, rsn, "Not identified"},   // no Ack, no MIC
      {0x1008, 38, rsn, "M2"},              // AEAD (FILS): Encrypted Key Data, no MIC; RSN element and tag
      {0x12c8, 62, rsn, "M3"},              // AEAD: Install, Ack, Secure, Encrypted Key Data
      {0x1208, 16, rsn, "M4"},              // AEAD: the AES-SIV tag alone
      {0x12ca, 62, rsn, "Not identified"},  // the same bits under version 2: M3 needs a MIC there
      {0x100a, 38, rsn, "Not identified"},  // Encrypted Key Data without MIC under version 2 is no AEAD
  };
  for (const Case& c : cases)
    EXPECT_EQ(Client::_get_eapol_message(c.key_info, c.key_data_length, c.descriptor_type), c.message)
        << std::hex << c.key_info << " " << std::dec << c.key_data_length;
}

// The four messages of a handshake on a network of the given AKM.
struct Handshake {
  DataBench bench;
  Client* client = nullptr;

  explicit Handshake(std::vector<uint8_t> akm = {2}) {
    secured_bssid(bench, std::move(akm));
    client = &bench.client();
    client->send_state_machine(client_state_associated);
  }
  void m1(uint16_t seq = 1) { client->process_qos_data_to(bench.next(downlink_data(seq, eapol_key(0x008a)))); }
  void m2(uint16_t seq = 1, const Bytes& key_data = Bytes(22, 0x30)) {
    client->process_qos_data_from(bench.next(uplink_data(seq, eapol_key(0x010a, key_data))));
  }
  void m3(uint16_t seq = 2) { client->process_qos_data_to(bench.next(downlink_data(seq, eapol_key(0x13ca, Bytes(56, 1))))); }
  void m4(uint16_t seq = 2) { client->process_qos_data_from(bench.next(uplink_data(seq, eapol_key(0x030a)))); }
  // A teardown by the current BSSID, as the engine's deauthentication handler sends it.
  void deauth() {
    bench.next(fixtures::management_frame(12, sta, ap, ap, Bytes{0x0f, 0x00}));
    client->send_state_machine(client_state_deauthenticated);
  }
};

TEST(ClientEapol, CompleteHandshakeOnEachKindOfNetwork) {
  struct Case {
    const char* name;
    std::vector<uint8_t> akm;
    const char* completion;
  };
  const Case cases[] = {
      {"PSK", {2}, "Completed PSK auth (EAPoL 4-way)"},
      {"802.1X", {1}, "Completed Key negotiation (EAPoL 4-way)"},
      {"SAE", {8}, "EAPoL 4-way completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h(c.akm);
    h.m1();
    EXPECT_EQ(h.client->last_state, client_state_eapol_m1);
    h.m2();
    EXPECT_EQ(h.client->last_state, client_state_eapol_m2);
    h.m3();
    EXPECT_EQ(h.client->last_state, client_state_eapol_m3);
    h.m4();
    h.m4(3);  // a second M4 completes nothing more
    // The key messages count on TID 0, but they are no traffic both ways.
    EXPECT_EQ(events_of(*h.client), (ClientEvents{{ID::eap_key_to, key_m1},
                                                  {ID::eap_key_from, key_m2},
                                                  {ID::eap_key_to, key_m3},
                                                  {ID::eap_key_from, key_m4},
                                                  {ID::eapol_4_way_complete, c.completion},
                                                  {ID::eap_key_from, key_m4}}));
    EXPECT_EQ(h.client->last_state, client_state_eapol_4way_completed);
    EXPECT_EQ(h.client->traffic_state, client_traffic_none);  // EAPOL registers no traffic
    EXPECT_EQ(h.client->stats_data_from_client, 3u);
    EXPECT_EQ(h.client->stats_data_to_client, 2u);
  }
}

TEST(ClientEapol, HandshakeErrorsFromTheOrderOfMessages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> akm;
    std::vector<void (*)(Handshake&)> steps;
    std::vector<ID> errors;  // events other than the key messages themselves
    int state;
  };
  auto m1 = [](Handshake& h) { h.m1(); };
  auto m2 = [](Handshake& h) { h.m2(); };
  auto m3 = [](Handshake& h) { h.m3(); };
  auto deauth = [](Handshake& h) { h.deauth(); };
  const Case cases[] = {
      {"missing M1 on PSK: deauthenticated right after association", {2}, {deauth}, {ID::psk_no_m1},
       client_state_deauthenticated},
      {"missing M1 on 802.1X", {1}, {deauth}, {ID::dot1x_no_m1}, client_state_deauthenticated},
      {"M1 after M2 on PSK", {2}, {m1, m2, m1}, {ID::psk_auth_error}, client_state_eapol_m1},
      {"M1 after M2 on 802.1X", {1}, {m1, m2, m1}, {ID::eapol_error}, client_state_eapol_m1},
      {"wrong passphrase: M1/M2 repeated, then deauthentication",
       {2},
       {m1, m2, m1, m2, m1, m2, m1, deauth},
       {ID::psk_auth_error, ID::psk_auth_error, ID::psk_auth_error, ID::error},
       client_state_deauthenticated},
      {"deauthentication after M3", {2}, {m1, m2, m3, deauth}, {ID::error}, client_state_deauthenticated},
      {"deauthentication after M2", {2}, {m1, m2, deauth}, {}, client_state_deauthenticated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h(c.akm);
    for (auto step : c.steps) step(h);
    std::vector<ID> errors;
    for (const auto& [id, info] : events_of(*h.client)) {
      if (id == ID::eap_key_to || id == ID::eap_key_from || id == ID::traffic_bidirectional) continue;
      errors.push_back(id);
      if (id == ID::error) {
        EXPECT_EQ(info, "Timeout or validation error during EAPoL 4-way");
      }
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(h.client->last_state, c.state);
  }
}

TEST(ClientEapol, RetransmittedM2IsOneEventSentTwice) {
  Handshake h;
  h.m1();
  h.m2(5);
  h.client->process_qos_data_from(h.bench.next(uplink_data(5, eapol_key(0x010a, Bytes(22, 0x30)), 0, retry_bit)));
  EXPECT_EQ(events_of(*h.client),
            (ClientEvents{{ID::eap_key_to, key_m1}, {ID::eap_key_from, key_m2}}));
  EXPECT_EQ(h.client->events.back().transmissions(), 2);
  EXPECT_EQ(h.client->last_state, client_state_eapol_m2);
}

TEST(ClientEapol, FastTransitionSubElementsOfLengthZeroInM2) {
  // Fast BSS Transition element: MIC Control, MIC, ANonce, SNonce, then the
  // sub-elements R1KH-ID (6 octets) and two empty entries (zero padding).
  Bytes ft{55, 82 + 8};
  ft.insert(ft.end(), 82, 0x00);
  ft.insert(ft.end(), {1, 6, 1, 2, 3, 4, 5, 6});
  const Bytes padded = fixtures::concat({ft, Bytes{0, 0, 0, 0}});
  struct Case {
    const char* name;
    Bytes key_data;
    size_t invalid;
  };
  const Case cases[] = {
      {"two empty sub-elements", padded, 2},
      {"no padding", ft, 0},
      {"no Fast BSS Transition element", Bytes(22, 0x30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h;
    h.m2(1, c.key_data);
    const auto events = events_of(*h.client);
    ASSERT_EQ(events.size(), 1 + c.invalid);
    EXPECT_EQ(events[0], (std::pair<ID, std::string>{ID::eap_key_from, key_m2}));
    for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].first, ID::invalid_key_data);
  }
}

TEST(ClientEapol, KeyBodyTooShortIsUnrecognized) {
  DataBench bench;
  secured_bssid(bench);
  Client& client = bench.client();
  client.process_qos_data_to(bench.next(downlink_data(1, eapol(3, Bytes{0x02, 0x00, 0x8a, 0x00}))));
  EXPECT_EQ(events_of(client), (ClientEvents{{ID::error, "Unrecognized EAPoL message"}}));
  EXPECT_EQ(client.last_state, client_state_none);
}

TEST(ClientEapol, EapExchange) {
  constexpr uint8_t request = 1, response = 2, success = 3, failure = 4;
  struct Case {
    const char* name;
    bool from_client;
    Bytes payload;
    ClientEvents events;
    int state;
  };
  const Case cases[] = {
      {"EAPOL-Start", true, eapol(1, {}), {{ID::eap_start, "EAP START"}}, client_state_associated},
      {"EAPOL-Logoff to the client", false, eapol(2, {}), {{ID::eap_logoff, "EAP Logoff"}}, client_state_associated},
      {"identity request with a prompt", false, eap(request, 1, "hello"),
       {{ID::eap_id_req, "Identy request. Provided ID:hello"}}, client_state_eap_id_pending},
      {"identity request", false, eap(request, 1), {{ID::eap_id_req, "Identy request"}}, client_state_eap_id_pending},
      {"identity response", true, eap(response, 1, "alice"),
       {{ID::eap_id_resp, "Identy response. Provided ID: alice"}}, client_state_dot1x},
      {"empty identity response", true, eap(response, 1), {{ID::eap_id_resp, "Identy response"}}, client_state_dot1x},
      {"identity that is not ASCII", true, eap(response, 1, "\xc3\xa9"), {{ID::eap_id_resp, "Identy response"}},
       client_state_dot1x},
      {"identity request from the client", true, eap(request, 1),
       {{ID::error, "Unexpected EAP ID type from client"}}, client_state_associated},
      {"identity response from the AP", false, eap(response, 1), {{ID::error, "Unexpected EAP ID type from AP"}},
       client_state_associated},
      {"NAK from the client", true, eap(response, 3, "\x0d"), {{ID::eap_nak_from, "EAP NAK"}}, client_state_associated},
      {"NAK to the client", false, eap(request, 3), {{ID::eap_nak_to, "EAP NAK"}}, client_state_associated},
      {"EAP-TLS request", false, eap(request, 13, "\x20"), {{ID::eap_req, "EAP-TLS"}}, client_state_associated},
      {"PEAP response", true, eap(response, 25, "\x01"), {{ID::eap_resp, "PEAP"}}, client_state_associated},
      {"unknown method", false, eap(request, 60), {{ID::eap_req, "Unknown or reserved"}}, client_state_associated},
      {"notification", false, eap(request, 2, "note"), {}, client_state_associated},
      {"success to the client", false, eap(success), {{ID::eap_sucess, "Dot1x Auth success"}},
       client_state_dot1x_done},
      {"success from the client", true, eap(success), {{ID::error, "Unexpected EAP success type from client"}},
       client_state_associated},
      {"failure to the client", false, eap(failure), {{ID::eap_failure, "EAP failure"}}, client_state_dot1x_failed},
      {"failure from the client", true, eap(failure), {{ID::eap_failure, "EAP failure"}}, client_state_dot1x_failed},
      {"other EAPOL packet type", true, eapol(5, {}), {}, client_state_associated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h({1});
    if (c.from_client)
      h.client->process_qos_data_from(h.bench.next(uplink_data(1, c.payload)));
    else
      h.client->process_qos_data_to(h.bench.next(downlink_data(1, c.payload)));
    EXPECT_EQ(events_of(*h.client), c.events);
    EXPECT_EQ(h.client->last_state, c.state);
    EXPECT_TRUE(h.bench->exceptions.empty());
  }
}

TEST(ClientEapol, EapPacketWithoutEapHeaderIsAnException) {
  Handshake h({1});
  h.client->process_qos_data_to(h.bench.next(downlink_data(1, eapol(0, {}))));
  EXPECT_TRUE(h.client->events.empty());
  ASSERT_EQ(h.bench->exceptions.size(), 1u);
  EXPECT_NE(h.bench->exceptions[0].text.find("Client::_proccess_eapol"), std::string::npos);
}

TEST(ClientEapol, EapolHeaderCutShort) {
  Handshake h;
  const Bytes cut = llc(0x888e, Bytes{0x02});
  h.client->process_qos_data_from(h.bench.next(uplink_data(1, cut)));
  EXPECT_EQ(h.bench->stat(RecordContext::non_parsed_frames_stat), 1u);
  h.client->process_qos_data_to(h.bench.next(downlink_data(1, cut)));
  EXPECT_EQ(h.bench.invalid_reasons(),
            std::vector<std::string>{"Frame with missing field EAPOL header. Possible corrupted/incomplete frame "});
  EXPECT_TRUE(h.client->events.empty());
}

}  // namespace

namespace {

TEST(ClientEapol, PmkidsOfM1AreCountedPerBssid) {
  const Bytes pmkid_kde = {0xdd, 0x14, 0x00, 0x0f, 0xac, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes other_kde = pmkid_kde;
  other_kde[5] = 1;  // a GTK KDE: no PMKID
  Bytes after_padding = {0xdd, 0x00};  // an empty vendor element first
  after_padding.insert(after_padding.end(), pmkid_kde.begin(), pmkid_kde.end());
  struct Case {
    const char* name;
    Bytes key_data;
    int counted;
  };
  const Case cases[] = {
      {"PMKID KDE", pmkid_kde, 1},
      {"no key data", {}, 0},
      {"another KDE", other_kde, 0},
      {"PMKID KDE after another element", after_padding, 1},
      {"PMKID KDE cut short", Bytes(pmkid_kde.begin(), pmkid_kde.begin() + 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h;
    h.client->process_qos_data_to(h.bench.next(downlink_data(1, eapol_key(0x008a, c.key_data))));
    h.client->process_qos_data_to(h.bench.next(downlink_data(2, eapol_key(0x008a, c.key_data))));
    if (c.counted == 0) {
      EXPECT_TRUE(h.client->pmkids.empty());
      continue;
    }
    ASSERT_EQ(h.client->pmkids.size(), 1u);
    EXPECT_EQ(h.client->pmkids[0].bssid, ap);
    EXPECT_EQ(h.client->pmkids[0].m1, 2 * c.counted);
    EXPECT_EQ(h.client->pmkids[0].association, 0);
  }
}

}  // namespace
