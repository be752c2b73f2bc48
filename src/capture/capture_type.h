#pragma once
// Recognising how the 802.11 frames of a capture are wrapped, and the
// processing-time estimate shown before the work starts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Reports a failure met while tasting (the caller records it as an exception).
using TasteFailure = std::function<void(std::string_view kind, std::string_view message)>;

// The capture type code of the file: ".pkt" by extension (case-sensitive),
// otherwise by the first layer of up to `frame_taste` frames. 0 when the file
// cannot be read as a capture or nothing decided within the limit; nullopt
// when the capture ended before a decision.
std::optional<int> taste_capture_file(const std::string& path, const TasteFailure& on_failure);

// "Less than a minute", "1 Minute" or "N Minutes" at 6 MB per minute.
// Throws std::filesystem::filesystem_error when the size cannot be read.
std::string file_time_estimate(const std::string& path);
std::string file_time_estimate_for_size(unsigned long long bytes);

}  // namespace tarnwick
