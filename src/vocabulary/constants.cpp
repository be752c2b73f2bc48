// Code tables and decoders of the shared 802.11 / 802.1X vocabulary. Every
// table is constant data, sorted by code (checked at compile time) and
// searched by bisection; the texts reach the report unchanged, so they are
// kept character for character, odd spellings and trailing blanks included.
#include "vocabulary/constants.h"

namespace tarnwick {
namespace {

template <size_t N>
constexpr bool strictly_ascending(const CodeText (&entries)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (entries[i - 1].code >= entries[i].code) return false;
  return true;
}

constexpr CodeText file_type_entries[] = {
    {file_type_unknown, "Unknown"},
    {file_type_radiotap, "Radio Tap"},
    {file_type_nativedot11, "Native 802.11"},
    {file_type_snifferap, "Airopeek/Sniffer AP"},
    {file_type_omnipeek, "Omnipeek/Savious"},
    {file_type_pellarin, "Pellarin/Prism"},
    {file_type_capwap_peekremote, "CAPWAP encapsulated Airopeek/Sniffer AP"},
    {file_type_ppi, "PPI"},
    {file_type_avs, "AVS"},
    {file_type_capwap_dot11, "CAPWAP encapsulated 802.11"},
};

constexpr CodeText eap_type_entries[] = {
    {0, "Reserved"},
    {1, "Identify"},
    {2, "Notification"},
    {3, "NAK"},
    {4, "MD5-Challenge"},
    {5, "OTP"},
    {6, "GTC"},
    {7, "Allocated"},
    {8, "Allocated"},
    {9, "RSA Public Key Authentication"},
    {10, "RSA Public Key Authentication"},
    {11, "KEA"},
    {12, "KEA-VALIDATE"},
    {13, "EAP-TLS"},
    {14, "Quest Defender Token"},
    {15, "RSA SecurID EAP"},
    {16, "Arcot System EAP"},
    {17, "LEAP"},
    {18, "EAP-SIM"},
    {19, "SRP-SHA-1 Part 1"},
    {20, "SRP-SHA-1 Part 2"},
    {21, "EAP-TTLS"},
    {22, "Remote Access Service"},
    {23, "EAP-AKA"},
    {24, "EAP-3Com"},
    {25, "PEAP"},
    {26, "EAP/MS-CHAPv2"},
    {27, "EAP-MAKE"},
    {28, "CRYPTOCard"},
    {29, "PEAPv0/EAP-MSCHAPv2"},
    {30, "DynamID"},
    {31, "Rob EAP"},
    {32, "EAP-POTP, Protected One Time Password"},
    {33, "MS-Authentication-TLV"},
    {34, "SentriNET"},
    {35, "EAP-Actiontec Wireless"},
    {36, "Cogent Systems Biometrics Authentication EAP"},
    {37, "AirFortress EAP"},
    {38, "EAP-HTTP Digest"},
    {39, "SecureSuite EAP"},
    {40, "DeviceConnect EAP"},
    {41, "EAP-SPEKE"},
    {42, "EAP-MOBAC"},
    {43, "EAP-FAST"},
    {44, "ZLXEAP"},
    {45, "EAP-Link"},
    {46, "EAP-PAX"},
    {47, "EAP-PSK"},
    {48, "EAP-SAKE"},
    {49, "EAP-IKEv2"},
    {50, "EAP-AKA2"},
    {51, "AP-GPSK"},
    {254, "Expanded Type"},
    {255, "Experimental"},
};

constexpr CodeText status_code_entries[] = {
    {0, "Successful"},
    {1, "Unspecified (different general or unknown causes)"},
    {2, "TDLS wakeup schedule rejected but alternative schedule provided"},
    {3, "TDLS wakeup schedule rejected"},
    {4, "Reserved"},
    {5, "Security disabled"},
    {6, "Unacceptable lifetime"},
    {7, "Not in same BSS"},
    {8, "Reserved"},
    {9, "Reserved"},
    {10, "Client requested capabilities not supported (mismatch between AP config and client desired settings)"},
    {11, "Reassociation denied due to inability to confirm that association exists"},
    {12, "Association denied , platform specific (for example, client requested disabled BSSID)"},
    {13, "Auth algorithm requested is not supported (dot11 auth vs shared, or vs FT, etc)"},
    {14, "Unexpected Auth sequence number (possible device defect)"},
    {15, "Auth rejected, wrong challenge response"},
    {16, "Auth rejected, timed out waiting for response "},
    {17, "Association denied. AP has no more capacity for new stations (used on load balancing)"},
    {18, "Association denied. Basic rates requested not supported by station (trigger is usually a defect on either side)"},
    {19, "Association denied. Short preamble not supported by station"},
    {20, "Association denied. PBCC modulation not supported"},
    {21, "Association denied. Channel agility not supported"},
    {22, "Association denied. Spectrum management is required"},
    {23, "Association denied. Power capability IE is not acceptable"},
    {24, "Association denied. Supported channels IE is not acceptable"},
    {25, "Association denied. Station not supporting Shot slot option"},
    {26, "Association denied. Station not supporting DSSS-OFDM"},
    {27, "Association denied because the requesting STA does not support HT features"},
    {28, "R0KH unreachable"},
    {29, "Reserved"},
    {30, "Association request rejected temporarily; try again later"},
    {31, "Robust management frame policy violation"},
    {32, "QoS Failure"},
    {33, "QoS: Insufficient bandwidth for another station"},
    {34, "Association rejected due to poor channel conditions"},
    {35, "Association rejected. Station not supporting required QoS settings (WMM)"},
    {36, "Reserved in standard"},
    {37, "Request denied"},
    {38, "Request failed due to invalid parameters"},
    {39, "Rejected to propose changes to TSPEC request"},
    {40, "Invalid information element received"},
    {41, "Invalid group cipher proposed"},
    {42, "Invalid pairwise cipher proposed"},
    {43, "Invalid authentication and key management protocol (AKMP) proposed"},
    {44, "Unsupported RSN version"},
    {45, "Invalid RSN IE capabilities"},
    {46, "Cihper suite rejeced due to security policies"},
    {47, "TS not created, it may be possible after TS delay element"},
    {48, "Direct link not allowed by policy"},
    {49, "Destination STA is not present in QBSS"},
    {50, "STA is not QoS capable"},
    {51, "Association denied due to large listening interval"},
    {52, "Invalid FT Action frame count"},
    {53, "Invalid pairwise master key identifier (PMKID)"},
    {54, "Invalid MDE"},
    {55, "Invalid FTE"},
    {56, "Requested TCLAS processing is not supported by the AP or PCP"},
    {57, "The AP or PCP has insufficient TCLAS processing resources to satisfy the request"},
    {58, "The TS has not been created because the request cannot be honored; however, the HC or PCP suggests that the STA transition to a different BSS to set up the TS"},
    {59, "GAS advertisement protocol not supported"},
    {60, "No outstanding GAS request"},
    {61, "GAS response not received from the advertisement server"},
    {62, "STA timed out waiting for GAS query response"},
    {63, "GAS response is larger than query response length limit"},
    {64, "Request refused because home network does not support request"},
    {65, "Advertisement server in the network is not currently reachable"},
    {66, "Reserved"},
    {67, "Request refused due to permissions received via SSPN interface"},
    {68, "equest refused because the AP or PCP does not support unauthenticated access"},
    {69, "Reserved"},
    {70, "Reserved"},
    {71, "Reserved"},
    {72, "Invalid contents of RSNE, other than unsupported RSNE version or invalid RSNE capabilities, AKMP or pairwise cipher"},
    {73, "U-APSD coexistence is not supported"},
    {74, "Requested U-APSD coexistence mode is not supported"},
    {75, "Requested interval/duration value cannot be supported with U-APSD coexistence"},
    {76, "Authentication is rejected because an anti-clogging token is required"},
    {77, "Authentication is rejected because the offered finite cyclic group is not supported"},
    {78, "The TBTT adjustment request has not been successful because the STA could not find an alternative TBTT"},
    {79, "Transmission failure"},
    {80, "Requested TCLAS not supported"},
    {81, "TCLAS resources exhausted"},
    {82, "Rejected with suggested BSS transition"},
    {83, "Reject with recommended schedule"},
    {84, "Reject because no wakeup schedule specified"},
    {85, "Success, the destination STA is in power save mode"},
    {86, "FST pending, in process of admitting FST session"},
    {87, "Performing FST now"},
    {88, "FST pending, gap(s) in block ack window"},
    {89, "Reject because of U-PID setting"},
    {90, "Reserved"},
    {91, "Reserved"},
    {92, "(Re)Association refused for some external reason"},
    {93, "(Re)Association refused because of memory limits at the AP"},
    {94, "(Re)Association refused because emergency services are not supported at the AP"},
    {95, "GAS query response not yet received"},
    {96, "Reject since the request is for transition to a frequency band subject to DSE procedures and FST Initiator is a dependent STA"},
    {97, "Requested TCLAS processing has been terminated by theAP"},
    {98, "The TS schedule conflicts with an existing schedule; an alternative schedule is provided"},
    {99, "The association has been denied; however, one or more Multi-band elements are included that can be used by the receiving STA to join the BSS"},
    {100, "The request failed due to a reservation conflict"},
    {101, "The request failed due to exceeded MAF limit"},
    {102, "The request failed due to exceeded MCCA track limit"},
    {103, "Association denied because the information in the Spectrum Management field is unacceptable"},
    {104, "Association denied because the requesting STA does not support VHT features"},
    {105, "Enablement denied"},
    {106, "Enablement denied due to restriction from an authorized GDB"},
    {107, "Authorization deenabled"},
    {108, "Re(association) refused or disassociated because energy limited operation is not supported at the AP"},
    {109, "BlockAck negotiation refused because, due to buffer constraints and other unspecified reasons, the recipient prefers to generate only NDP BlockAck frames"},
    {110, "Association denied/disassociated because the suggested value for max away duration is unacceptable"},
    {111, "Re(association) refused or disassociated because flow control operation is not supported by the non-AP STA"},
    {112, "Authentication rejected due to FILS authentication failure"},
    {113, "Authentication rejected due to unknown Authentication Server"},
    {114, "Reserved"},
    {115, "Reserved"},
    {116, "Request denied because the allocation of notification period is failed"},
    {117, "Request denied because the request of channel splitting is failed"},
    {118, "Request denied because the allocation request is failed"},
    {119, "Association denied because the requesting STA does not support CMMG features"},
    {120, "The requested GAS fragment is not available"},
    {121, "Success, the CAG Version provided by the requesting STA is the same as the latest CAG Version provided by the relevant server"},
    {122, "The STA is not authorized to use GLK per local policy"},
    {123, "Authentication rejected because the password identifier is unknown"},
    {124, "Reserved"},
    {125, "Request denied because source address of request is inconsistent with local MAC address policy"},
    {126, "SAE authentication uses direct hashing, instead of looping, to obtain the PWE"},
    {127, "Reserved"},
    {128, "Requested TCLAS processing has been terminated by the AP due to insufficient QoS capacity"},
    {129, "Requested TCLAS processing has been terminated by the AP due to conflict with higher layer QoS policies"},
    {200, "Quorvex: Rejected due to TSPEC policy configuration"},
    {201, "Quorvex: TSPEC requested for higher policy than allowed in SSID"},
    {202, "Quorvex: Association denied due to no enough bandwidth"},
    {203, "Quorvex: TSPEC received with invalid parameters"},
};

constexpr CodeText reason_code_entries[] = {
    {1, "Unspecified reason"},
    {2, "Previous authentication no longer valid"},
    {3, "Deauthenticated because station leaving BSS/ESS (deauth received)"},
    {4, "Disassociated due to inactivity"},
    {5, "Disassociated because AP unable to handle all currently associated stations (busy)"},
    {6, "Class 2 frame received from non authenticated station"},
    {7, "Class 3 frame received from non associated station"},
    {8, "Diassociated because station leaving BSS/ESS"},
    {9, "Station requesting (re)association is not authenticated with the responding station."},
    {10, "Diassociated because the information in the power capability element is unacceptable"},
    {11, "Disassociated because the information in the supported channels element in unacceptable"},
    {12, "Disassociated due to BSS transition management"},
    {13, "Invalid information element (not matching standard format)"},
    {14, "MIC failure"},
    {15, "4-way handshake timeout"},
    {16, "Group key handshake timeout"},
    {17, "RSN Information element in 4 way handshake different from association request/probe response/beacon element"},
    {18, "Invalid group cipher"},
    {19, "Invalid pairwise cipher"},
    {20, "Invalid AKMP"},
    {21, "Unsupported RSN information element version number"},
    {22, "Invalid RSN information element capabilities"},
    {23, "802.1x authentication failed"},
    {24, "Cipher suite rejected because of security policy"},
    {25, "TDLS direct-link teardown due to TDLS peer STA unreachable via the TDLS direct link"},
    {26, "TDLS direct-link teardown for unspecified reason"},
    {27, "Disassociated because session terminated by SSP request"},
    {28, "Disassociated because of lack of SSP roaming agreement"},
    {29, "Requested service rejected because of SSP cipher suite or AKM requirement"},
    {30, "Requested service not authorized in this location"},
    {31, "TS deleted because QoS AP lacks sufficient bandwidth for this QoS STA due to a change in BSS service characteristics or operational mode"},
    {32, "Diassociated for unspecified QoS related reason"},
    {33, "Disassociated because QoS AP lacks sufficient bandwidth for QoS station"},
    {34, "Disassociated because excessive number of frames need to be acknowledged, but are not acknowledged due to AP transmissions and/or poor channel conditions"},
    {35, "Disassociated because STA is transmitting outside the limits of its TXOPs"},
    {36, "Requested from peer STA as the STA is leaving the BSS (or resetting)"},
    {37, "Requested from peer STA as it no longer uses the stream or session"},
    {38, "Requested from peer STA as the STA received frames using the mechanism for which a setup is required"},
    {39, "Requested from peer station due to timeout"},
    {45, "Peer station does not support the cipher suite"},
    {98, "Guest Anchor is  down"},
    {99, "Missing reason code"},
    {100, "Client access to quarentine vlan"},
    {101, "Max associated clients reached"},
    {102, "Exceeded limit of max clients per AP"},
    {103, "Webauth required timeout"},
    {104, "Webauth asynchronous timeout"},
    {105, "Exceeded limit of max clients per radio"},
    {106, "Exceeded limit of max clients per wlan"},
    {107, "Exceeded limit of max clients per AP radio wlan"},
    {108, "AP has no IP address"},
    {200, "Quorvex QoS unspecified failure"},
    {201, "Quorvex QoS policy failure"},
    {202, "Quorvex insufficient bandwidth"},
    {203, "Quorvex QoS parameters invalid"},
    {204, "Tunel EoGRE roam failure"},
    {205, "Ap roamed without authentication"},
    {250, "Authorization failed"},
    {251, "User has logged out"},
    {252, "Admin has removed client"},
    {253, "Anchor tunnel down (mobility)"},
};
constexpr std::string_view protected_reason_text = "PMF/802.11w Frame";

constexpr CodeText cipher_entries[] = {
    {0, "Use group cipher"}, {1, "WEP-40"},          {2, "TKIP"},
    {3, "Reserved"},         {4, "AES-CCMP"},        {5, "WEP-140"},
    {6, "BIP"},              {7, "Group Not allowed"}, {8, "AES GCMP 128"},
    {9, "AES GCMP 256"},     {10, "AES CCMP 256"},   {11, "BIP-GMAC-128"},
    {12, "BIP-GMAC-256"},    {13, "BIP-CMAC-256"},
};

constexpr CodeText akm_entries[] = {
    {0, "Reserved"},      {1, "802.1x"},        {2, "PSK"},
    {3, "FT 802.1x"},     {4, "FT PSK"},        {5, "802.1x SHA256"},
    {6, "PSK SHA256"},    {7, "TDLS"},          {8, "SAE 256"},
    {9, "FT SAE 256"},    {18, "OWE"},
};

constexpr CodeText action_category_entries[] = {
    {0, "Spectrum Management"},
    {1, "QoS"},
    {2, "Reserved:"},
    {3, "Block Ack "},
    {4, "Public:"},
    {5, "Radio Measurement:"},
    {6, "Fast BSS Transition"},
    {7, "HT"},
    {8, "SA Query"},
    {9, "Protected Dual of Public Action"},
    {10, "WNM"},
    {11, "Unprotected WNM"},
    {12, "TDLS"},
    {13, "Mesh"},
    {14, "Multihop"},
    {15, "Self-protected"},
    {16, "DMG"},
    {17, "Reserved"},
    {18, "Fast Session Transfer"},
    {19, "Robust AV Streaming"},
    {20, "Unprotected DMG"},
    {21, "VHT"},
    {22, "Unprotected S1G"},
    {23, "S1G"},
    {24, "Flow control"},
    {25, "Control Response MCS Negotiation"},
    {26, "FILS"},
    {27, "CDMG"},
    {28, "CMMG"},
    {29, "GLK"},
    {30, "HE"},
    {31, "Protected HE"},
    {126, "Vendor-specific Protected"},
    {127, "Vendor-specific"},
};

// The separator in the rejections is an em dash (U+2014).
constexpr CodeText wnm_transition_status_entries[] = {
    {0, "Accept"},
    {1, "Reject\u2014Unspecified reject reason"},
    {2, "Reject\u2014Insufficient Beacon or Probe Response frames received from all candidates"},
    {3, "Reject\u2014Insufficient available capacity from all candidates"},
    {4, "Reject\u2014BSS termination undesired"},
    {5, "Reject\u2014BSS termination delay requested"},
    {6, "Reject\u2014STA BSS Transition Candidate List provided"},
    {7, "Reject\u2014No suitable BSS transition candidates"},
    {8, "Reject\u2014Leaving ESS"},
};

constexpr CodeText wmm_status_entries[] = {
    {0, "Admission Acepted"}, {1, "Invalid Parameters"}, {2, "Reserved"}, {3, "Refused"},
};

constexpr CodeText wmm_direction_entries[] = {
    {0, "Uplink"}, {1, "Downlink"}, {2, "Reserved"}, {3, "Bidirectional"},
};

constexpr CodeText vht_action_entries[] = {
    {0, "VHT Compressed Beamforming/CQI"},
    {1, "Group ID Management"},
    {2, "Operating Mode Notification"},
};

constexpr CodeText he_action_entries[] = {
    {0, "HE Compressed Beamforming/CQI"},
    {1, "Quiet Time Period"},
    {2, "OPS"},
};

constexpr CodeText auth_algorithm_entries[] = {
    {dot11_auth_open, "Auth Open System"},
    {dot11_auth_shared_key, "Shared Key"},
    {dot11_auth_ft, "FT BSS Transition"},
    {dot11_auth_sae, "Simultaneous Authentication of Equals"},
    {dot11_auth_fils, "FILS Shared Key authentication without PFS"},
    {dot11_auth_fils_pfs, "FILS Shared Key authentication with PFS"},
    {dot11_auth_fils_public, "FILS Public Key authentication"},
    {dot11_auth_network_eap, "Network EAP"},
    {dot11_auth_fils_vendor_specific, "Vendor Specific"},
};

// SAE finite cyclic groups; each text starts with a blank because callers
// append it to the authentication text.
constexpr CodeText sae_curve_entries[] = {
    {19, " Curve:NIST p256"},      {20, " Curve:NIST p384"},      {21, " Curve:NIST p521"},
    {25, " Curve:NIST p192"},      {26, " Curve:NIST p224"},      {28, " Curve:Brainpool p256"},
    {29, " Curve:Brainpool p384"}, {30, " Curve:Brainpool p512"},
};

static_assert(strictly_ascending(file_type_entries));
static_assert(strictly_ascending(eap_type_entries));
static_assert(strictly_ascending(status_code_entries));
static_assert(strictly_ascending(reason_code_entries));
static_assert(strictly_ascending(cipher_entries));
static_assert(strictly_ascending(akm_entries));
static_assert(strictly_ascending(action_category_entries));
static_assert(strictly_ascending(wnm_transition_status_entries));
static_assert(strictly_ascending(wmm_status_entries));
static_assert(strictly_ascending(wmm_direction_entries));
static_assert(strictly_ascending(vht_action_entries));
static_assert(strictly_ascending(he_action_entries));
static_assert(strictly_ascending(auth_algorithm_entries));
static_assert(strictly_ascending(sae_curve_entries));

constexpr CodeTable auth_algorithm_names{auth_algorithm_entries};
constexpr CodeTable sae_curve_names{sae_curve_entries};

}  // namespace

constexpr CodeTable file_type_names{file_type_entries};
constexpr CodeTable eap_type_names{eap_type_entries};
constexpr CodeTable dot11_status_codes_names{status_code_entries};
constexpr CodeTable dot11_reason_codes_names{reason_code_entries};
constexpr CodeTable dot11_cipher_names{cipher_entries};
constexpr CodeTable dot11_akm_names{akm_entries};
constexpr CodeTable dot11_action{action_category_entries};
constexpr CodeTable dot11_wnm_transition_status_code{wnm_transition_status_entries};
constexpr CodeTable dot11_wmm_status_code{wmm_status_entries};
constexpr CodeTable dot11_wmm_direction{wmm_direction_entries};
constexpr CodeTable dot11_action_vht{vht_action_entries};
constexpr CodeTable dot11_action_he{he_action_entries};

// ---- Decoders ------------------------------------------------------------------------------

namespace {

std::string join_suite_names(SuiteTypes suite_types, const CodeTable& names,
                             std::string_view unknown_text, std::string_view error_text) {
  std::string joined;
  for (const std::optional<uint8_t>& type : suite_types) {
    if (!type) {
      joined += error_text;
      break;
    }
    std::optional<std::string_view> name = names.find(*type);
    if (!name) {
      joined += unknown_text;
      break;
    }
    joined += *name;
    joined += ' ';
  }
  return joined;
}

}  // namespace

std::string_view get_eap_name(int eap_type) {
  return eap_type_names.get(eap_type, "Unknown or reserved");
}

std::string get_pairwise(SuiteTypes cipher_list) {
  return join_suite_names(cipher_list, dot11_cipher_names, "Unknown cipher",
                          "Error parsing pairwise key");
}

std::string get_akm(SuiteTypes cipher_list) {
  return join_suite_names(cipher_list, dot11_akm_names, "Unknown auth key management",
                          "Error parsing akm");
}

namespace {

SuiteSet named_suite_set(SuiteTypes list, const CodeTable& names) {
  SuiteSet set;
  for (const auto& type : list) {
    if (!type || !names.find(*type)) break;
    set.add(*type);
  }
  return set;
}

}  // namespace

SuiteSet akm_suite_set(SuiteTypes akm_list) { return named_suite_set(akm_list, dot11_akm_names); }

SuiteSet cipher_suite_set(SuiteTypes cipher_list) { return named_suite_set(cipher_list, dot11_cipher_names); }

bool akm_is_psk(SuiteSet akms) {
  return akms.has(dot11_akm_psk) || akms.has(dot11_akm_ft_psk) || akms.has(dot11_akm_psk_sha256);
}

bool akm_is_dot1x(SuiteSet akms) {
  return akms.has(dot11_akm_8021x) || akms.has(dot11_akm_ft_8021x) || akms.has(dot11_akm_8021x_sha256);
}

std::string_view get_groupkey(int suite_type) {
  return dot11_cipher_names.get(suite_type, "Unknown cipher");
}

std::string_view get_groupkey(std::optional<uint8_t> suite_type) {
  if (!suite_type) return "Error parsing groupwise key";
  return get_groupkey(int{*suite_type});
}

std::string_view get_status_code(int status) {
  return dot11_status_codes_names.get(status, "Unknown Status Code");
}

std::string_view get_reason_code(int reason) {
  return dot11_reason_codes_names.get(reason, "Unknown Reason Code");
}

std::string_view get_reason_code(std::string_view key) {
  return key == dot11_reason_protected ? protected_reason_text : "Unknown Reason Code";
}

std::string_view get_auth_algorithn(int algo) {
  return auth_algorithm_names.get(algo, "Invalid Auth algorithm");
}

std::string_view get_curve_parameter(int curve) {
  return sae_curve_names.get(curve, " Curve: Invalid");
}

// ---- Channels and frequencies ------------------------------------------------------------------

namespace {

constexpr int highest_channel = 196;

constexpr bool is_5ghz_channel(int ch) {
  if (ch >= 32 && ch <= 64) return ch % 2 == 0;
  if (ch >= 100 && ch <= 128) return ch % 2 == 0;
  if (ch >= 132 && ch <= 144) return ch % 2 == 0;
  if (ch >= 149 && ch <= 177) return ch % 2 == 1;
  switch (ch) {
    case 68: case 96: case 182: case 183: case 184: case 187: case 188: case 189: case 192: case 196:
      return true;
    default:
      return false;
  }
}

// Frequency in MHz by channel number; 0 where a channel has no entry.
constexpr std::array<int, highest_channel + 1> channel_frequencies = [] {
  std::array<int, highest_channel + 1> mhz{};
  for (int ch = 1; ch <= 13; ++ch) mhz[ch] = 2407 + 5 * ch;
  mhz[14] = 2484;
  for (int ch = 15; ch <= highest_channel; ++ch)
    if (is_5ghz_channel(ch)) mhz[ch] = 5000 + 5 * ch;
  return mhz;
}();

constexpr int frequency_of(int channel) {
  if (channel < 0 || channel > highest_channel) return 0;
  return channel_frequencies[channel];
}

constexpr bool is_4_9ghz_frequency(int mhz) {
  switch (mhz) {
    case 5035: case 5040: case 5045: case 5055: case 5060: case 5080:
      return true;
    default:
      return false;
  }
}

// The 6 GHz channels 1, 5, ..., 233 lie every 20 MHz from 5955 to 7115. Their
// raster does not meet the 5 GHz channels, so 5960 and 5980 stay channels 192
// and 196.
constexpr bool is_6ghz_frequency(int mhz) {
  return mhz >= 5955 && mhz <= 7115 && (mhz - 5955) % 20 == 0;
}

constexpr int channel_of(int mhz) {
  if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return (mhz - 2407) / 5;
  if (mhz == 2484) return 14;
  if (is_4_9ghz_frequency(mhz)) return (mhz - 5000) / 5;
  if (is_6ghz_frequency(mhz)) return (mhz - 5950) / 5;
  if (mhz > 5000 && (mhz - 5000) % 5 == 0) {
    int ch = (mhz - 5000) / 5;
    if (ch >= 15 && frequency_of(ch) == mhz) return ch;
  }
  return 0;
}

// Frequency to channel is the inverse of the channel table plus the 4.9 and
// 6 GHz entries, and nothing else.
constexpr bool channel_of_inverts_channel_table() {
  for (int ch = 0; ch <= highest_channel; ++ch)
    if (frequency_of(ch) != 0 && channel_of(frequency_of(ch)) != ch) return false;
  return true;
}
constexpr int count_known_frequencies() {
  int count = 0;
  for (int mhz = 2000; mhz <= 8000; ++mhz) count += channel_of(mhz) != 0;
  return count;
}
constexpr int count_known_channels() {
  int count = 0;
  for (int mhz : channel_frequencies) count += mhz != 0;
  return count;
}
static_assert(count_known_channels() == 14 + 64);
static_assert(channel_of_inverts_channel_table());
static_assert(count_known_frequencies() == count_known_channels() + 6 + 59);

}  // namespace

int get_frequency_from_channel(int channel) { return frequency_of(channel); }

int get_channel_from_frequency(int frequency) { return channel_of(frequency); }

}  // namespace tarnwick
