#pragma once
// pcap and pcapng capture files, frame by frame, in file order.
//
// pcap: both byte orders, micro- and nanosecond timestamps (and the modified
// format with 24-byte record headers). pcapng: any number of sections in
// either byte order, interfaces of different link types in one section,
// if_tsresol as a power of 10 or of 2, if_tsoffset, Enhanced, Simple and the
// obsolete Packet blocks; other blocks are skipped.
//
// Each frame is a view, without a copy, into one reused buffer that the file
// is read into (or a gzip stream, recognised by its content, inflated into),
// or into a mapping of the file (CaptureInput::Options::map_file). Nothing is
// allocated per frame. Every declared length is checked before it is used: a block that is
// cut short or declares an impossible length ends the reading with `damaged`,
// after every frame before it; so does damage in the gzip stream.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_input.h"
#include "capture/captured_frame.h"

namespace tarnwick {

class CaptureReader {
 public:
  enum class Status { frame, end, damaged };
  enum class Format { pcap, pcapng };

  // Opens the file and reads its header; throws CaptureOpenError when it
  // cannot be opened or is no pcap or pcapng capture.
  explicit CaptureReader(const std::string& path, CaptureInput::Options options);
  explicit CaptureReader(const std::string& path) : CaptureReader(path, CaptureInput::Options{}) {}

  // The link type of the file (pcap) or of its first interface (pcapng; 0
  // when no interface precedes the first frame). Each frame carries its own.
  int link_type() const { return link_type_; }
  Format format() const { return format_; }
  bool compressed() const { return input_.compressed(); }

  // Reads the next frame; its bytes stay valid until the next call.
  // `damaged`: error() says what is damaged; no frame follows.
  Status next(CapturedFrame& frame);
  const std::string& error() const { return error_; }
  uint64_t frames_read() const { return frames_; }

  // Frames read at time 0 because their time could not be read: an
  // if_tsresol too fine for 64 bits (Wireshark shows those at 0 too), or a
  // time stamp outside years 1 to 9999. time_note() says where it began.
  uint64_t frames_without_time() const { return frames_without_time_; }
  const std::string& time_note() const { return time_note_; }

  // How far into the file the reader is, for progress display.
  uint64_t bytes_read() const { return input_.bytes_read(); }
  uint64_t file_size() const { return input_.file_size(); }

 private:
  struct Interface {
    int link_type = 0;
    uint32_t snap_length = 0;
    uint64_t units_per_second = 1000000;  // from if_tsresol; 0 when beyond 64 bits
    uint8_t resolution = 6;               // if_tsresol as written
    double unit = 1e-6;                   // 1 / units_per_second
    int64_t offset = 0;                   // if_tsoffset, seconds
  };

  void open_pcap(uint32_t magic);
  void open_pcapng();
  Status next_pcap(CapturedFrame& frame);
  // Reads blocks until one holds a frame. With `prime`, stops instead before
  // the first packet block or after the first interface block, consuming
  // neither the packet block nor anything past the interface.
  Status next_pcapng(CapturedFrame& frame, bool prime);
  // Each gives false after ending the reading as damaged.
  bool read_section_header(const uint8_t* body, size_t length, uint64_t at);
  bool read_interface(const uint8_t* body, size_t length, uint64_t at);
  bool read_packet(uint32_t type, const uint8_t* body, size_t length, uint64_t at, CapturedFrame& frame);

  // Gives the frame time 0, and counts and describes it.
  void untimed(const Interface& interface, uint64_t stamp, CapturedFrame& frame);
  // Ends the reading: later calls give the same status again.
  Status finish(Status status);
  Status damaged(std::string message);
  // The data ended inside a record: the gzip or read damage behind it, if
  // any, is the cause; else the file is cut short.
  Status cut_short(std::string message);
  Status at_end();  // the data ended at a record boundary

  CaptureInput input_;
  Format format_ = Format::pcap;
  bool big_endian_ = false;
  int link_type_ = 0;
  std::string error_;
  uint64_t frames_ = 0;
  uint64_t frames_without_time_ = 0;
  std::string time_note_;
  bool done_ = false;
  Status final_status_ = Status::end;

  // pcap
  size_t record_header_ = 16;
  double fraction_unit_ = 1e-6;
  bool swapped_lengths_ = false;  // versions before 2.3 wrote the lengths the other way round
  bool maybe_swapped_lengths_ = false;  // version 2.3: swapped only where caplen > len

  // pcapng: the interfaces of the current section
  std::vector<Interface> interfaces_;
  bool interface_seen_ = false;  // any interface block in the file so far
};

}  // namespace tarnwick
