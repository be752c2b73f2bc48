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

#include "capture/captured_frame.h"
#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

constexpr size_t SECTION_HEADER_SIZE = 12;
constexpr std::array<uint8_t, 4> SESSION_TAG{'s', 'e', 's', 's'};
constexpr std::array<uint8_t, 4> PACKETS_TAG{'p', 'k', 't', 's'};

// zlib's own buffer for open(): it reads no more than the first octets.
constexpr unsigned GZ_BUFFER_SIZE = 128 * 1024;
// Section payloads are gathered in pieces of this size.
constexpr size_t SECTION_PIECE = 256 * 1024;
static_assert(CaptureInput::max_window >= OmnipeekReader::max_frame_octets);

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

OmnipeekReader::OmnipeekReader(const std::string& path, Options options) : name_(path), options_(options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OmnipeekError(errno_text(errno, path));
  start(fd);
}

OmnipeekReader::OmnipeekReader(int fd, std::string name, Options options)
    : name_(name.empty() ? "No name" : std::move(name)), options_(options) {
  const int own_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) throw OmnipeekError(errno_text(errno, name_));
  start(own_fd);
}

OmnipeekReader::~OmnipeekReader() = default;

void OmnipeekReader::start(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  try {
    input_ = std::make_unique<CaptureInput>(fd, name_, CaptureInput::Options{});
  } catch (const CaptureOpenError& e) {
    throw OmnipeekError(e.what());
  }
  compressed_ = input_->compressed();
  // Offsets in a plain file count from its start; in a gzip stream, from the stream's.
  if (!compressed_ && position > 0) start_offset_ = static_cast<uint64_t>(position);
  tags_.reserve(32);
  read_version_section();
  read_session_section();
  uint32_t unused_len = 0;
  const std::array<uint8_t, 4> tag = read_section_header_tag(unused_len);
  if (!same_tag(tag, PACKETS_TAG)) throw OmnipeekError("Not a pkt  capture file (invalid packet area)");
}

std::array<uint8_t, 4> OmnipeekReader::read_section_header_tag(uint32_t& len) {
  const std::optional<std::span<const uint8_t>> octets = take(SECTION_HEADER_SIZE);
  if (!octets) {
    std::string text = fmt::format("Short read bytes, excect {}, got {}", SECTION_HEADER_SIZE, input_->available());
    if (!input_->damage().empty()) text += " (" + input_->damage() + ")";
    throw OmnipeekError(text);
  }
  const ByteReader header(*octets);
  std::array<uint8_t, 4> tag{};
  std::copy_n(header.bytes().begin(), tag.size(), tag.begin());
  len = header.le32(4);
  return tag;
}

std::string OmnipeekReader::read_section_payload(std::span<const uint8_t> tag, uint32_t len) {
  // Check the announced length before allocating for it: a plain file must
  // hold it, a compressed one gets a generous cap.
  if (!compressed_) {
    const uint64_t left = file_size_ > consumed() ? file_size_ - consumed() : 0;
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
    const size_t wanted = std::min<size_t>(len - payload.size(), SECTION_PIECE);
    const bool whole = input_->ensure(wanted);
    const size_t got = std::min(input_->available(), wanted);
    payload.append(input_->here(), input_->here() + got);
    input_->advance(got);
    if (!whole)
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

std::optional<std::span<const uint8_t>> OmnipeekReader::take(size_t n) {
  if (!input_->ensure(n)) return std::nullopt;
  const std::span<const uint8_t> bytes(input_->here(), n);
  input_->advance(n);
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
    if (slice > 0) return static_cast<size_t>(std::min<int64_t>(slice, UINT32_MAX));
  }
  return rec.wirelen;
}

std::optional<Peektagged> OmnipeekReader::end_of_data() {
  finished_ = true;
  return std::nullopt;
}

std::optional<Peektagged> OmnipeekReader::damaged(std::string what) {
  damage_ = input_->damage().empty() ? std::move(what) : input_->damage();
  return end_of_data();
}

std::optional<Peektagged> OmnipeekReader::read_packet() {
  if (!input_ || finished_) return std::nullopt;
  try {
    const uint64_t record_start = consumed();
    if (!read_taglist()) {
      // Nothing left at a record's start is the end of the file, unless the
      // stream itself was damaged (a gzip trailer that does not match).
      if (consumed() != record_start || input_->available() > 0)
        return damaged(fmt::format("cut short in the tag list of the record at octet {}", record_start));
      return damaged({});
    }
    Peektagged rec;
    try {
      rec = Peektagged::from_taglist(tags_);
    } catch (const OmnipeekError& missing) {
      // The closing item's slice length, else the length tag, is what finds
      // the next record.
      rec = Peektagged{};
      rec.taglist = tags_;
      rec.invalid = record_without_a_mandatory_tag;
      int64_t slice = tags_.back().tag_value;
      if (slice <= 0)
        if (const auto len = rec.find(tag_len)) slice = *len;
      if (slice <= 0) {
        return damaged(fmt::format("{} at octet {}, and no length to skip it by", missing.what(), record_start));
      }
      rec.wirelen = static_cast<uint32_t>(std::min<int64_t>(slice, UINT32_MAX));
    }
    // More than an 802.11 frame can hold is as good as a length past the
    // end of the file; refusing it also bounds what a gzip stream can make
    // us buffer.
    const size_t length = frame_length(rec);
    // The frame data is the slice; a length on the air below it cannot be,
    // so the record is not analysed, but the slice still finds the next one.
    if (rec.invalid.empty() && length > rec.wirelen) rec.invalid = record_with_its_length_below_the_slice;
    if (length > max_frame_octets) {
      damage_ = fmt::format("record at octet {} announces {} octets of frame, more than the {} a frame may hold",
                            record_start, length, max_frame_octets);
      return end_of_data();
    }
    const std::optional<std::span<const uint8_t>> frame = take(length);
    if (!frame) return damaged(fmt::format("cut short in the frame of the record at octet {}", record_start));
    rec.payload = *frame;
    return rec;
  } catch (...) {
    finished_ = true;
    throw;
  }
}

bool OmnipeekReader::has_omnipeek_magic(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto read_some = [fd](uint8_t* out, size_t n) {
    ssize_t got = 0;
    do got = ::read(fd, out, n);
    while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<size_t>(got) : size_t{0};
  };
  std::array<uint8_t, 4> magic{};
  size_t have = 0;
  std::array<uint8_t, 4096> in{};
  size_t in_size = read_some(in.data(), in.size());
  if (in_size >= 2 && in[0] == 0x1f && in[1] == 0x8b) {
    // Inflated by hand: gzread() fails the whole read of a small file whose
    // trailer is damaged, although its first octets are whole.
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) == Z_OK) {
      z.next_out = magic.data();
      z.avail_out = static_cast<uInt>(magic.size());
      while (in_size > 0) {
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(in_size);
        if (inflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_out == 0) break;
        in_size = read_some(in.data(), in.size());
      }
      have = magic.size() - z.avail_out;
      inflateEnd(&z);
    }
  } else {
    have = std::min(in_size, magic.size());
    std::copy_n(in.begin(), have, magic.begin());
  }
  ::close(fd);
  return have == magic.size() && magic == PEEKTAGGED_FILE_MAGIC;
}

void OmnipeekReader::close() {
  if (!input_) return;
  last_offset_ = bytes_read();
  input_.reset();
}

uint64_t OmnipeekReader::bytes_read() const {
  if (!input_) return last_offset_;
  return start_offset_ + input_->bytes_read();
}

}  // namespace tarnwick
