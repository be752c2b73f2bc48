#include "xlsx/xml_escape.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarnwick::xlsx {
namespace {

// Appends one UTF-8 sequence starting at text[i] to out (or U+FFFD when it is not
// well formed); returns the number of bytes consumed.
size_t copy_utf8_sequence(std::string_view text, size_t i, std::string& out) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) {
    out += replacement;
    return 1;
  }
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      out += replacement;
      return 1;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::array<uint32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool not_a_character = code == 0xFFFE || code == 0xFFFF;
  if (code < smallest[length] || code > 0x10FFFF || surrogate || not_a_character) {
    out += replacement;
    return 1;
  }
  out.append(text.substr(i, length));
  return length;
}

bool is_forbidden_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

template <bool attribute>
void append_escaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  auto flush = [&](size_t i) {
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > '>') continue;
    switch (c) {
      case '&': flush(i); out += "&amp;"; break;
      case '<': flush(i); out += "&lt;"; break;
      case '>': flush(i); out += "&gt;"; break;
      case '"':
        if (attribute) {
          flush(i);
          out += "&quot;";
        }
        break;
      case '\t':
      case '\n':
      case '\r':
        if (attribute) {
          flush(i);
          out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
        } else if (c == '\r') {
          flush(i);
          out += "&#13;";  // a bare CR would be read as a line end
        }
        break;
      default:
        if (is_forbidden_control(c)) flush(i);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

constexpr std::array<bool, 256> plain_characters = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>';
  plain['\t'] = plain['\n'] = true;
  return plain;
}();

}  // namespace

bool is_plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return plain_characters[static_cast<unsigned char>(c)]; });
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs of ASCII, the common case, are copied whole.
  for (size_t i = 0; i < text.size();) {
    const auto non_ascii = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const auto run_end = static_cast<size_t>(non_ascii - text.begin());
    out.append(text.substr(i, run_end - i));
    i = run_end;
    if (i < text.size()) i += copy_utf8_sequence(text, i, out);
  }
  return out;
}

std::string xml_safe_text(std::string_view text) {
  std::string out = repair_utf8(text);
  std::erase_if(out, [](char c) { return is_forbidden_control(static_cast<unsigned char>(c)); });
  return out;
}

void append_xml_text(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

void append_xml_attribute(std::string& out, std::string_view text) { append_escaped<true>(out, text); }

bool needs_space_preserve(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !text.empty() && (space(text.front()) || space(text.back()));
}

}  // namespace tarnwick::xlsx
