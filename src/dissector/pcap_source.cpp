#include "dissector/pcap_source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarnwick {

PcapSource::PcapSource(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw CaptureOpenError(path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(file_), &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // Nanosecond precision keeps pcapng and nanosecond pcap timestamps exact;
  // microsecond files are scaled up by libpcap.
  handle_ = pcap_fopen_offline_with_tstamp_precision(file_, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  if (!handle_) {
    std::fclose(file_);
    file_ = nullptr;
    throw CaptureOpenError(errbuf);
  }
  link_type_ = pcap_datalink(handle_);
}

PcapSource::~PcapSource() {
  // pcap_close closes the FILE it was given.
  if (handle_) pcap_close(handle_);
}

PcapSource::Status PcapSource::next(CapturedFrame& frame) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  const int rc = pcap_next_ex(handle_, &header, &data);
  if (rc == 1) {
    frame.time = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) * 1e-9;
    frame.bytes = std::span<const uint8_t>(data, header->caplen);
    frame.original_length = header->len;
    return Status::frame;
  }
  if (rc == PCAP_ERROR_BREAK) return Status::end;
  error_ = pcap_geterr(handle_);
  return Status::damaged;
}

uint64_t PcapSource::bytes_read() const {
  long pos = std::ftell(file_);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

}  // namespace tarnwick
