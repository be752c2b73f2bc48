#include "capture/omnipeek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

constexpr size_t SECTION_HEADER_SIZE = 12;
constexpr std::array<uint8_t, 4> SESSION_TAG{'s', 'e', 's', 's'};
constexpr std::array<uint8_t, 4> PACKETS_TAG{'p', 'k', 't', 's'};

// zlib's own buffer and our read-ahead window: large enough that a record
// costs no system call and no gzread of its own most of the time.
constexpr unsigned GZ_BUFFER_SIZE = 128 * 1024;
constexpr size_t WINDOW_SIZE = 256 * 1024;
static_assert(WINDOW_SIZE >= OmnipeekReader::max_frame_octets);

struct MediaMapping {
  long long media_subtype;
  int linktype;
};
constexpr std::array<MediaMapping, 4> MEDIA_MAP{{{0, 1}, {1, 801}, {2, 801}, {3, 105}}};

std::string errno_text(int err, const std::string& path) {
  return fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path);
}

bool same_tag(std::span<const uint8_t> tag, const std::array<uint8_t, 4>& expected) {
  return std::equal(tag.begin(), tag.end(), expected.begin(), expected.end());
}

std::string_view strip_blanks(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Digits with single underscores between them, as Python's int() accepts.
std::optional<std::string> digits_without_underscores(std::string_view s) {
  std::string digits;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != '_' || i == 0 || i + 1 == s.size() || s[i + 1] == '_') {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

// A decimal integer the way Python's int() reads one: surrounding blanks, a
// sign, underscores between digits. A number too large for long long is
// still a number; it saturates, which no media mapping matches.
std::optional<long long> parse_integer(std::string_view text) {
  std::string_view s = strip_blanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::string> digits = digits_without_underscores(s);
  if (!digits) return std::nullopt;
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
  if (ec == std::errc::result_out_of_range || magnitude > static_cast<unsigned long long>(LLONG_MAX))
    return negative ? LLONG_MIN : LLONG_MAX;
  const auto value = static_cast<long long>(magnitude);
  return negative ? -value : value;
}

pugi::xml_document parse_section_xml(std::span<const uint8_t> tag, const std::string& payload) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(payload.data(), payload.size());
  if (!result)
    throw OmnipeekError(fmt::format("Section {} is not well-formed XML: {} at offset {}", bytes_repr(tag),
                                    result.description(), result.offset));
  return doc;
}

}  // namespace

std::string bytes_repr(std::span<const uint8_t> bytes) {
  const bool has_single = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
  const bool has_double = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (const uint8_t b : bytes) {
    if (b == quote || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back(quote);
  return out;
}

std::optional<int> omnipeek_linktype(long long media_subtype) {
  for (const MediaMapping& m : MEDIA_MAP)
    if (m.media_subtype == media_subtype) return m.linktype;
  return std::nullopt;
}

// --- opening -------------------------------------------------------------------------------

OmnipeekReader::OpenedFile OmnipeekReader::open(const std::string& path) {
  errno = 0;
  gzFile raw = gzopen(path.c_str(), "rb");
  if (raw == nullptr) throw OmnipeekError(errno_text(errno ? errno : ENOMEM, path));
  OpenedFile opened{path, GzFilePtr(raw), {}, 0};
  gzbuffer(raw, GZ_BUFFER_SIZE);
  const int got = gzread(raw, opened.head.data(), static_cast<unsigned>(opened.head.size()));
  if (got < 0) {
    int err = 0;
    throw OmnipeekError(fmt::format("Cannot read {}: {}", path, gzerror(raw, &err)));
  }
  opened.head_size = static_cast<size_t>(got);
  gzrewind(raw);
  return opened;
}

OmnipeekReader::OmnipeekReader(const std::string& path, Options options) : options_(options) {
  OpenedFile opened = open(path);
  name_ = std::move(opened.name);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  start(std::move(opened.file));
}

OmnipeekReader::OmnipeekReader(int fd, std::string name, Options options)
    : name_(name.empty() ? "No name" : std::move(name)), options_(options) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position > 0) consumed_ = static_cast<uint64_t>(position);
  const int own_fd = ::dup(fd);
  if (own_fd < 0) throw OmnipeekError(errno_text(errno, name_));
  gzFile raw = gzdopen(own_fd, "rb");
  if (raw == nullptr) {
    ::close(own_fd);
    throw OmnipeekError(errno_text(ENOMEM, name_));
  }
  gzbuffer(raw, GZ_BUFFER_SIZE);
  start(GzFilePtr(raw));
}

OmnipeekReader::~OmnipeekReader() = default;

void OmnipeekReader::start(GzFilePtr file) {
  file_ = std::move(file);
  compressed_ = gzdirect(file_.get()) == 0;
  if (compressed_) consumed_ = 0;
  window_.resize(WINDOW_SIZE);
  tags_.reserve(32);
  read_version_section();
  read_session_section();
  uint32_t unused_len = 0;
  const std::array<uint8_t, 4> tag = read_section_header_tag(unused_len);
  if (!same_tag(tag, PACKETS_TAG)) throw OmnipeekError("Not a pkt  capture file (invalid packet area)");
}

std::array<uint8_t, 4> OmnipeekReader::read_section_header_tag(uint32_t& len) {
  const size_t available = std::min(fill(SECTION_HEADER_SIZE), SECTION_HEADER_SIZE);
  if (available < SECTION_HEADER_SIZE)
    throw OmnipeekError(fmt::format("Short read bytes, excect {}, got {}", SECTION_HEADER_SIZE, available));
  const ByteReader header(*take(SECTION_HEADER_SIZE));
  std::array<uint8_t, 4> tag{};
  std::copy_n(header.bytes().begin(), tag.size(), tag.begin());
  len = header.le32(4);
  return tag;
}

std::string OmnipeekReader::read_section_payload(std::span<const uint8_t> tag, uint32_t len) {
  // Check the announced length before allocating for it: a plain file must
  // hold it, a compressed one gets a generous cap.
  if (!compressed_) {
    const uint64_t left = file_size_ > consumed_ ? file_size_ - consumed_ : 0;
    if (len > left)
      throw OmnipeekError(fmt::format("Section {} announces {} octets but only {} follow in the file",
                                      bytes_repr(tag), len, left));
  } else if (len > max_compressed_section_octets) {
    throw OmnipeekError(fmt::format("Section {} announces {} octets, more than the {} a section may hold",
                                    bytes_repr(tag), len, max_compressed_section_octets));
  }
  std::string payload;
  payload.reserve(len);
  while (payload.size() < len) {
    const size_t wanted = std::min<size_t>(len - payload.size(), window_.size());
    const size_t got = std::min(fill(wanted), wanted);
    const std::span<const uint8_t> chunk = *take(got);
    payload.append(chunk.begin(), chunk.end());
    if (got < wanted)
      throw OmnipeekError(fmt::format("Section {} announces {} octets but only {} follow in the file",
                                      bytes_repr(tag), len, payload.size()));
  }
  return payload;
}

void OmnipeekReader::read_version_section() {
  uint32_t len = 0;
  const std::array<uint8_t, 4> tag = read_section_header_tag(len);
  if (!same_tag(tag, PEEKTAGGED_FILE_MAGIC))
    throw OmnipeekError(fmt::format("Not a pkt  capture file (bad magic: {})", bytes_repr(tag)));
  const pugi::xml_document doc = parse_section_xml(tag, read_section_payload(tag, len));
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "VersionInfo")
    throw OmnipeekError(fmt::format("Not a pcap capture file (bad magic: {})", bytes_repr(tag)));
  for (const pugi::xml_node child : root.children())
    if (child.type() == pugi::node_element) version_info_.insert_or_assign(child.name(), child.child_value());
}

void OmnipeekReader::read_session_section() {
  uint32_t len = 0;
  const std::array<uint8_t, 4> tag = read_section_header_tag(len);
  if (!same_tag(tag, SESSION_TAG)) throw OmnipeekError("Not a pkt  capture file (invalid session area)");
  const pugi::xml_document doc = parse_section_xml(tag, read_section_payload(tag, len));
  const pugi::xml_node media = doc.document_element().child("MediaSubType");
  const std::optional<long long> subtype = media ? parse_integer(media.child_value()) : std::nullopt;
  if (!subtype) throw OmnipeekError("Invalid media type value");
  const std::optional<int> linktype = omnipeek_linktype(*subtype);
  if (!linktype) throw OmnipeekError("Media type without valid mapping");
  if (*subtype < 1 || *subtype > 3) throw OmnipeekError("Not a supported media type");
  media_subtype_ = *subtype;
  linktype_ = *linktype;
}

// --- reading -------------------------------------------------------------------------------

size_t OmnipeekReader::fill(size_t n) {
  size_t available = window_end_ - window_begin_;
  if (available >= n || eof_ || !file_) return available;
  if (n > window_.size()) window_.resize(n);
  if (window_begin_ + n > window_.size()) {
    std::copy(window_.begin() + window_begin_, window_.begin() + window_end_, window_.begin());
    window_begin_ = 0;
    window_end_ = available;
  }
  while (available < n && !eof_) {
    const auto room = static_cast<unsigned>(window_.size() - window_end_);
    const int got = gzread(file_.get(), window_.data() + window_end_, room);
    if (got < 0) {
      int err = 0;
      throw OmnipeekError(fmt::format("Cannot read {}: {}", name_, gzerror(file_.get(), &err)));
    }
    if (got == 0) eof_ = true;
    window_end_ += static_cast<size_t>(got);
    available += static_cast<size_t>(got);
  }
  return available;
}

std::optional<std::span<const uint8_t>> OmnipeekReader::take(size_t n) {
  if (fill(n) < n) return std::nullopt;
  const std::span<const uint8_t> bytes(window_.data() + window_begin_, n);
  window_begin_ += n;
  consumed_ += n;
  return bytes;
}

bool OmnipeekReader::read_taglist() {
  tags_.clear();
  for (;;) {
    if (tags_.size() == max_tag_items)
      throw OmnipeekError(fmt::format("Omnipeek record with a tag list longer than {} items", max_tag_items));
    const std::optional<std::span<const uint8_t>> item = take(PEEK_TAG_ITEM_SIZE);
    if (!item) return false;
    tags_.push_back(PeekAttribute::decode(item->first<PEEK_TAG_ITEM_SIZE>()));
    if (tags_.back().tag_type == tag_wirelen) return true;
  }
}

size_t OmnipeekReader::frame_length(const Peektagged& rec) const {
  if (options_.use_slice_length) {
    const int64_t slice = tags_.back().tag_value;
    if (slice != 0 && slice <= int64_t{rec.wirelen}) return static_cast<size_t>(slice);
  }
  return rec.wirelen;
}

std::optional<Peektagged> OmnipeekReader::end_of_data() {
  finished_ = true;
  return std::nullopt;
}

std::optional<Peektagged> OmnipeekReader::read_packet() {
  if (!file_ || finished_) return std::nullopt;
  try {
    const uint64_t record_start = consumed_;
    if (!read_taglist()) {
      if (consumed_ != record_start || fill(1) > 0)
        damage_ = fmt::format("cut short in the tag list of the record at octet {}", record_start);
      return end_of_data();
    }
    Peektagged rec;
    try {
      rec = Peektagged::from_taglist(tags_);
    } catch (const OmnipeekError& missing) {
      // The closing item's slice length, else the length tag, is what finds
      // the next record.
      rec = Peektagged{};
      rec.taglist = tags_;
      rec.missing_tag = "a mandatory tag";
      int64_t slice = tags_.back().tag_value;
      if (slice <= 0)
        if (const auto len = rec.find(tag_len)) slice = *len;
      if (slice <= 0) {
        damage_ = fmt::format("{} at octet {}, and no length to skip it by", missing.what(), record_start);
        return end_of_data();
      }
      rec.wirelen = static_cast<uint32_t>(std::min<int64_t>(slice, UINT32_MAX));
    }
    // More than an 802.11 frame can hold is as good as a length past the
    // end of the file; refusing it also bounds what a gzip stream can make
    // us buffer.
    const size_t length = frame_length(rec);
    if (length > max_frame_octets) {
      damage_ = fmt::format("record at octet {} announces {} octets of frame, more than the {} a frame may hold",
                            record_start, length, max_frame_octets);
      return end_of_data();
    }
    const std::optional<std::span<const uint8_t>> frame = take(length);
    if (!frame) {
      damage_ = fmt::format("cut short in the frame of the record at octet {}", record_start);
      return end_of_data();
    }
    rec.payload = *frame;
    return rec;
  } catch (...) {
    finished_ = true;
    throw;
  }
}

bool OmnipeekReader::has_omnipeek_magic(const std::string& path) {
  std::unique_ptr<gzFile_s, GzFileCloser> file(gzopen(path.c_str(), "rb"));
  if (!file) return false;
  std::array<uint8_t, 4> magic{};
  return gzread(file.get(), magic.data(), magic.size()) == static_cast<int>(magic.size()) &&
         magic == PEEKTAGGED_FILE_MAGIC;
}

void OmnipeekReader::close() {
  if (!file_) return;
  last_offset_ = bytes_read();
  file_.reset();
}

uint64_t OmnipeekReader::bytes_read() const {
  if (!file_) return last_offset_;
  const z_off_t offset = gzoffset(file_.get());
  return offset > 0 ? static_cast<uint64_t>(offset) : 0;
}

}  // namespace tarnwick
