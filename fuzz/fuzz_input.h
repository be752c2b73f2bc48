#pragma once
// The fuzz input format shared by the fuzz target, its replay runner and the
// seed maker: one selector octet, then either a whole capture file or a list
// of length-prefixed frames that the harness wraps into a pcap file.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::fuzz {

enum class FileKind { pcap, omnipeek };

struct Mode {
  FileKind kind;
  uint32_t link_type;  // 0: the input is the file itself
};

// Selector bits 0-2 index this table. Radiotap and bare 802.11 appear twice:
// they are the encapsulations most frames come in.
inline constexpr Mode modes[8] = {
    {FileKind::pcap, 0},   {FileKind::omnipeek, 0}, {FileKind::pcap, 127}, {FileKind::pcap, 105},
    {FileKind::pcap, 119}, {FileKind::pcap, 1},     {FileKind::pcap, 127}, {FileKind::pcap, 105},
};
inline constexpr uint8_t mode_raw = 0, mode_omnipeek = 1, mode_radiotap = 2, mode_dot11 = 3, mode_prism = 4,
                         mode_ethernet = 5;
inline constexpr uint8_t flag_ap_radio_filter = 0x08;
inline constexpr uint8_t flag_filter_probing = 0x10;
inline constexpr uint8_t flag_whole_job = 0x20;

// Frame prefix: bit 15 appends a correct FCS, the low 14 bits give the length.
inline constexpr uint16_t prefix_add_fcs = 0x8000;
inline constexpr uint16_t prefix_length_mask = 0x3fff;

struct DecodedInput {
  FileKind kind;
  std::vector<uint8_t> file;
  bool ap_radio_filter;
  bool filter_probing;
  bool whole_job;
};

// The capture file an input stands for; nullopt for an empty input.
std::optional<DecodedInput> decode_input(std::span<const uint8_t> input);

// Appends one frame in the list form; frames longer than the length field
// allows are cut.
void append_frame(std::vector<uint8_t>& input, std::span<const uint8_t> frame, bool add_fcs);

// A classic microsecond pcap file of these frames. The snapshot length is the
// longest frame: libpcap sizes its record buffer by it (up to 2 KB), so that
// buffer ends where the longest frame ends and AddressSanitizer sees a read
// past it.
std::vector<uint8_t> wrap_pcap(uint32_t link_type, const std::vector<std::vector<uint8_t>>& frames);

}  // namespace tarnwick::fuzz
