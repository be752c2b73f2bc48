#pragma once
// pcap and pcapng files through libpcap, frame by frame; a gzip-compressed
// file is read as if it were uncompressed. Each frame is handed
// out as its capture time and a span over libpcap's own buffer, valid until
// the next call: nothing is copied or allocated per frame.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "capture/captured_frame.h"

namespace tarnwick {

class PcapSource {
 public:
  enum class Status { frame, end, damaged };

  // Opens the file; throws CaptureOpenError with libpcap's explanation.
  explicit PcapSource(const std::string& path);
  ~PcapSource();
  PcapSource(const PcapSource&) = delete;
  PcapSource& operator=(const PcapSource&) = delete;

  int link_type() const { return link_type_; }

  // Reads the next frame. `damaged` means libpcap could not read a record
  // (a truncated or corrupt record); error() says why, and no frame follows.
  Status next(CapturedFrame& frame);
  const std::string& error() const { return error_; }

  // How far into the file the reader is, for progress display.
  uint64_t bytes_read() const;
  uint64_t file_size() const { return file_size_; }

 private:
  void open_gzip(const std::string& path);

  pcap_t* handle_ = nullptr;
  std::unique_ptr<char[]> read_buffer_;  // stdio buffer of file_; outlives pcap_close
  gzFile gz_ = nullptr;  // owned by file_ (closed with it) when the capture is compressed
  FILE* file_ = nullptr;
  int link_type_ = 0;
  uint64_t file_size_ = 0;
  std::string error_;
};

}  // namespace tarnwick
