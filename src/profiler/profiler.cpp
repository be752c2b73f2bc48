#include "profiler/profiler.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "dissector/byte_reader.h"
#include "dissector/elements.h"
#include "dissector/mlo_elements.h"

namespace tarnwick {
namespace {

using Body = ElementMap::Body;

// The fixed fields before the elements of the request body.
constexpr size_t assoc_request_fixed_length = 4;    // capability information, listen interval
constexpr size_t reassoc_request_fixed_length = 10; // ... and the current AP address

Capability shown(std::string name, std::string value, std::string key) {
  return Capability{std::move(name), std::move(value), std::move(key), int64_t{0}};
}

Capability hidden(std::string key, Capability::DbValue db_value = int64_t{0}) {
  return Capability{std::string(), std::string(), std::move(key), std::move(db_value)};
}

void set_supported(Capability& capability) {
  capability.value = std::string("Supported");
  capability.db_value = int64_t{1};
}

std::string_view flag_text(bool set) { return set ? ", [X] " : ", [ ] "; }

std::string oui_text(Body body) {
  return fmt::format("{:02X}:{:02X}:{:02X}", body[0], body[1], body[2]);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The short forms of the address table that a vendor element may improve on,
// with the name they stand for.
std::optional<std::string_view> short_form_name(std::string_view lower_name) {
  if (lower_name == "intelwir" || lower_name == "intelcor") return "Intel";
  if (lower_name == "samsunge") return "Samsung";
  return std::nullopt;
}

// A receive MCS map of up to eight streams: two octets of four 2-bit fields
// each, stream 1 in the low bits of the first. `ranges` names the values 0, 1
// and 2; 3 is a stream not supported.
struct McsMap {
  int streams = 0;
  std::string ranges;  // the distinct range texts, sorted as text, joined by ", "
};

std::optional<McsMap> read_mcs_map(uint8_t streams_1_to_4, uint8_t streams_5_to_8,
                                   const std::array<std::string_view, 3>& ranges) {
  McsMap map;
  std::array<bool, 3> seen{};
  for (uint8_t octet : {streams_1_to_4, streams_5_to_8}) {
    for (unsigned shift = 0; shift < 8; shift += 2) {
      const unsigned field = (octet >> shift) & 0x3u;
      if (field == 3) continue;
      ++map.streams;
      seen[field] = true;
    }
  }
  if (map.streams == 0) return std::nullopt;
  std::vector<std::string_view> names;
  for (size_t i = 0; i < ranges.size(); ++i)
    if (seen[i]) names.push_back(ranges[i]);
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) map.ranges += ", ";
    map.ranges += names[i];
  }
  return map;
}

constexpr std::array<std::string_view, 3> vht_mcs_ranges = {"0-7", "0-8", "0-9"};
constexpr std::array<std::string_view, 3> he_mcs_ranges = {"0-7", "0-9", "0-11"};

// Latin-1 octets as UTF-8 text.
std::string latin1_to_utf8(Body body) {
  std::string out;
  out.reserve(body.size() * 2);
  for (uint8_t octet : body) {
    if (octet < 0x80) {
      out += static_cast<char>(octet);
    } else {
      out += static_cast<char>(0xc0 | (octet >> 6));
      out += static_cast<char>(0x80 | (octet & 0x3f));
    }
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ elements

bool ElementMap::contains(uint8_t id) const {
  if (id == VENDOR_SPECIFIC_IE_TAG) return !vendor_.empty();
  if (id == IE_EXT_TAG) return !extension_.empty();
  return present_[id];
}

void ElementMap::store(uint8_t id, Body body) {
  if (id == VENDOR_SPECIFIC_IE_TAG) {
    vendor_.push_back(body);
  } else if (id == IE_EXT_TAG) {
    extension_.push_back(body);
  } else {
    last_[id] = body;
    present_.set(id);
  }
}

ElementMap process_information_elements(std::span<const uint8_t> buffer) {
  ElementMap map;
  // One octet at a time: an ID, a length, then the body. The octet after a
  // complete body closes the element and is the next ID; the end of the
  // buffer closes an element only when it falls inside (or right after the
  // last octet of) a body.
  uint8_t id = 0;
  size_t length = 0;
  size_t body_start = 0;
  size_t taken = 0;
  bool expecting_id = true;
  bool expecting_length = true;
  const size_t size = buffer.size();
  for (size_t i = 0; i < size; ++i) {
    const bool last = i + 1 == size;
    const uint8_t octet = buffer[i];
    if (expecting_id) {
      id = octet;
      expecting_id = false;
    } else if (expecting_length) {
      length = octet;
      expecting_length = false;
      body_start = i + 1;
      taken = 0;
    } else if (taken < length) {
      ++taken;
      if (last) map.store(id, buffer.subspan(body_start, taken));
    } else {
      map.store(id, buffer.subspan(body_start, taken));
      id = octet;
      expecting_length = true;
    }
  }
  return map;
}

std::span<const uint8_t> assoc_request_elements(std::span<const uint8_t> frame_body, bool reassociation) {
  return ByteReader(frame_body).from(reassociation ? reassoc_request_fixed_length : assoc_request_fixed_length);
}

// ------------------------------------------------------------------ profiler

Profiler::Profiler(const Logger* logger)
    : lookup(), logger_(logger ? logger : &Logger::channel(engine_channel)) {}

Profiler::Profiler(ManufacturerDB table, const Logger* logger)
    : lookup(std::move(table)), logger_(logger ? logger : &Logger::channel(engine_channel)) {}

Profile Profiler::profile(const MacAddress& transmitter, std::span<const uint8_t> elements) const {
  Profile result = analyze_assoc_req(transmitter, elements);
  if (is_randomized(transmitter.to_string())) {
    if (result.manufacturer) {
      *result.manufacturer += " (Randomized MAC)";
    } else {
      result.manufacturer = "Randomized MAC";
    }
  }
  return result;
}

Profile Profiler::analyze_assoc_req(const MacAddress& transmitter, std::span<const uint8_t> elements) const {
  const ElementMap map = process_information_elements(elements);
  Profile result;
  ManufacturerGuess guess = resolve_oui_manuf(transmitter.to_string(), map);
  result.manufacturer = std::move(guess.name);
  result.failure = guess.failure;
  result.ssid = analyze_ssid_ie(map);

  using Analysis = std::vector<Capability> (Profiler::*)(const ElementMap&) const;
  static constexpr Analysis analyses[] = {
      &Profiler::analyze_rm_capabilities_ie,  &Profiler::analyze_ft_capabilities_ie,
      &Profiler::analyze_ext_capabilities_ie, &Profiler::analyze_rsn_capabilities_ie,
      &Profiler::analyze_ht_capabilities_ie,  &Profiler::analyze_vht_capabilities_ie,
      &Profiler::analyze_extension_ies,       &Profiler::analyze_eht_capabilities,
      &Profiler::analyze_operating_classes,
      &Profiler::analyze_power_capability_ie, &Profiler::analyze_supported_channels_ie,
      &Profiler::analyze_quorvex,
  };
  result.capabilities.reserve(32);
  for (Analysis analysis : analyses) {
    std::vector<Capability> records = (this->*analysis)(map);
    std::move(records.begin(), records.end(), std::back_inserter(result.capabilities));
  }
  return result;
}

ManufacturerGuess Profiler::resolve_oui_manuf(std::string_view mac, const ElementMap& elements) const {
  ManufacturerGuess guess;
  if (auto name = lookup.get_manufacturer(mac)) guess.name = std::string(*name);

  bool improvable = !guess.name;
  if (guess.name) {
    const std::string name = lower(*guess.name);
    improvable = name.starts_with("muratama") || short_form_name(name).has_value();
  }
  if (!improvable) return guess;

  for (Body body : elements.vendor_bodies()) {
    if (body.size() < 3) {
      guess.failure = short_vendor_element_failure;
      return guess;
    }
    const auto vendor = lookup.get_manufacturer(oui_text(body) + ":00:00:00");
    if (!vendor) continue;
    const std::string name = lower(*vendor);
    if (!name.starts_with("apple") && !name.starts_with("samsung") && !name.starts_with("intel")) continue;
    if (auto better = short_form_name(name)) {
      guess.name = std::string(*better);
      continue;
    }
    guess.name = std::string(*vendor);
    break;
  }
  return guess;
}

std::string Profiler::analyze_ssid_ie(const ElementMap& elements) {
  const auto body = elements.body(SSID_PARAMETER_SET_IE_TAG);
  if (!body) return std::string();
  if (is_strict_utf8(*body)) return std::string(body->begin(), body->end());
  return latin1_to_utf8(*body);
}

// ------------------------------------------------------- presence analyses

std::vector<Capability> Profiler::analyze_rm_capabilities_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("802.11k", "Not reported", "dot11k")};
  if (elements.contains(RM_CAPABILITIES_IE_TAG)) set_supported(caps[0]);
  return caps;
}

std::vector<Capability> Profiler::analyze_ft_capabilities_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("802.11r", "Not reported", "dot11r")};
  if (elements.contains(FT_CAPABILITIES_IE_TAG)) set_supported(caps[0]);
  return caps;
}

std::vector<Capability> Profiler::analyze_ext_capabilities_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("802.11v", "Not reported", "dot11v")};
  const auto body = elements.body(EXT_CAPABILITIES_IE_TAG);
  // Octet 2, bit 3: BSS Transition.
  if (body && body->size() >= 3 && get_bit((*body)[2], 3)) set_supported(caps[0]);
  return caps;
}

std::vector<Capability> Profiler::analyze_rsn_capabilities_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("802.11w", "Not reported", "dot11w")};
  const auto body = elements.body(RSN_CAPABILITIES_IE_TAG);
  if (!body) return caps;
  if (body->empty()) {
    logger_->info(rsn_parse_error);
    return caps;
  }
  // The first octet of the RSN Capabilities when they end the element: MFP
  // capable (bit 7). 127 counts too.
  const uint8_t octet = body->size() >= 2 ? (*body)[body->size() - 2] : (*body)[0];
  if (octet >= 127) set_supported(caps[0]);
  return caps;
}

// --------------------------------------------------------- HT, VHT and HE

std::vector<Capability> Profiler::analyze_ht_capabilities_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("802.11n", "Not reported", "dot11n"), hidden("dot11n_nss")};
  const auto body = elements.body(HT_CAPABILITIES_IE_TAG);
  if (!body) return caps;
  // Octets 3 to 6: the receive MCS bitmask of streams 1 to 4.
  const auto bitmask = ByteReader(*body).slice(3, 4);
  if (!bitmask) {
    logger_->info(ht_parse_error);
    return caps;
  }
  const auto streams = std::ranges::count_if(*bitmask, [](uint8_t octet) { return octet != 0; });
  caps[0].value = fmt::format("Supported ({}ss)", streams);
  caps[0].db_value = int64_t{1};
  caps[1].db_value = static_cast<int64_t>(streams);
  return caps;
}

std::vector<Capability> Profiler::analyze_vht_capabilities_ie(const ElementMap& elements) const {
  enum { ac, nss, mhz160, mcs, su_bf, mu_bf };
  std::vector<Capability> caps{
      shown("802.11ac", "Not reported", "dot11ac"), hidden("dot11ac_nss"),
      hidden("dot11ac_160_mhz"), hidden("dot11ac_mcs", std::string()),
      hidden("dot11ac_su_bf"), hidden("dot11ac_mu_bf"),
  };
  const auto body = elements.body(VHT_CAPABILITIES_IE_TAG);
  if (!body) return caps;
  // Octets 0 to 3: VHT Capabilities Information; 4 and 5: receive MCS map.
  const auto fixed = ByteReader(*body).slice(0, 6);
  const auto map = fixed ? read_mcs_map((*fixed)[4], (*fixed)[5], vht_mcs_ranges) : std::nullopt;
  if (!map) {
    logger_->info(vht_parse_error);
    return caps;
  }
  const Body info = *fixed;
  std::string value = fmt::format("Supported ({}ss), MCS {}", map->streams, map->ranges);
  caps[nss].db_value = int64_t{map->streams};
  caps[mcs].db_value = map->ranges;

  struct Flag {
    size_t octet;
    unsigned bit;
    std::string_view label;
    size_t record;
  };
  static constexpr Flag flags[] = {
      {0, 2, "160 MHz", mhz160},  // Supported Channel Width Set: 160 MHz
      {1, 4, "SU BF", su_bf},     // SU beamformee
      {2, 4, "MU BF", mu_bf},     // MU beamformee
  };
  for (const Flag& flag : flags) {
    const bool set = get_bit(info[flag.octet], flag.bit);
    value += flag_text(set);
    value += flag.label;
    caps[flag.record].db_value = int64_t{set};
  }
  caps[ac].value = std::move(value);
  return caps;
}

std::vector<Capability> Profiler::analyze_extension_ies(const ElementMap& elements) const {
  enum { ax, nss, mcs, twt, uora, bsr, punctured, su_beamformer, su_beamformee, er_su_ppdu, six_ghz, mhz160 };
  std::vector<Capability> caps{
      shown("802.11ax", "Not supported", "dot11ax"),
      hidden("dot11ax_nss"),
      hidden("dot11ax_mcs", std::string()),
      hidden("dot11ax_twt"),
      hidden("dot11ax_uora"),
      hidden("dot11ax_bsr"),
      hidden("dot11ax_punctured_preamble"),
      hidden("dot11ax_he_su_beamformer"),
      hidden("dot11ax_he_su_beamformee"),
      hidden("dot11ax_he_er_su_ppdu"),
      hidden("dot11ax_six_ghz"),
      hidden("dot11ax_160_mhz"),
  };

  // Octets of the HE Capabilities body, counting the extension ID as octet 0:
  // 1-6 HE MAC Capabilities, 7-17 HE PHY Capabilities, 18-19 the receive
  // HE-MCS map for up to 80 MHz.
  struct Flag {
    size_t octet;
    uint8_t mask;
    std::string_view label;
    size_t record;
  };
  static constexpr Flag flags[] = {
      {7, 0x08, "160 MHz", mhz160},                  // channel width set: 160 MHz in 5 GHz
      {1, 0x02, "TWT", twt},                         // TWT requester
      {8, 0x0f, "Punctured Preamble", punctured},    // punctured preamble RX, any
      {10, 0x80, "SU Beamformer", su_beamformer},
      {11, 0x01, "SU Beamformee", su_beamformee},
      {15, 0x01, "HE ER SU PPDU", er_su_ppdu},
      {4, 0x04, "UORA", uora},
      {3, 0x08, "BSR", bsr},
  };

  for (Body body : elements.extension_bodies()) {
    const ByteReader reader(body);
    const auto ext_id = reader.opt_u8(0);
    if (!ext_id) {
      logger_->info(extension_parse_error);
      return caps;
    }
    if (*ext_id == HE_CAPABILITIES_IE_EXT_TAG) {
      set_supported(caps[ax]);
      const auto low = reader.opt_u8(18);
      const auto high = reader.opt_u8(19);
      const auto map = low && high ? read_mcs_map(*low, *high, he_mcs_ranges) : std::nullopt;
      if (!map) {
        logger_->info(extension_parse_error);
        return caps;
      }
      std::string value = fmt::format("Supported ({}ss), MCS {}", map->streams, map->ranges);
      caps[nss].db_value = int64_t{map->streams};
      caps[mcs].db_value = map->ranges;
      for (const Flag& flag : flags) {
        const bool set = (body[flag.octet] & flag.mask) != 0;  // all below octet 18
        value += flag_text(set);
        value += flag.label;
        caps[flag.record].db_value = int64_t{set};
      }
      caps[ax].value = std::move(value);
    } else if (*ext_id == HE_6_GHZ_BAND_CAP_IE_EXT_TAG) {
      caps[six_ghz].name = "6 GHz Capability";
      set_supported(caps[six_ghz]);
    }
  }
  return caps;
}

std::vector<Capability> Profiler::analyze_eht_capabilities(const ElementMap& elements) const {
  std::optional<Body> eht_body, he_body, ml_body;
  for (Body body : elements.extension_bodies()) {
    if (body.empty()) continue;
    if (body[0] == element_ext_eht_capabilities) eht_body = body.subspan(1);
    if (body[0] == HE_CAPABILITIES_IE_EXT_TAG) he_body = body;
    if (body[0] == element_ext_multi_link && body.size() > 1 &&
        static_cast<MultiLinkType>(body[1] & 0x07) == MultiLinkType::basic)
      ml_body = body.subspan(1);
  }
  if (!eht_body && !ml_body) return {};

  enum { be, nss, mhz320, qam4096, mlo, mlo_modes };
  std::vector<Capability> caps{
      shown("802.11be", "Not supported", "dot11be"),
      hidden("dot11be_nss"),
      hidden("dot11be_320_mhz"),
      hidden("dot11be_4096_qam"),
      shown("MLO", "Not supported", "dot11be_mlo"),
      hidden("dot11be_mlo_modes", std::string()),
  };
  if (eht_body) {
    const EhtCapabilities eht = EhtCapabilities::parse(*eht_body);
    if (!eht.damage.empty()) {
      logger_->info(eht_parse_error);
    } else {
      // A 20 MHz-only client (HE channel width set B1-B4 clear) sends the
      // four-octet MCS map.
      const bool twenty_only = he_body && he_body->size() > 7 ? ((*he_body)[7] & 0x1e) == 0 : eht.looks_twenty_mhz_only();
      const uint8_t streams = eht.max_spatial_streams(twenty_only);
      const bool wide = eht.supports_320mhz(), qam = eht.supports_4096qam(twenty_only);
      set_supported(caps[be]);
      caps[be].value = fmt::format("Supported ({}ss), MCS {}{}320 MHz{}4096-QAM (MCS 12-13)", streams,
                                   qam ? "0-13" : "0-11", flag_text(wide), flag_text(qam));
      caps[nss].db_value = int64_t{streams};
      caps[mhz320].db_value = int64_t{wide};
      caps[qam4096].db_value = int64_t{qam};
    }
  }
  if (ml_body) {
    const MultiLinkElement ml = MultiLinkElement::parse(*ml_body, MultiLinkFrame::request);
    if (!ml.damage.empty()) logger_->info(eht_parse_error);
    if (ml.mld_address) {
      std::string modes;
      auto add = [&modes](std::string_view mode) {
        if (!modes.empty()) modes += ", ";
        modes += mode;
      };
      if (ml.emlsr()) add("EMLSR");
      if (ml.emlmr()) add("EMLMR");
      const int links = ml.max_simultaneous_links().value_or(1);
      if (links > 1) add("STR");
      set_supported(caps[mlo]);
      caps[mlo].value = fmt::format("Supported ({} links requested{}{})", ml.per_sta().size() + 1,
                                    links > 1 ? fmt::format(", up to {} simultaneous", links) : std::string(),
                                    modes.empty() ? std::string() : "; " + modes);
      caps[mlo_modes].db_value = modes;
    }
  }
  return caps;
}

// ------------------------------------------------ operating classes, power

std::vector<Capability> Profiler::analyze_operating_classes(const ElementMap& elements) const {
  std::vector<Capability> caps{hidden("six_ghz_operating_class_supported")};
  const auto body = elements.body(SUPPORTED_OPERATING_CLASSES_IE_TAG);
  if (!body) return caps;
  if (body->empty()) {
    logger_->info(operating_class_parse_error);
    return caps;
  }
  // The last octet is left out of the search.
  const Body classes = body->first(body->size() - 1);
  if (std::ranges::any_of(classes, [](uint8_t c) { return c >= 131 && c <= 135; })) {
    caps[0].name = "6 GHz Operating Class";
    set_supported(caps[0]);
  }
  return caps;
}

std::vector<Capability> Profiler::analyze_power_capability_ie(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("Max Power", "Not reported", "max_power"), hidden("min_power")};
  const auto body = elements.body(POWER_MIN_MAX_IE_TAG);
  if (!body) return caps;
  const ByteReader reader(*body);
  const auto max_octet = reader.opt_u8(1);
  const auto min_octet = reader.opt_u8(0);
  if (!max_octet || !min_octet) {
    logger_->info(power_parse_error);
    return caps;
  }
  const int64_t max_power = *max_octet;
  const int64_t min_power = *min_octet > 127 ? int64_t{*min_octet} - 256 : int64_t{*min_octet};
  caps[0].value = fmt::format("{} dBm", max_power);
  caps[0].db_value = max_power;
  caps[1].value = fmt::format("{} dBm", min_power);
  caps[1].db_value = min_power;
  return caps;
}

// ------------------------------------------------------- supported channels

std::vector<Capability> Profiler::analyze_supported_channels_ie(const ElementMap& elements) const {
  enum { list, number };
  std::vector<Capability> caps{
      Capability{"Supported Channels", std::string("Not reported"), "supported_channels", std::vector<int>{}},
      Capability{"Number of Channels", int64_t{0}, std::string(), int64_t{0}},
  };
  const auto body = elements.body(SUPPORTED_CHANNELS_IE_TAG);
  if (!body) return caps;

  constexpr int step_24 = 1;
  constexpr int step_5 = 4;
  std::vector<int> channels;
  bool band_24 = false;
  bool band_5 = false;
  int64_t count = 0;
  const ByteReader reader(*body);
  for (size_t at = 0; at < body->size(); at += 2) {
    const auto first = reader.opt_u8(at);
    const auto how_many = reader.opt_u8(at + 1);
    if (!first || !how_many) {
      logger_->info(channel_parse_error);
      return caps;
    }
    const bool five = *first > 14;
    (five ? band_5 : band_24) = true;
    const int step = five ? step_5 : step_24;
    count += *how_many;
    caps[number].value = count;
    for (int k = 0; k < *how_many; ++k) channels.push_back(*first + k * step);
  }
  if (channels.empty()) {
    logger_->info(channel_parse_error);
    return caps;
  }

  auto step_before = [&](int channel) {
    if (band_24 && band_5) return channel < 15 ? step_24 : step_5;
    return band_5 ? step_5 : step_24;
  };
  std::string runs;
  auto close_run = [&](int first, int last) {
    if (!runs.empty()) runs += ", ";
    runs += fmt::format("{}-{}", first, last);
  };
  int run_first = channels.front();
  int run_last = run_first;
  for (size_t i = 1; i < channels.size(); ++i) {
    const int channel = channels[i];
    if (channel - run_last != step_before(channel)) {
      close_run(run_first, run_last);
      run_first = channel;
    }
    run_last = channel;
  }
  close_run(run_first, run_last);

  caps[list].value = std::move(runs);
  caps[list].db_value = std::move(channels);
  return caps;
}

// ------------------------------------------------------------------ Quorvex

std::vector<Capability> Profiler::analyze_quorvex(const ElementMap& elements) const {
  std::vector<Capability> caps{shown("Orvane Quorvex", "Not reported", "quorvex")};
  std::string_view suffix;
  for (Body body : elements.vendor_bodies()) {
    const ByteReader reader(body);
    const auto oui = reader.slice(0, 3);
    if (!oui) return caps;  // a damaged vendor element ends the walk, without the suffix
    if (!std::ranges::equal(*oui, ORVANE_OUI)) continue;
    const auto subtype = reader.opt_u8(3);
    if (!subtype) return caps;
    if (*subtype == ORVANE_QUORVEX_VERSION) {
      const auto version = reader.opt_u8(4);
      if (!version) return caps;
      caps[0].value = fmt::format("Supported, Version: {}", *version);
    } else if (*subtype == ORVANE_QUORVEX_RRM) {
      suffix = ", RRM Capable";
    }
  }
  if (!suffix.empty()) std::get<std::string>(caps[0].value) += suffix;
  return caps;
}

}  // namespace tarnwick
