#include "capture/capture_type.h"

#include <filesystem>

#include <fmt/format.h>

#include "capture/pcap_source.h"
#include "vocabulary/constants.h"
#include "capture/encapsulation.h"

namespace tarnwick {
namespace {

constexpr int linktype_ethernet = 1;
constexpr int linktype_ieee802_11 = 105;
constexpr int linktype_prism = 119;
constexpr int linktype_radiotap = 127;

// What one frame says about the capture type; nullopt decides nothing.
std::optional<int> taste_frame(int link_type, std::span<const uint8_t> bytes) {
  switch (link_type) {
    case linktype_radiotap: return file_type_radiotap;
    case linktype_ieee802_11: return file_type_nativedot11;
    case linktype_prism: return file_type_pellarin;
    case linktype_ethernet: {
      SnifferLayers layers = decode_sniffer_frame(bytes);
      if (!layers.udp) return std::nullopt;
      if (layers.udp->destination_port == PEEKREMOTE_PORT) return file_type_snifferap;
      if (layers.udp->destination_port == CAPWAP_DATA_PORT && layers.capwap && layers.peekremote)
        return file_type_capwap_peekremote;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<int> taste_capture_file(const std::string& path, const TasteFailure& on_failure) {
  const std::filesystem::path p(path);
  if (p.filename().extension() == ".pkt") return file_type_omnipeek;
  try {
    PcapSource source(path);
    CapturedFrame frame;
    int undecided = 1;
    for (;;) {
      switch (source.next(frame)) {
        case PcapSource::Status::end: return std::nullopt;
        case PcapSource::Status::damaged: throw CaptureOpenError(source.error());
        case PcapSource::Status::frame: break;
      }
      if (auto type = taste_frame(source.link_type(), frame.bytes)) return type;
      if (++undecided > frame_taste) return file_type_unknown;
    }
  } catch (const std::exception& e) {
    on_failure("CaptureOpenError", e.what());
    return file_type_unknown;
  }
}

std::string file_time_estimate_for_size(unsigned long long bytes) {
  const double minutes = static_cast<double>(bytes) / 1000000.0 / 6.0;
  if (minutes < 1) return "Less than a minute";
  const auto whole = static_cast<unsigned long long>(minutes);
  if (whole == 1) return "1 Minute";
  return fmt::format("{} Minutes", whole);
}

std::string file_time_estimate(const std::string& path) {
  return file_time_estimate_for_size(std::filesystem::file_size(path));
}

}  // namespace tarnwick
