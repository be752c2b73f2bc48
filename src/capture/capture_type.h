#pragma once
// Recognising how the 802.11 frames of a capture are wrapped, and the
// processing-time estimate shown before the work starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Reports a failure met while tasting (the caller records it as an exception).
using TasteFailure = std::function<void(std::string_view kind, std::string_view message)>;

// Link types of the frames the analysis reads.
inline constexpr int linktype_ethernet = 1;
inline constexpr int linktype_ieee802_11 = 105;
inline constexpr int linktype_prism = 119;
inline constexpr int linktype_radiotap = 127;
inline constexpr int linktype_avs = 163;
inline constexpr int linktype_ppi = 192;

// The link type whose frames a capture type's processing step reads; -1 for
// a type read otherwise (OmniPeek) or not at all.
int link_type_of_capture_type(int capture_type);

// An Ethernet capture whose first `frame_taste` frames decided nothing is read
// on, up to these bounds, for a CAPWAP tunnel of bare 802.11 frames: a link
// to a controller opens with CAPWAP control, DNS, ARP and CDP traffic, and
// the first tunnel frame may come a hundred frames later. Nothing else
// decides in that stretch.
inline constexpr uint64_t capwap_taste_frames = 10000;
inline constexpr uint64_t capwap_taste_bytes = 8 * 1024 * 1024;

// The capture type code of the file: OmniPeek by its file magic (plain or gzip),
// otherwise by the first layer of up to `frame_taste` frames (and, for an
// Ethernet capture, a CAPWAP tunnel of bare 802.11 frames within the bounds
// above). 0 when the file cannot be read as a capture or nothing decided
// within the limit; nullopt when the capture ended before a decision. Damage
// after the first record ends the taste as the capture's end would, with the
// frames read so far deciding (and `on_failure` told when nothing decided).
std::optional<int> taste_capture_file(const std::string& path, const TasteFailure& on_failure);

// Why `path` cannot be read as a capture, found before any byte of it is
// read: it is missing, a directory, not readable, not a regular file (a pipe
// or device cannot be read twice, and the taste reads the start before the
// analysis reads the whole), or empty. The system's own error text where
// there is one. nullopt for a readable regular file that holds something.
std::optional<std::string> unreadable_input_reason(const std::string& path);

// Whole-job throughput measured on captures of small data frames with a
// Release build (about 80 MB/s on a busy two-core machine), rounded down so
// the estimate errs on the long side.
inline constexpr double measured_bytes_per_minute = 50e6 * 60;

// "Less than a minute", "1 Minute" or "N Minutes" at the measured rate.
// Throws std::filesystem::filesystem_error when the size cannot be read.
std::string file_time_estimate(const std::string& path);
std::string file_time_estimate_for_size(unsigned long long bytes);

}  // namespace tarnwick
