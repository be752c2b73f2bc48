#include "dissector/elements.h"

#include <algorithm>

namespace tarnwick {
namespace {

bool is_continuation(uint8_t octet) { return (octet & 0xc0) == 0x80; }

// The characters a strict text decoder treats as white space when stripping
// (Unicode White_Space plus the ASCII separators U+001C to U+001F).
bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20);
  switch (c) {
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// The code point of a valid UTF-8 sequence of `n` octets starting at `p`.
char32_t decode_at(const unsigned char* p, size_t n) {
  if (n == 1) return p[0];
  char32_t c = p[0] & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

template <class Drop>
std::string_view strip_both_ends(std::string_view text, Drop drop) {
  auto bytes = [&] { return reinterpret_cast<const unsigned char*>(text.data()); };
  while (!text.empty()) {
    const size_t n = std::min(sequence_length(bytes()[0]), text.size());
    if (!drop(decode_at(bytes(), n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && is_continuation(bytes()[start])) --start;
    if (!drop(decode_at(bytes() + start, text.size() - start))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

// Octets of the well-formed UTF-8 sequence at `i`, 0 when none starts there.
size_t utf8_sequence_length(std::span<const uint8_t> bytes, size_t i) {
  const uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  size_t n = 0;
  uint8_t low = 0x80, high = 0xbf;  // allowed range of the second octet
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() - i < n) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if (!is_continuation(bytes[i + k])) return 0;
  return n;
}

bool is_strict_utf8(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_with_replacement(std::span<const uint8_t> bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      text += replacement;
      ++i;
    } else {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    }
  }
  return text;
}

std::string_view strip_ssid_text(std::string_view text) {
  text = strip_both_ends(text, is_unicode_space);
  return strip_both_ends(text, [](char32_t c) { return c == 0; });
}

}  // namespace tarnwick
