// Keys given on a crafted capture with real keys: a client whose M2 fails
// under the passphrase given and that the AP never answers with M3 (wrong
// passphrase proven), a client whose M4 was not captured but whose traffic
// is still decrypted, a broadcast frame under the GTK of M3, a forged frame
// (MIC failure) and a replay that are counted and never read; and the keys
// themselves appearing in no output.
//
// Then the corpus captures whose passphrases are published, against tshark
// with the same key:
//   tshark -r FILE -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:"wpa-pwd","PASS:SSID"'
//          -Y 'wlan.fc.protected==1 && wlan.fc.type==2 && llc' -T fields -e wlan.ra -e wlan.ta
// counted per client, and the protocols under llc of -z io,phs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "fixtures/keyed_handshake.h"
#include "records/client.h"
#include "shell_command.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const MacAddress ap = mac("02:00:00:00:0a:01");
const MacAddress joins = mac("02:00:00:00:0c:01");     // right passphrase, M4 not captured
const MacAddress mistypes = mac("02:00:00:00:0c:02");  // wrong passphrase
const std::string ssid = "Harbour";
const std::string right = "correct horse battery";
const std::string wrong = "correct horse batterx";

Bytes deauth(const MacAddress& to, uint16_t reason) {
  return management_frame(12, to, ap, ap, Bytes{static_cast<uint8_t>(reason), static_cast<uint8_t>(reason >> 8)});
}

// The crafted capture: radiotap frames, a tenth of a second apart.
void write_crafted_capture(const fs::path& path) {
  const KeyedHandshake good(ap, joins, ssid, right, right);
  const KeyedHandshake bad(ap, mistypes, ssid, right, wrong);
  RsnParams rsn;
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 12; ++i) frames.push_back(beacon(ap, ssid, i, rsn_element(rsn)));
  frames.push_back(good.m1(100));
  frames.push_back(good.m2(1));
  frames.push_back(good.m3(101));
  // M4 not captured; the client's traffic under its new key.
  frames.push_back(good.uplink(2, 1, llc_ipv4_udp(40)));
  frames.push_back(good.uplink(3, 2, llc_ipv4_udp(40)));
  frames.push_back(good.uplink(3, 2, llc_ipv4_udp(40)));  // the same packet number again, no Retry: a replay
  Bytes forged = good.uplink(4, 3, llc_ipv4_udp(40));
  forged.back() ^= 0xff;
  frames.push_back(forged);
  frames.push_back(good.downlink(102, 1, llc_ipv4_udp(300, true)));
  frames.push_back(good.group(103, 1, llc_ipv4_udp(300, true)));  // the broadcast DHCP Offer
  frames.push_back(bad.m1(110));
  frames.push_back(bad.m2(1));
  frames.push_back(bad.m1(111));
  frames.push_back(bad.m2(2));
  frames.push_back(bad.m1(112));
  frames.push_back(deauth(mistypes, 15));
  std::vector<PcapRecord> records;
  double t = 1700000000.0;
  for (const Bytes& f : frames) records.push_back({t += 0.1, radiotap(f)});
  write_pcap(path, 127, records);
}

std::unique_ptr<WirelessCompanion> analyse(const fs::path& path, std::vector<std::string> entries) {
  Options options;
  int n = 0;
  for (const std::string& entry : entries) options.keys.push_back(parse_key_entry(entry, std::to_string(++n)));
  auto previous = Logger::set_sink([](auto, auto) {});
  auto engine = std::make_unique<WirelessCompanion>(path.string(), options);
  Logger::set_sink(previous);
  return engine;
}

const Client& client_of(const WirelessCompanion& engine, const MacAddress& mac) {
  const Client* c = engine.context().find_client(mac);
  if (!c) throw std::runtime_error("no client " + mac.to_string());
  return *c;
}

TEST(Decryption, CraftedCaptureUnderTheRightPassphrase) {
  TempDir dir;
  write_crafted_capture(dir / "crafted.pcap");
  const auto engine = analyse(dir / "crafted.pcap", {"wpa-pwd:" + right + ":" + ssid});
  ASSERT_FALSE(engine->critical_error);

  const ClientKeys& keys = client_of(*engine, joins).keys;
  EXPECT_EQ(keys.counts.protected_frames, 5u);
  EXPECT_EQ(keys.counts.decrypted, 3u);  // two uplink, the downlink DHCP frame
  EXPECT_EQ(keys.counts.replays, 1u);
  EXPECT_EQ(keys.counts.mic_failures, 1u);
  EXPECT_EQ(keys.key_label, "passphrase 1 for SSID Harbour");
  // Only what decrypted was read: the replay and the forged frame were not.
  EXPECT_EQ(keys.payload.udp, 3u);
  EXPECT_EQ(keys.payload.ipv4, 3u);
  // Its traffic was read, though none of it was DHCP, ARP or DNS: not "not visible".
  EXPECT_NE(client_of(*engine, joins).network_access.outcome, AccessOutcome::not_visible)
      << client_of(*engine, joins).network_access.line();

  const GroupKeys* group = engine->context().keyring.find_group_keys(ap);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->counts.decrypted, 1u);

  const ClientVerdict& verdict = client_of(*engine, mistypes).verdict;
  EXPECT_EQ(verdict.last.cause, VerdictCause::wrong_passphrase);
  EXPECT_EQ(verdict.last.confidence, VerdictConfidence::high);
  EXPECT_EQ(verdict.last.text, "the client's passphrase is not the one given");
}

// The other AKMs and TKIP under a passphrase: PSK-SHA384 (24-octet Key MIC,
// 32-octet KEK), FT-PSK with SHA-256 and SHA-384 (the PTK through PMK-R0 and
// PMK-R1 from M2's FT elements) and WPA2 with TKIP (RC4-wrapped GTK, Michael
// MIC). Per suite a client that joins (two uplink frames, a forged one, a
// downlink one and a group frame) and one whose M2 another passphrase signed.
TEST(Decryption, OtherAkmsAndTkipDecryptUnderThePassphrase) {
  struct Case {
    const char* what;
    HandshakeSuite suite;
  };
  const Case cases[] = {
      {"PSK-SHA384", {20, FrameCipher::ccmp128}},
      {"FT-PSK", {4, FrameCipher::ccmp128}},
      {"FT-PSK-SHA384", {19, FrameCipher::gcmp256}},
      {"WPA2 with TKIP", {2, FrameCipher::tkip}},
  };
  for (const Case& c : cases) {
    const KeyedHandshake good(ap, joins, ssid, right, right, c.suite);
    const KeyedHandshake bad(ap, mistypes, ssid, right, wrong, c.suite);
    RsnParams rsn;
    rsn.akm = {c.suite.akm};
    std::vector<Bytes> frames;
    for (uint16_t i = 0; i < 3; ++i) frames.push_back(beacon(ap, ssid, i, rsn_element(rsn)));
    frames.push_back(good.m1(100));
    frames.push_back(good.m2(1));
    frames.push_back(good.m3(101));
    frames.push_back(good.m4(2));
    frames.push_back(good.uplink(3, 1, llc_ipv4_udp(40)));
    frames.push_back(good.uplink(4, 2, llc_ipv4_udp(40)));
    Bytes forged = good.uplink(5, 3, llc_ipv4_udp(40));
    forged[forged.size() - 6] ^= 0x10;
    frames.push_back(forged);
    frames.push_back(good.downlink(102, 1, llc_ipv4_udp(300, true)));
    frames.push_back(good.group(103, 1, llc_ipv4_udp(300, true)));
    frames.push_back(bad.m1(110));
    frames.push_back(bad.m2(1));
    frames.push_back(bad.m1(111));
    frames.push_back(deauth(mistypes, 15));
    TempDir dir;
    std::vector<PcapRecord> records;
    double t = 1700000000.0;
    for (const Bytes& f : frames) records.push_back({t += 0.1, radiotap(f)});
    write_pcap(dir / "suite.pcap", 127, records);

    const auto engine = analyse(dir / "suite.pcap", {"wpa-pwd:" + right + ":" + ssid});
    ASSERT_FALSE(engine->critical_error) << c.what;
    const ClientKeys& keys = client_of(*engine, joins).keys;
    EXPECT_EQ(keys.counts.decrypted, 3u) << c.what;
    EXPECT_EQ(keys.counts.mic_failures, 1u) << c.what;
    EXPECT_EQ(keys.payload.udp, 3u) << c.what;
    EXPECT_EQ(keys.key_label, "passphrase 1 for SSID Harbour") << c.what;
    const GroupKeys* group = engine->context().keyring.find_group_keys(ap);
    ASSERT_NE(group, nullptr) << c.what;
    EXPECT_EQ(group->counts.decrypted, 1u) << c.what;
    const ClientKeys& other = client_of(*engine, mistypes).keys;
    ASSERT_FALSE(other.m2_checks.empty()) << c.what;
    EXPECT_TRUE(other.m2_checks.back().checked) << c.what;
    EXPECT_FALSE(other.m2_checks.back().matched) << c.what;
    EXPECT_EQ(client_of(*engine, mistypes).verdict.last.cause, VerdictCause::wrong_passphrase) << c.what;
  }
}

TEST(Decryption, WithoutKeysOrWithAnotherNetworksKeyNothingIsProven) {
  TempDir dir;
  write_crafted_capture(dir / "crafted.pcap");
  const auto plain = analyse(dir / "crafted.pcap", {});
  const auto other = analyse(dir / "crafted.pcap", {"wpa-pwd:some other network:" + ssid});
  for (const auto* engine : {plain.get(), other.get()}) {
    const ClientVerdict& verdict = client_of(*engine, mistypes).verdict;
    EXPECT_EQ(verdict.last.cause, VerdictCause::wrong_passphrase_likely);
    EXPECT_EQ(client_of(*engine, joins).keys.counts.decrypted, 0u);
  }
  // The AP took the client's M2 (M3 followed) that the key given did not
  // match: the key is not this network's.
  const ClientKeys& keys = client_of(*other, joins).keys;
  EXPECT_TRUE(keys.accepted_without_match);
  EXPECT_EQ(keys.reason, NotDecryptedReason::no_key_matches);
  EXPECT_EQ(client_of(*other, joins).verdict.last.cause, client_of(*plain, joins).verdict.last.cause);
  // Keys were given: none decrypts, rather than none was given.
  EXPECT_EQ(client_of(*other, joins).network_access.cause, "the data is encrypted and no key given decrypts it");
  EXPECT_EQ(client_of(*plain, joins).network_access.cause,
            "the data is encrypted and no key was given; -k with the network's key would tell");
}

// ---- what a key can and cannot prove -----------------------------------------------

const MacAddress hidden_ap = mac("02:00:00:00:0a:02");
const MacAddress sae_client = mac("02:00:00:00:0c:03");     // SAE: its PMK is no passphrase's
const MacAddress stale_client = mac("02:00:00:00:0c:04");   // each M2 answers an M1 not captured
const MacAddress hidden_client = mac("02:00:00:00:0c:05");  // joins a hidden SSID

Bytes assoc_request(const MacAddress& to, const MacAddress& from, const std::string& name) {
  Bytes body{0x31, 0x04, 0x0a, 0x00};  // capabilities, listen interval
  const Bytes ssid_octets = ssid_element(name), rsn = rsn_element(RsnParams{});
  body.insert(body.end(), ssid_octets.begin(), ssid_octets.end());
  body.insert(body.end(), rsn.begin(), rsn.end());
  return management_frame(0, to, from, to, body);
}

// Failing M2s that prove nothing under a passphrase, and a hidden network
// whose SSID only the client's association request names.
void write_unprovable_capture(const fs::path& path) {
  const KeyedHandshake sae(ap, sae_client, ssid, right, wrong);
  const KeyedHandshake stale(ap, stale_client, ssid, right, wrong);
  const KeyedHandshake hidden(hidden_ap, hidden_client, ssid, right, right);
  RsnParams rsn;
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 12; ++i) {
    frames.push_back(beacon(ap, ssid, i, rsn_element(rsn)));
    frames.push_back(beacon(hidden_ap, "", i, rsn_element(rsn)));
  }
  for (uint64_t counter = 1; counter <= 3; ++counter) {
    frames.push_back(sae.m1(uint16_t(110 + counter), counter));
    frames.push_back(sae.m2(uint16_t(counter), counter, 8));
  }
  frames.push_back(deauth(sae_client, 15));
  for (uint64_t counter = 1; counter <= 5; counter += 2) {
    frames.push_back(stale.m1(uint16_t(120 + counter), counter));
    frames.push_back(stale.m2(uint16_t(counter), counter + 1));
  }
  frames.push_back(deauth(stale_client, 15));
  frames.push_back(assoc_request(hidden_ap, hidden_client, ssid));
  frames.push_back(hidden.m1(130));
  frames.push_back(hidden.m2(5));
  frames.push_back(hidden.m3(131));
  frames.push_back(hidden.uplink(6, 1, llc_ipv4_udp(40)));
  std::vector<PcapRecord> records;
  double t = 1700000000.0;
  for (const Bytes& f : frames) records.push_back({t += 0.1, radiotap(f)});
  write_pcap(path, 127, records);
}

TEST(Decryption, APassphraseProvesOnlyPskHandshakesOfTheM1AndSsidSeen) {
  TempDir dir;
  write_unprovable_capture(dir / "unprovable.pcap");
  const auto engine = analyse(dir / "unprovable.pcap", {"wpa-pwd:" + right});
  ASSERT_FALSE(engine->critical_error);
  for (const MacAddress& station : {sae_client, stale_client}) {
    const Client& client = client_of(*engine, station);
    SCOPED_TRACE(station.to_string());
    ASSERT_FALSE(client.keys.m2_checks.empty());
    EXPECT_FALSE(client.keys.any_keys_checked());
    EXPECT_NE(client.verdict.last.cause, VerdictCause::wrong_passphrase);
    EXPECT_FALSE(client.keys.accepted_without_match);
  }
  EXPECT_FALSE(engine->context().keyring.keys_disproven(ssid));
  // The beacons hide the SSID: the association request's octets salt the PMK.
  const ClientKeys& keys = client_of(*engine, hidden_client).keys;
  EXPECT_EQ(keys.key_label, "passphrase 1 for SSID Harbour");
  EXPECT_EQ(keys.counts.decrypted, 1u);
}

// ---- the keys never reach an output ------------------------------------------------

int run(const std::string& command) { return run_command(command).status; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(Decryption, NoKeyAppearsInTheWorkbookTheJsonOrTheLog) {
  TempDir dir;
  write_crafted_capture(dir / "crafted.pcap");
  const std::string pmk_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string tk_hex = "DEADBEEFCAFEBABE0123456789ABCDEF";
  const fs::path keys = dir / "keys.txt";
  {
    std::ofstream out(keys);
    out << "# site keys\n\nwpa-pwd:" << right << ":" << ssid << "\n";
  }
  ::chmod(keys.c_str(), 0600);
  const std::string command = shell_quoted(program_under_test()) + " -i " + shell_quoted((dir / "crafted.pcap").string()) +
                              " --keys " + shell_quoted(keys.string()) + " -k wpa-psk:" + pmk_hex + " -k tk:" +
                              tk_hex + " -s --json " + shell_quoted((dir / "out.json").string()) + " -o " +
                              shell_quoted((dir / "out.xlsx").string()) + " >" +
                              shell_quoted((dir / "log.txt").string()) + " 2>&1";
  ASSERT_EQ(run(command), 0) << read_text_file(dir / "log.txt");
  ASSERT_EQ(run("cd " + shell_quoted(dir.path().string()) + " && mkdir book && cd book && unzip -q ../out.xlsx"), 0);
  std::string book;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "book"))
    if (entry.is_regular_file()) book += read_text_file(entry.path());
  const std::string json = read_text_file(dir / "out.json");
  const std::string log = read_text_file(dir / "log.txt");
  ASSERT_FALSE(book.empty());
  const std::pair<const char*, const std::string*> outputs[] = {{"workbook", &book}, {"json", &json}, {"log", &log}};
  for (const auto& [name, text] : outputs) {
    const std::string folded = lower(*text);
    for (const std::string& secret : {right, pmk_hex, lower(tk_hex)})
      EXPECT_EQ(folded.find(lower(secret)), std::string::npos) << name << " shows a key";
  }
  // Which key matched is said.
  const nlohmann::json document = nlohmann::json::parse(json);
  bool named = false;
  for (const auto& client : document["clients"])
    if (client.contains("decryption") && client["decryption"]["key"] == "passphrase 1 for SSID Harbour") named = true;
  EXPECT_TRUE(named);
  EXPECT_NE(log.find("Decryption: "), std::string::npos);
  // The document with its decryption objects still matches the schema.
  const std::string validator = std::string(std::getenv("TARNWICK_SOURCE_DIR")) + "/tests/e2e/validate_json.py";
  EXPECT_EQ(run("/usr/bin/python3 " + shell_quoted(validator) + " " + shell_quoted((dir / "out.json").string())), 0);
}

TEST(Decryption, AKeysFileOthersCanReadIsWarnedOfAndABadLineExitsTwo) {
  TempDir dir;
  write_crafted_capture(dir / "crafted.pcap");
  const fs::path keys = dir / "keys.txt";
  {
    std::ofstream out(keys);
    out << "wpa-pwd:" << right << ":" << ssid << "\n# next\nwpa-psk:00zz\n";
  }
  ::chmod(keys.c_str(), 0644);
  const std::string base = shell_quoted(program_under_test()) + " -i " + shell_quoted((dir / "crafted.pcap").string()) +
                           " --no-workbook -s --keys " + shell_quoted(keys.string()) + " >" +
                           shell_quoted((dir / "log.txt").string()) + " 2>&1";
  EXPECT_EQ(run(base), 2);
  const std::string refused = read_text_file(dir / "log.txt");
  EXPECT_NE(refused.find("line 3"), std::string::npos) << refused;
  EXPECT_EQ(refused.find(right), std::string::npos);
  {
    std::ofstream out(keys);
    out << "wpa-pwd:" << right << ":" << ssid << "\n";
  }
  ::chmod(keys.c_str(), 0644);
  EXPECT_EQ(run(base), 0);
  EXPECT_NE(read_text_file(dir / "log.txt").find("can be read by other users"), std::string::npos);
}

// ---- real captures against tshark with the same key -----------------------------------

bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

// Per client: tshark's count of the protected data frames it decrypts, and
// what they carry by the EtherType under llc and the first IP protocol
// (tshark -T fields -e llc.type -e ip.proto -e ipv6.nxt -E occurrence=f),
// less the retransmissions (Retry set, the packet number of the sender's last
// frame under the same key), whose payload is read once: 13 in wpa-Induction,
// 4 in wpa2-psk-linksys (frames 282-284 and 460), 2 in the TKIP capture
// wpa-psk-linksys (frames 54 and 561).
struct CorpusCase {
  std::string capture, entry, client;
  uint64_t decrypted;
  PayloadCounts payload;
};

TEST(Decryption, RealCapturesDecryptTheFramesTsharkDecrypts) {
  const CorpusCase cases[] = {
      {"wireshark-wiki/wpa-Induction.pcap", "wpa-pwd:Induction:Coherer", "00:0d:93:82:36:3a", 203,
       {.llc = 190, .arp = 13, .ipv4 = 143, .ipv6 = 9, .eapol = 0, .other = 25, .udp = 58, .tcp = 62, .icmp = 21,
        .icmpv6 = 7}},
      {"wireshark-wiki/wpa2linkuppassphraseiswireshark.pcap", "wpa-pwd:wireshark:ikeriri-5g", "40:40:a7:50:73:db", 4,
       {.llc = 4, .arp = 1, .ipv4 = 3, .udp = 2}},
      {"aircrack-ng/wpa2-psk-linksys.cap", "wpa-pwd:dictionary:linksys", "00:13:ce:55:98:ef", 29,
       {.llc = 25, .arp = 2, .ipv4 = 23, .icmp = 6}},
      // WPA with TKIP: its group-key handshake travels in TKIP frames.
      {"aircrack-ng/wpa-psk-linksys.cap", "wpa-pwd:dictionary:linksys", "00:13:ce:55:98:ef", 55,
       {.llc = 53, .arp = 2, .ipv4 = 48, .eapol = 3, .udp = 35, .tcp = 4, .icmp = 8}},
      // The group-key handshake of a WNM-Sleep exit travels in protected frames.
      {"wifi-example-captures/wnm_sleep_test-wpa2-psk:12345678.pcapng", "wpa-pwd:12345678", "02:00:00:00:00:00", 2,
       {.llc = 2, .eapol = 2}},
  };
  for (const CorpusCase& c : cases) {
    const fs::path path = shared_capture(c.capture);
    if (!fs::exists(path)) {
      if (corpus_required()) ADD_FAILURE() << path << " is missing";
      continue;
    }
    const auto engine = analyse(path, {c.entry});
    ASSERT_FALSE(engine->critical_error) << c.capture;
    const ClientKeys& keys = client_of(*engine, mac(c.client.c_str())).keys;
    EXPECT_EQ(keys.counts.decrypted, c.decrypted) << c.capture;
    EXPECT_EQ(keys.counts.mic_failures, 0u) << c.capture;
    const PayloadCounts& p = keys.payload;
    const PayloadCounts& e = c.payload;
    EXPECT_EQ(std::vector<uint64_t>({p.llc, p.arp, p.ipv4, p.ipv6, p.eapol, p.other, p.udp, p.tcp, p.icmp, p.icmpv6}),
              std::vector<uint64_t>({e.llc, e.arp, e.ipv4, e.ipv6, e.eapol, e.other, e.udp, e.tcp, e.icmp, e.icmpv6}))
        << c.capture;
  }
  if (!fs::exists(shared_capture(cases[0].capture)) && !corpus_required())
    GTEST_SKIP() << "the shared captures are not available (../shared/captures)";
}

// Decrypted traffic is read as an open network's: wpa-Induction's client
// gets its lease inside protected frames (tshark with the same key: DHCP
// Request at frame 99, 5.844024 s; ACK of 192.168.0.50 from 192.168.0.1 at
// frame 102, 5.846994 s). Without the key the same client is "not visible".
TEST(Decryption, DecryptedTrafficTellsWhetherTheClientGotOnTheNetwork) {
  const fs::path path = shared_capture("wireshark-wiki/wpa-Induction.pcap");
  if (!fs::exists(path)) {
    if (corpus_required()) FAIL() << path << " is missing";
    GTEST_SKIP() << "the shared captures are not available (../shared/captures)";
  }
  const MacAddress station = mac("00:0d:93:82:36:3a");
  {
    const auto engine = analyse(path, {"wpa-pwd:Induction:Coherer"});
    const NetworkAccess& access = client_of(*engine, station).network_access;
    EXPECT_EQ(access_outcome_name(access.outcome), "ip_acquired") << access.line();
    ASSERT_TRUE(access.address && access.server);
    EXPECT_EQ(std::string(ipv4_text(*access.address).view()), "192.168.0.50");
    EXPECT_EQ(std::string(ipv4_text(*access.server).view()), "192.168.0.1");
    ASSERT_TRUE(access.dhcp_ms);
    EXPECT_NEAR(*access.dhcp_ms, 2.970, 1e-3);  // to the microsecond
  }
  const auto engine = analyse(path, {});
  EXPECT_EQ(access_outcome_name(client_of(*engine, station).network_access.outcome), "not_visible");
}

}  // namespace

// WPA's group key comes RC4-wrapped in a group-key handshake that itself
// travels in TKIP frames; tshark with the same key decrypts the AP's four
// group frames of wpa-psk-linksys (37, 181, 314, 351).
TEST(Decryption, WpaGroupKeyHandshakeGivesTheTkipGroupKey) {
  const fs::path path = shared_capture("aircrack-ng/wpa-psk-linksys.cap");
  if (!fs::exists(path)) {
    if (corpus_required()) FAIL() << path << " is missing";
    GTEST_SKIP() << "the shared captures are not available (../shared/captures)";
  }
  const auto engine = analyse(path, {"wpa-pwd:dictionary:linksys"});
  const GroupKeys* group = engine->context().keyring.find_group_keys(mac("00:0b:86:c2:a4:85"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->counts.decrypted, 4u);
  EXPECT_EQ(group->counts.mic_failures, 0u);
}

