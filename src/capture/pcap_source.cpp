#include "capture/pcap_source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace tarnwick {
namespace {

constexpr size_t stdio_buffer_size = 1 << 20;

// A gzip-compressed capture is handed to libpcap as a FILE whose reads
// inflate the stream, so libpcap sees the plain pcap or pcapng bytes.
ssize_t gz_read(void* cookie, char* buffer, size_t size) {
  const int n = gzread(static_cast<gzFile>(cookie), buffer, static_cast<unsigned>(size));
  return n < 0 ? -1 : n;
}

int gz_close(void* cookie) { return gzclose(static_cast<gzFile>(cookie)) == Z_OK ? 0 : -1; }

bool starts_with_gzip_magic(FILE* file) {
  unsigned char magic[2] = {};
  const size_t n = std::fread(magic, 1, 2, file);
  std::rewind(file);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

PcapSource::PcapSource(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw CaptureOpenError(path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(file_), &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  if (starts_with_gzip_magic(file_)) open_gzip(path);
  // libpcap reads a record at a time through stdio; a large buffer turns the
  // default 4 KiB refills into one read per MiB.
  // glibc ignores the size unless it is given the buffer itself.
  read_buffer_ = std::make_unique<char[]>(stdio_buffer_size);
  std::setvbuf(file_, read_buffer_.get(), _IOFBF, stdio_buffer_size);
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
    frame.link_type = link_type_;
    return Status::frame;
  }
  if (rc == PCAP_ERROR_BREAK) return Status::end;
  error_ = pcap_geterr(handle_);
  return Status::damaged;
}

void PcapSource::open_gzip(const std::string& path) {
  std::fclose(file_);
  file_ = nullptr;
  gz_ = gzopen(path.c_str(), "rb");
  if (!gz_) throw CaptureOpenError(path + ": cannot open the gzip stream");
  gzbuffer(gz_, 256 * 1024);
  cookie_io_functions_t io{gz_read, nullptr, nullptr, gz_close};
  file_ = fopencookie(gz_, "rb", io);
  if (!file_) {
    gzclose(gz_);
    gz_ = nullptr;
    throw CaptureOpenError(path + ": cannot read the gzip stream");
  }
}

uint64_t PcapSource::bytes_read() const {
  // For a compressed capture, progress is the position in the compressed file.
  if (gz_) {
    const auto pos = gzoffset(gz_);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
  }
  long pos = std::ftell(file_);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

}  // namespace tarnwick
