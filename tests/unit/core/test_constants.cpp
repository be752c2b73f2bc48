// The shared vocabulary: the texts users see must come out byte for byte, the
// decoders must fall back to their own texts for codes the tables lack, and the
// channel and frequency tables must agree with each other.
#include "vocabulary/constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

struct TextCase {
  const char* table;
  const CodeTable* names;
  int code;
  std::optional<std::string_view> text;  // nullopt: the table has no entry
};

// First and last entries, gaps, repeated texts, trailing blanks and the
// system's own spellings, per table.
const TextCase table_cases[] = {
    {"eap", &eap_type_names, 0, "Reserved"},
    {"eap", &eap_type_names, 8, "Allocated"},
    {"eap", &eap_type_names, 10, "RSA Public Key Authentication"},
    {"eap", &eap_type_names, 32, "EAP-POTP, Protected One Time Password"},
    {"eap", &eap_type_names, 51, "AP-GPSK"},
    {"eap", &eap_type_names, 52, std::nullopt},
    {"eap", &eap_type_names, 253, std::nullopt},
    {"eap", &eap_type_names, 254, "Expanded Type"},
    {"eap", &eap_type_names, 255, "Experimental"},
    {"status", &dot11_status_codes_names, 0, "Successful"},
    {"status", &dot11_status_codes_names, 16, "Auth rejected, timed out waiting for response "},
    {"status", &dot11_status_codes_names, 12,
     "Association denied , platform specific (for example, client requested disabled BSSID)"},
    {"status", &dot11_status_codes_names, 29, "Reserved"},
    {"status", &dot11_status_codes_names, 30, "Association request rejected temporarily; try again later"},
    {"status", &dot11_status_codes_names, 46, "Cihper suite rejeced due to security policies"},
    {"status", &dot11_status_codes_names, 68,
     "equest refused because the AP or PCP does not support unauthenticated access"},
    {"status", &dot11_status_codes_names, 97, "Requested TCLAS processing has been terminated by theAP"},
    {"status", &dot11_status_codes_names, 129,
     "Requested TCLAS processing has been terminated by the AP due to conflict with higher layer QoS policies"},
    {"status", &dot11_status_codes_names, 130, std::nullopt},
    {"status", &dot11_status_codes_names, 199, std::nullopt},
    {"status", &dot11_status_codes_names, 200, "Quorvex: Rejected due to TSPEC policy configuration"},
    {"status", &dot11_status_codes_names, 203, "Quorvex: TSPEC received with invalid parameters"},
    {"status", &dot11_status_codes_names, 204, std::nullopt},
    {"reason", &dot11_reason_codes_names, 0, std::nullopt},
    {"reason", &dot11_reason_codes_names, 1, "Unspecified reason"},
    {"reason", &dot11_reason_codes_names, 8, "Diassociated because station leaving BSS/ESS"},
    // Texts that say what IEEE 802.11-2020 (Table 9-49) defines.
    {"reason", &dot11_reason_codes_names, 6, "Class 2 frame received from non authenticated station"},
    {"reason", &dot11_reason_codes_names, 7, "Class 3 frame received from non associated station"},
    {"reason", &dot11_reason_codes_names, 9,
     "Station requesting (re)association is not authenticated with the responding station."},
    {"reason", &dot11_reason_codes_names, 12, "Disassociated due to BSS transition management"},
    {"reason", &dot11_reason_codes_names, 25,
     "TDLS direct-link teardown due to TDLS peer STA unreachable via the TDLS direct link"},
    {"reason", &dot11_reason_codes_names, 31,
     "TS deleted because QoS AP lacks sufficient bandwidth for this QoS STA due to a change in BSS service "
     "characteristics or operational mode"},
    {"reason", &dot11_reason_codes_names, 36, "Requested from peer STA as the STA is leaving the BSS (or resetting)"},
    {"reason", &dot11_reason_codes_names, 37, "Requested from peer STA as it no longer uses the stream or session"},
    {"reason", &dot11_reason_codes_names, 40, std::nullopt},
    {"reason", &dot11_reason_codes_names, 45, "Peer station does not support the cipher suite"},
    {"reason", &dot11_reason_codes_names, 98, "Guest Anchor is  down"},
    {"reason", &dot11_reason_codes_names, 109, std::nullopt},
    {"reason", &dot11_reason_codes_names, 204, "Tunel EoGRE roam failure"},
    {"reason", &dot11_reason_codes_names, 253, "Anchor tunnel down (mobility)"},
    {"cipher", &dot11_cipher_names, 0, "Use group cipher"},
    {"cipher", &dot11_cipher_names, dot11_ciphers_aes_ccmp, "AES-CCMP"},
    {"cipher", &dot11_cipher_names, dott11_ciphers_bip_256, "BIP-GMAC-256"},
    {"cipher", &dot11_cipher_names, 13, "BIP-CMAC-256"},
    {"cipher", &dot11_cipher_names, 14, std::nullopt},
    {"akm", &dot11_akm_names, 1, "802.1x"},
    {"akm", &dot11_akm_names, 9, "FT SAE 256"},
    {"akm", &dot11_akm_names, 10, std::nullopt},
    {"akm", &dot11_akm_names, 18, "OWE"},
    {"action", &dot11_action, 0, "Spectrum Management"},
    {"action", &dot11_action, 2, "Reserved:"},
    {"action", &dot11_action, 3, "Block Ack "},
    {"action", &dot11_action, 5, "Radio Measurement:"},
    {"action", &dot11_action, 31, "Protected HE"},
    {"action", &dot11_action, 32, std::nullopt},
    {"action", &dot11_action, 126, "Vendor-specific Protected"},
    {"action", &dot11_action, 127, "Vendor-specific"},
    {"wnm", &dot11_wnm_transition_status_code, 0, "Accept"},
    {"wnm", &dot11_wnm_transition_status_code, 1, "Reject\xE2\x80\x94Unspecified reject reason"},
    {"wnm", &dot11_wnm_transition_status_code, 8, "Reject\xE2\x80\x94Leaving ESS"},
    {"wnm", &dot11_wnm_transition_status_code, 9, std::nullopt},
    {"wmm status", &dot11_wmm_status_code, 0, "Admission Acepted"},
    {"wmm status", &dot11_wmm_status_code, 3, "Refused"},
    {"wmm direction", &dot11_wmm_direction, 1, "Downlink"},
    {"wmm direction", &dot11_wmm_direction, 3, "Bidirectional"},
    {"vht", &dot11_action_vht, 0, "VHT Compressed Beamforming/CQI"},
    {"vht", &dot11_action_vht, 2, "Operating Mode Notification"},
    {"vht", &dot11_action_vht, 3, std::nullopt},
    {"he", &dot11_action_he, 1, "Quiet Time Period"},
    {"he", &dot11_action_he, 2, "OPS"},
    {"file type", &file_type_names, file_type_unknown, "Unknown"},
    {"file type", &file_type_names, file_type_snifferap, "Airopeek/Sniffer AP"},
    {"file type", &file_type_names, file_type_omnipeek, "Omnipeek/Savious"},
    {"file type", &file_type_names, file_type_capwap_peekremote,
     "CAPWAP encapsulated Airopeek/Sniffer AP"},
    {"file type", &file_type_names, file_type_ppi, "PPI"},
    {"file type", &file_type_names, file_type_avs, "AVS"},
    {"file type", &file_type_names, file_type_capwap_dot11, "CAPWAP encapsulated 802.11"},
    {"file type", &file_type_names, 10, std::nullopt},
};

TEST(CodeTables, TextsAreExact) {
  for (const TextCase& c : table_cases) {
    EXPECT_EQ(c.names->find(c.code), c.text) << c.table << " " << c.code;
  }
}

TEST(CodeTables, HoldEveryListedEntry) {
  struct Size {
    const char* table;
    const CodeTable* names;
    size_t entries;
  };
  const Size sizes[] = {
      {"eap", &eap_type_names, 54},           {"status", &dot11_status_codes_names, 134},
      {"reason", &dot11_reason_codes_names, 61},  // plus the "Protected" key
      {"cipher", &dot11_cipher_names, 14},    {"akm", &dot11_akm_names, 11},
      {"action", &dot11_action, 34},          {"wnm", &dot11_wnm_transition_status_code, 9},
      {"file type", &file_type_names, 10},
  };
  for (const Size& s : sizes) EXPECT_EQ(s.names->size(), s.entries) << s.table;
}

TEST(CodeTables, EveryEntryIsFoundByItsCode) {
  const CodeTable* tables[] = {&eap_type_names, &dot11_status_codes_names, &dot11_reason_codes_names,
                               &dot11_cipher_names, &dot11_akm_names, &dot11_action};
  for (const CodeTable* table : tables) {
    for (const CodeText& entry : *table) EXPECT_EQ(table->find(entry.code), entry.text) << entry.code;
  }
}

TEST(RobustActionCategories, AreExactlyTheListedOnes) {
  const std::vector<int> robust = {0, 1, 3, 5, 6, 9, 13, 14, 16, 18, 19,
                                   23, 24, 25, 26, 27, 28, 29, 126};
  for (int category = -1; category <= 256; ++category) {
    bool listed = std::find(robust.begin(), robust.end(), category) != robust.end();
    EXPECT_EQ(dot11_protected_action_types.contains(category), listed) << category;
  }
}

struct DecoderCase {
  const char* decoder;
  std::string_view result;
  std::string_view expected;
};

TEST(Decoders, GiveTableTextOrTheirFallback) {
  const DecoderCase cases[] = {
      {"eap 1", get_eap_name(1), "Identify"},
      {"eap 52", get_eap_name(52), "Unknown or reserved"},
      {"eap -1", get_eap_name(-1), "Unknown or reserved"},
      {"reason Protected", get_reason_code(dot11_reason_protected), "PMF/802.11w Frame"},
      {"reason text other", get_reason_code("protected"), "Unknown Reason Code"},
      {"reason 46", get_reason_code(46), "Unknown Reason Code"},
      {"reason 3", get_reason_code(3), "Deauthenticated because station leaving BSS/ESS (deauth received)"},
      {"status 126", get_status_code(status_SAE_HASH_TO_ELEMENT),
       "SAE authentication uses direct hashing, instead of looping, to obtain the PWE"},
      {"status 300", get_status_code(300), "Unknown Status Code"},
      {"status 0", get_status_code(status_success), "Successful"},
      {"auth 0", get_auth_algorithn(dot11_auth_open), "Auth Open System"},
      {"auth 3", get_auth_algorithn(dot11_auth_sae), "Simultaneous Authentication of Equals"},
      {"auth 6", get_auth_algorithn(dot11_auth_fils_public), "FILS Public Key authentication"},
      {"auth 3128", get_auth_algorithn(dot11_auth_network_eap), "Network EAP"},
      {"auth 65535", get_auth_algorithn(dot11_auth_fils_vendor_specific), "Vendor Specific"},
      {"auth 7", get_auth_algorithn(7), "Invalid Auth algorithm"},
      {"curve 19", get_curve_parameter(19), " Curve:NIST p256"},
      {"curve 30", get_curve_parameter(30), " Curve:Brainpool p512"},
      {"curve 24", get_curve_parameter(24), " Curve: Invalid"},
      {"curve 27", get_curve_parameter(27), " Curve: Invalid"},
      {"group 4", get_groupkey(4), "AES-CCMP"},
      {"group entry 2", get_groupkey(std::optional<uint8_t>(2)), "TKIP"},
      {"group 300", get_groupkey(300), "Unknown cipher"},
      {"group entry 200", get_groupkey(std::optional<uint8_t>(200)), "Unknown cipher"},
      {"group entry without type", get_groupkey(std::optional<uint8_t>()), "Error parsing groupwise key"},
  };
  for (const DecoderCase& c : cases) EXPECT_EQ(c.result, c.expected) << c.decoder;
}

struct SuiteCase {
  const char* name;
  std::vector<std::optional<uint8_t>> suites;
  std::string pairwise;
  std::string akm;
};

TEST(Decoders, SuiteListsJoinNamesAndStopAtTheFirstBadEntry) {
  const std::optional<uint8_t> no_type;
  const SuiteCase cases[] = {
      {"empty", {}, "", ""},
      {"two of a kind", {4, 4}, "AES-CCMP AES-CCMP ", "FT PSK FT PSK "},
      {"in list order", {2, 8}, "TKIP AES GCMP 128 ", "PSK SAE 256 "},
      {"unnamed type ends the walk", {4, 99, 2}, "AES-CCMP Unknown cipher",
       "FT PSK Unknown auth key management"},
      {"entry without type ends the walk", {1, no_type, 2}, "WEP-40 Error parsing pairwise key",
       "802.1x Error parsing akm"},
      {"named only in AKMs", {18}, "Unknown cipher", "OWE "},
  };
  for (const SuiteCase& c : cases) {
    EXPECT_EQ(get_pairwise(c.suites), c.pairwise) << c.name;
    EXPECT_EQ(get_akm(c.suites), c.akm) << c.name;
  }
}

struct ChannelCase {
  int channel;
  int mhz;
};

// Pairs that map both ways.
TEST(ChannelTables, ChannelsAndFrequenciesMapBothWays) {
  const ChannelCase cases[] = {
      {1, 2412}, {6, 2437}, {13, 2472}, {14, 2484}, {32, 5160}, {36, 5180}, {64, 5320},
      {68, 5340}, {96, 5480}, {100, 5500}, {128, 5640}, {132, 5660}, {144, 5720},
      {149, 5745}, {165, 5825}, {173, 5865}, {177, 5885}, {182, 5910}, {189, 5945},
      {192, 5960}, {196, 5980},
  };
  for (const ChannelCase& c : cases) {
    EXPECT_EQ(get_frequency_from_channel(c.channel), c.mhz) << "channel " << c.channel;
    EXPECT_EQ(get_channel_from_frequency(c.mhz), c.channel) << c.mhz << " MHz";
  }
}

TEST(ChannelTables, ChannelsWithoutEntryGiveZero) {
  for (int channel : {0, -1, 15, 31, 33, 66, 98, 130, 146, 148, 150, 178, 181, 185, 190, 195, 197, 233}) {
    EXPECT_EQ(get_frequency_from_channel(channel), 0) << "channel " << channel;
  }
}

// 4.9 and 6 GHz frequencies have channels of their own, but those channel
// numbers read as 2.4 GHz channels the other way round.
TEST(ChannelTables, FrequenciesOnlyKnownOneWay) {
  const ChannelCase cases[] = {
      {7, 5035}, {8, 5040}, {9, 5045}, {11, 5055}, {12, 5060}, {16, 5080},
      {1, 5955}, {5, 5975}, {9, 5995}, {117, 6535}, {233, 7115},
  };
  for (const ChannelCase& c : cases) EXPECT_EQ(get_channel_from_frequency(c.mhz), c.channel) << c.mhz;
  EXPECT_EQ(get_frequency_from_channel(1), 2412);
  EXPECT_EQ(get_frequency_from_channel(233), 0);
}

TEST(ChannelTables, FrequenciesWithoutEntryGiveZero) {
  for (int mhz : {0, 2400, 2407, 2417 + 1, 2477, 2482, 5000, 5050, 5170 - 5, 5650, 5965, 5985,
                  6000, 7135, 5955 + 10}) {
    EXPECT_EQ(get_channel_from_frequency(mhz), 0) << mhz << " MHz";
  }
}

}  // namespace
}  // namespace tarnwick
