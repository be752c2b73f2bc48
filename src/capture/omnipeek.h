#pragma once
// Reader of OmniPeek ".pkt" captures, plain or gzip-compressed. The file is a
// version section (XML), a session section (XML, with the media subtype) and
// a packet section whose records run to the end of the file; each record is a
// tag list and the 802.11 frame with its FCS.
//
// Reading allocates nothing per record: records are decoded from the window
// of a CaptureInput (which inflates a gzip file on a thread of its own and
// hands out every byte before damage in the stream) and a reused tag vector,
// and the Peektagged handed out views both until the next read.
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "capture/capture_input.h"
#include "capture/peektagged.h"

namespace tarnwick {

inline constexpr std::array<uint8_t, 4> PEEKTAGGED_FILE_MAGIC{0x7F, 0x76, 0x65, 0x72};  // "\x7fver"

// The octets as Python shows a bytes value (b'sess', b'\x7fver'): the form in
// which the opening failures name a section tag.
std::string bytes_repr(std::span<const uint8_t> bytes);

// Link-type number of a media subtype; nullopt when the subtype has no mapping.
std::optional<int> omnipeek_linktype(long long media_subtype);

struct GzFileCloser {
  void operator()(gzFile file) const { gzclose(file); }
};
using GzFilePtr = std::unique_ptr<gzFile_s, GzFileCloser>;

struct OmnipeekOptions {
  // OmniPeek stores the captured (sliced) length in the closing 65535 item
  // and the length on the air in tag 0. By default the frame data is read
  // as tag 0 octets long; with this set, a non-zero slice length no larger
  // than tag 0 is used instead, which reads captures saved with slicing.
  bool use_slice_length = false;
};

class OmnipeekReader {
 public:
  using Options = OmnipeekOptions;

  // What open() found: the name, the open file positioned at its start, and
  // the first octets (up to four; fewer when the file is shorter).
  struct OpenedFile {
    std::string name;
    GzFilePtr file;
    std::array<uint8_t, 4> head{};
    size_t head_size = 0;
  };

  // Opens the file and reads its three sections; throws OmnipeekError with
  // the failure text when it is not a readable .pkt capture.
  explicit OmnipeekReader(const std::string& path, Options options = {});
  // Reads from an already open descriptor (duplicated: the caller keeps its
  // own), from its current position. An empty name becomes "No name".
  OmnipeekReader(int fd, std::string name, Options options = {});
  ~OmnipeekReader();

  OmnipeekReader(const OmnipeekReader&) = delete;
  OmnipeekReader& operator=(const OmnipeekReader&) = delete;

  // Opens a path for reading as gzip, or directly when it is not gzip.
  static OpenedFile open(const std::string& path);

  // The next record, or nullopt at the end of the file. A record without one
  // of its mandatory tags comes back with `missing_tag` set and is not to be
  // analysed; the records after it are read as usual. A file cut short in a
  // record, a record too long to be a frame, or damage in the gzip stream
  // (its trailer included) ends the reading with damage() saying so, after
  // every record before it. The result's views are valid until the next call.
  std::optional<Peektagged> read_packet();
  // Why the reading ended early; empty when it reached the end of the file.
  const std::string& damage() const { return damage_; }
  void close();
  bool is_open() const { return input_ != nullptr; }

  const std::string& name() const { return name_; }
  // Texts of the children of the VersionInfo element, by element name.
  const std::map<std::string, std::string>& version_info() const { return version_info_; }
  long long media_subtype() const { return media_subtype_; }
  int linktype() const { return linktype_; }
  bool compressed() const { return compressed_; }

  // Progress: how far into the file (compressed octets for a gzip file) the
  // reader has got, and the size of the file on disk.
  uint64_t bytes_read() const;
  uint64_t file_size() const { return file_size_; }

  // Frame data longer than this cannot be an 802.11 frame (the largest MPDU
  // is 11454 octets); a record announcing more ends the reading.
  static constexpr size_t max_frame_octets = 64 * 1024;
  // True when the file starts with the OmniPeek file magic ("\x7fver"),
  // gzip-compressed or not: how a capture is recognised, whatever its name.
  static bool has_omnipeek_magic(const std::string& path);
  // Section payloads of a gzip file larger than this are refused: the size of
  // the decompressed stream is unknown in advance and real sections hold a
  // few kilobytes of XML.
  static constexpr size_t max_compressed_section_octets = 16 * 1024 * 1024;
  // A tag list longer than this is not one (real records carry about twenty).
  static constexpr size_t max_tag_items = 1024;

  class Iterator {
   public:
    using value_type = Peektagged;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    Iterator() = default;
    explicit Iterator(OmnipeekReader* reader) : reader_(reader) { ++*this; }
    const Peektagged& operator*() const { return *current_; }
    const Peektagged* operator->() const { return &*current_; }
    Iterator& operator++() {
      current_ = reader_->read_packet();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    OmnipeekReader* reader_ = nullptr;
    std::optional<Peektagged> current_;
  };
  Iterator begin() { return Iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  void start(int fd);
  void read_sections();
  std::array<uint8_t, 4> read_section_header_tag(uint32_t& len);
  std::string read_section_payload(std::span<const uint8_t> tag, uint32_t len);
  void read_version_section();
  void read_session_section();

  // The next n octets, or nullopt when the data ends first.
  std::optional<std::span<const uint8_t>> take(size_t n);
  uint64_t consumed() const { return start_offset_ + input_->position(); }
  // Ends the reading as damaged: by the stream's own damage (gzip, a read
  // error) when there is one, since that is why the data ran short; else by `what`.
  std::optional<Peektagged> damaged(std::string what);
  bool read_taglist();
  size_t frame_length(const Peektagged& rec) const;
  std::optional<Peektagged> end_of_data();

  std::string name_;
  Options options_;
  std::unique_ptr<CaptureInput> input_;
  bool compressed_ = false;
  bool finished_ = false;
  std::string damage_;
  uint64_t file_size_ = 0;
  uint64_t start_offset_ = 0;  // where in a plain file the reading started
  uint64_t last_offset_ = 0;
  std::vector<PeekAttribute> tags_;

  std::map<std::string, std::string> version_info_;
  long long media_subtype_ = 0;
  int linktype_ = 0;
};

}  // namespace tarnwick
