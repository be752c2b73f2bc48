#pragma once
// CAPWAP data (UDP 5247) as access points tunnel sniffed traffic: a 17-octet
// data header, then a partial 802.11 header whose fields decide what follows
// (LLC for data frames). The real 802.11 frame inside starts at octet 16 with
// its two Frame Control octets swapped, which is why the partial header reads
// type and subtype from octet 17.
#include <cstdint>
#include <optional>
#include <span>

#include "common/mac_address.h"

namespace tarnwick {

inline constexpr uint16_t CAPWAP_DATA_PORT = 5247;
inline constexpr uint8_t capwap_binding_ieee802_11 = 1;

struct Capwap_Data {
  static constexpr size_t size = 17;
  uint8_t version = 0, type = 0;
  uint8_t header_length = 0, radio_id = 0, binding_id = 0;
  uint16_t flags = 0;
  uint16_t fragment_id = 0;
  uint16_t fragment_offset = 0;
  uint8_t reserved = 0;
  uint8_t wireless_len = 0;
  uint32_t wireless_data = 0;
  uint8_t dontknow = 0;

  static std::optional<Capwap_Data> decode(std::span<const uint8_t> bytes);
};

struct Dot11_Capwap {
  uint8_t subtype = 0, type = 0, proto = 0;
  uint8_t FCfield = 0;
  uint8_t ID = 0;
  MacAddress addr1;
  std::optional<MacAddress> addr2, addr3, addr4;
  std::optional<uint16_t> SC;
  std::span<const uint8_t> payload;  // LLC when type is 2

  static std::optional<Dot11_Capwap> decode(std::span<const uint8_t> bytes);
};

}  // namespace tarnwick
