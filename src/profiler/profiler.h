#pragma once
// The association request profiler: what a client station says about itself
// in a (re)association request. The SSID it asks for, its manufacturer (the
// address table, helped by the vendor elements it sends), and its capabilities
// as an ordered list of `Capability` records: 802.11k, r, v, w, n, ac, ax,
// 6 GHz, transmit power, supported channels and the Orvane Quorvex programme.
//
// Every read is checked. A damaged element never throws: each analysis stops
// where its element runs out, logs one line and keeps what it had read.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging.h"
#include "common/mac_address.h"
#include "profiler/helpers.h"
#include "profiler/manufacturer_db.h"
#include "profiler/profiler_constants.h"

namespace tarnwick {

// The elements of a request, walked once. Bodies are views into the walked
// buffer, which must outlive the map. For an ordinary ID the last element with
// that ID wins; Vendor Specific (221) and Element ID Extension (255) elements
// are all kept, in frame order.
//
// Unlike the dissector's element walk, a last element cut short by the end of
// the buffer is kept with the octets present: a client that lost the tail of
// its request still shows what it announced before the cut.
class ElementMap {
 public:
  using Body = std::span<const uint8_t>;

  // The body of the last element with `id` (an ID other than 221 and 255).
  std::optional<Body> body(uint8_t id) const {
    return present_[id] ? std::optional<Body>(last_[id]) : std::nullopt;
  }
  bool contains(uint8_t id) const;
  // Bodies of the Vendor Specific elements; octets 0 to 2 are the OUI.
  const std::vector<Body>& vendor_bodies() const { return vendor_; }
  // Bodies of the Element ID Extension elements; octet 0 is the extension ID.
  const std::vector<Body>& extension_bodies() const { return extension_; }
  bool empty() const { return present_.none() && vendor_.empty() && extension_.empty(); }

 private:
  friend ElementMap process_information_elements(std::span<const uint8_t> buffer);
  void store(uint8_t id, Body body);

  std::array<Body, 256> last_{};
  std::bitset<256> present_;
  std::vector<Body> vendor_;
  std::vector<Body> extension_;
};

// Walks `buffer` (the elements only: no MAC header, no fixed fields, no FCS).
// An element whose ID or Length octet is the last octet of the buffer is not
// stored; a zero-length element is stored only when another octet follows it.
ElementMap process_information_elements(std::span<const uint8_t> buffer);

// The elements of a (re)association request: what follows the fixed fields of
// the frame body (capability information and listen interval, and in a
// reassociation request the current AP address). `frame_body` is everything
// after the MAC header without the FCS (Dot11Frame::body()). Empty when the
// body ends inside the fixed fields.
std::span<const uint8_t> assoc_request_elements(std::span<const uint8_t> frame_body, bool reassociation);

// Why a request could not be profiled: the manufacturer search met a Vendor
// Specific element too short to hold an OUI.
inline constexpr std::string_view short_vendor_element_failure =
    "Vendor Specific element shorter than its OUI while resolving the manufacturer";

struct ManufacturerGuess {
  std::optional<std::string> name;            // absent when nothing names the maker
  std::optional<std::string_view> failure;    // short_vendor_element_failure, or absent
};

// The result of one request.
struct Profile {
  std::string ssid;
  std::optional<std::string> manufacturer;
  std::vector<Capability> capabilities;
  // Set when the manufacturer search failed on a damaged vendor element. The
  // other fields hold what could be read anyway; a caller that treats such a
  // request as unprocessable records this text as the request's failure and
  // keeps nothing of the profile.
  std::optional<std::string_view> failure;
};

// What the analyses log, at info level, when their element is damaged.
inline constexpr std::string_view rsn_parse_error = "Error while parsing RSN IE, possibly malformed frame";
inline constexpr std::string_view ht_parse_error = "Error during 11n IE analysis, possibly malformed frame";
inline constexpr std::string_view vht_parse_error = "Error during VHT parsing, possibly malformed frame";
inline constexpr std::string_view eht_parse_error = "Error while parsing EHT capabilities IE, possibly malformed frame";
inline constexpr std::string_view extension_parse_error =
    "Error while parsing capabilities IE, possibly malformed frame";
inline constexpr std::string_view operating_class_parse_error =
    "Error while parsing operating class IE, possibly malformed frame";
inline constexpr std::string_view power_parse_error = "Error while parsing power  IE, possibly malformed frame";
inline constexpr std::string_view channel_parse_error = "Error while parsing channel IE, possibly malformed frame";

class Profiler {
 public:
  // Loads the manufacturer table (which logs on its own channel). Analysis
  // failures are logged on `logger`, or on the `tarnwick` channel without one;
  // a given logger must outlive the profiler.
  explicit Profiler(const Logger* logger = nullptr);
  // With a manufacturer table that is already loaded (or deliberately absent).
  explicit Profiler(ManufacturerDB table, const Logger* logger = nullptr);

  // The whole profile of a request from `transmitter` (Address 2) whose
  // elements are `elements` (see assoc_request_elements). The manufacturer
  // carries the randomized-address mark: "Randomized MAC" alone when nothing
  // names the maker, else " (Randomized MAC)" after the name.
  Profile profile(const MacAddress& transmitter, std::span<const uint8_t> elements) const;
  // The same without the randomized-address mark.
  Profile analyze_assoc_req(const MacAddress& transmitter, std::span<const uint8_t> elements) const;

  // The table's name for `mac` (colon text), replaced by a better name from
  // the vendor elements when the table knows nothing or only a short form
  // (IntelWir, IntelCor, SamsungE, Murata...).
  ManufacturerGuess resolve_oui_manuf(std::string_view mac, const ElementMap& elements) const;

  // Element 0 as UTF-8 text (Latin-1 when it is not valid UTF-8); empty when absent.
  static std::string analyze_ssid_ie(const ElementMap& elements);

  // Each returns its records in report order, starting from their defaults.
  std::vector<Capability> analyze_rm_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_ft_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_ext_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_rsn_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_ht_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_vht_capabilities_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_extension_ies(const ElementMap& elements) const;
  // Wi-Fi 7: the EHT Capabilities element (320 MHz, MCS 12-13, streams) and
  // the Basic Multi-Link element (MLO and its modes). Nothing at all for a
  // request that carries neither, so older clients' profiles stay as they were.
  std::vector<Capability> analyze_eht_capabilities(const ElementMap& elements) const;
  std::vector<Capability> analyze_operating_classes(const ElementMap& elements) const;
  std::vector<Capability> analyze_power_capability_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_supported_channels_ie(const ElementMap& elements) const;
  std::vector<Capability> analyze_quorvex(const ElementMap& elements) const;

  // The manufacturer table; client records use it for their plain lookup.
  ManufacturerDB lookup;

 private:
  const Logger* logger_;
};

}  // namespace tarnwick
