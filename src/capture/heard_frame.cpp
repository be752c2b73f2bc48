#include "capture/heard_frame.h"

#include <functional>
#include <string_view>

#include "capture/capture_type.h"
#include "dissector/ppi_avs.h"
#include "dissector/prism.h"
#include "dissector/radiotap.h"

namespace tarnwick {
namespace {

constexpr size_t minimum_header = 10;  // Frame Control, duration, one address: the shortest control frame
constexpr size_t fcs_length = 4;
constexpr uint8_t type_mask = 0x0c;
constexpr uint8_t type_control = 0x04;
constexpr uint8_t fc_beacon = 0x80;
constexpr uint8_t fc_probe_response = 0x50;

struct Mpdu {
  std::span<const uint8_t> bytes;
  std::optional<int> signal_dbm;
  std::optional<int> frequency;
};

std::optional<Mpdu> radiotap_mpdu(std::span<const uint8_t> bytes, bool cut_short) {
  auto header = RadiotapHeader::decode(bytes);
  if (!header) return std::nullopt;
  Mpdu mpdu{bytes.subspan(header->length), std::nullopt, std::nullopt};
  if (header->fcs_at_end() && !cut_short && mpdu.bytes.size() >= fcs_length)
    mpdu.bytes = mpdu.bytes.first(mpdu.bytes.size() - fcs_length);
  if (header->antenna_signal_dbm) mpdu.signal_dbm = *header->antenna_signal_dbm;
  if (header->channel_frequency) mpdu.frequency = *header->channel_frequency;
  return mpdu;
}

std::optional<Mpdu> mpdu_of(int link_type, std::span<const uint8_t> bytes, bool cut_short) {
  switch (link_type) {
    case linktype_radiotap: return radiotap_mpdu(bytes, cut_short);
    case linktype_ieee802_11: return Mpdu{bytes, std::nullopt, std::nullopt};
    case linktype_prism: {
      auto header = PrismHeader::decode(bytes);
      if (!header) return std::nullopt;
      return Mpdu{header->frame, std::nullopt, std::nullopt};
    }
    case linktype_ppi: {
      auto header = PpiHeader::decode(bytes);
      if (!header) return std::nullopt;
      std::optional<int> signal;
      if (header->signal_dbm) signal = *header->signal_dbm;
      return Mpdu{header->frame, signal, std::nullopt};
    }
    case linktype_avs: {
      auto header = AvsHeader::decode(bytes);
      if (!header) return std::nullopt;
      std::optional<int> signal;
      if (header->signal && header->signal_is_dbm) signal = *header->signal;
      return Mpdu{header->frame, signal, std::nullopt};
    }
    default: return std::nullopt;
  }
}

}  // namespace

bool maybe_beacon_like(int link_type, std::span<const uint8_t> bytes) {
  size_t header = 0;
  if (link_type == linktype_radiotap) {
    if (bytes.size() < 4) return false;
    header = static_cast<size_t>(bytes[2]) | static_cast<size_t>(bytes[3]) << 8;
  } else if (link_type != linktype_ieee802_11) {
    return true;
  }
  if (bytes.size() <= header) return false;
  return bytes[header] == fc_beacon || bytes[header] == fc_probe_response;
}

HeardFrame identify_heard_frame(int link_type, std::span<const uint8_t> bytes, bool cut_short) {
  HeardFrame heard;
  auto mpdu = mpdu_of(link_type, bytes, cut_short);
  if (!mpdu || mpdu->bytes.size() < minimum_header) return heard;
  const uint8_t fc = mpdu->bytes[0];
  heard.identified = true;
  heard.hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(mpdu->bytes.data()), mpdu->bytes.size()));
  heard.sequenced = (fc & type_mask) != type_control;
  heard.beacon_like = fc == fc_beacon || fc == fc_probe_response;
  heard.signal_dbm = mpdu->signal_dbm;
  heard.frequency = mpdu->frequency;
  return heard;
}

}  // namespace tarnwick
