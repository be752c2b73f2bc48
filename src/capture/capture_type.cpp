#include "capture/capture_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "capture/capture_reader.h"
#include "capture/omnipeek.h"
#include "capture/standard_input.h"
#include "vocabulary/constants.h"
#include "capture/encapsulation.h"

namespace tarnwick {
namespace {

// What one frame says about the capture type; nullopt decides nothing.
std::optional<int> taste_frame(int link_type, std::span<const uint8_t> bytes) {
  switch (link_type) {
    case linktype_radiotap: return file_type_radiotap;
    case linktype_ieee802_11: return file_type_nativedot11;
    case linktype_prism: return file_type_pellarin;
    case linktype_ppi: return file_type_ppi;
    case linktype_avs: return file_type_avs;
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

std::string_view file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::optional<std::string> unreadable_input_reason(const std::string& path) {
  struct stat st {};
  if (reads_standard_input(path)) {
    // Standard input is read once, through a copy of its start (standard_input.h).
    if (::fstat(STDIN_FILENO, &st) != 0) return fmt::format("standard input: {}", std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fmt::format("standard input: {}", std::strerror(EISDIR));
    if (::isatty(STDIN_FILENO))
      return std::string("standard input is a terminal: pipe a capture into it (for example "
                         "tcpdump -w - ... | tarnwick -i - -o report.xlsx)");
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fmt::format("{}, not a regular file: the file is read twice (its start to find the capture "
                       "type, then all of it), so save the capture to a file and give that file, or "
                       "give it on standard input (-i -)",
                       file_kind(st.st_mode));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  if (st.st_size == 0) return std::string("the file is empty");
  return std::nullopt;
}

int link_type_of_capture_type(int capture_type) {
  switch (capture_type) {
    case file_type_radiotap: return linktype_radiotap;
    case file_type_nativedot11: return linktype_ieee802_11;
    case file_type_pellarin: return linktype_prism;
    case file_type_ppi: return linktype_ppi;
    case file_type_avs: return linktype_avs;
    case file_type_capwap_dot11:
    case file_type_snifferap:
    case file_type_capwap_peekremote: return linktype_ethernet;
    default: return -1;
  }
}

std::optional<int> taste_capture_file(const std::string& path, const TasteFailure& on_failure) {
  const std::filesystem::path p(path);
  if (auto reason = unreadable_input_reason(path)) {
    on_failure("unreadable", *reason);
    return file_type_unknown;
  }
  // By content, whatever the name: "X.PKT" and "capture.pkt.gz" are OmniPeek
  // files too. Those are read from files only, not from standard input.
  if (!reads_standard_input(path) && OmnipeekReader::has_omnipeek_magic(path)) return file_type_omnipeek;
  try {
    CaptureReader source(path);
    CapturedFrame frame;
    int undecided = 1;
    // CAPWAP tunnels of bare 802.11 frames decide only when nothing else
    // does: a controller link carries them beside PeekRemote streams.
    bool bare_capwap_seen = false;
    bool ethernet_only = true;
    uint64_t bytes_read = 0;
    const auto undecided_type = [&](std::optional<int> otherwise) {
      return bare_capwap_seen ? std::optional<int>(file_type_capwap_dot11) : otherwise;
    };
    for (uint64_t frames = 0;; ++frames) {
      const bool past_window = undecided > frame_taste;
      switch (source.next(frame)) {
        case CaptureReader::Status::end:
          return past_window ? std::optional<int>(file_type_unknown) : undecided_type(std::nullopt);
        case CaptureReader::Status::damaged:
          // Past the window the answer is "unknown" unless a tunnel frame
          // turns up; damage there ends the search like the capture's end.
          if (past_window) return file_type_unknown;
          if (frames == 0) {
            on_failure("damaged", fmt::format("damaged in its first record: {}", source.error()));
            return file_type_unknown;
          }
          // The frames before the damage decide, as they would at the
          // capture's end: a tunnel among them is analysed up to the damage
          // (the analysis reports it there); else there is nothing to analyse.
          if (bare_capwap_seen) return file_type_capwap_dot11;
          on_failure("damaged", fmt::format("damaged after frame {}: {}", frames, source.error()));
          return std::nullopt;
        case CaptureReader::Status::frame: break;
      }
      bytes_read += frame.bytes.size();
      if (past_window) {
        if (frame.link_type == linktype_ethernet && decode_sniffer_frame(frame.bytes).bare_capwap_datagram())
          return file_type_capwap_dot11;
        if (frames + 1 >= capwap_taste_frames || bytes_read >= capwap_taste_bytes) return file_type_unknown;
        continue;
      }
      if (auto type = taste_frame(frame.link_type, frame.bytes)) return type;
      ethernet_only = ethernet_only && frame.link_type == linktype_ethernet;
      if (frame.link_type == linktype_ethernet && !bare_capwap_seen)
        bare_capwap_seen = decode_sniffer_frame(frame.bytes).bare_capwap_datagram();
      if (++undecided > frame_taste && (bare_capwap_seen || !ethernet_only))
        return undecided_type(file_type_unknown);
    }
  } catch (const std::exception& e) {
    on_failure("not a capture", e.what());
    return file_type_unknown;
  }
}

std::string file_time_estimate_for_size(unsigned long long bytes) {
  const double minutes = static_cast<double>(bytes) / measured_bytes_per_minute;
  if (minutes < 1) return "Less than a minute";
  const auto whole = static_cast<unsigned long long>(minutes);
  if (whole == 1) return "1 Minute";
  return fmt::format("{} Minutes", whole);
}

std::string file_time_estimate(const std::string& path) {
  return file_time_estimate_for_size(std::filesystem::file_size(path));
}

}  // namespace tarnwick
