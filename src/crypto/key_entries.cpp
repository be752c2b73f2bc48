#include "crypto/key_entries.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace tarnwick {

namespace {

constexpr std::string_view passphrase_prefix = "wpa-pwd:";
constexpr std::string_view pmk_prefix = "wpa-psk:";
constexpr std::string_view tk_prefix = "tk:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits to octets; nullopt for an odd count or a non-hex character.
std::optional<std::vector<uint8_t>> hex_octets(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Wireshark's key table percent-encodes a ':' (and '%') inside a passphrase
// or SSID; nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

[[noreturn]] void fail(std::string_view where, std::string_view kind, std::string_view why) {
  throw KeyEntryError(fmt::format("key {} ({}): {}", where, kind, why));
}

KeyEntry passphrase_entry(std::string_view value, std::string_view where) {
  constexpr std::string_view kind = "wpa-pwd";
  const size_t colon = value.find(':');
  const auto passphrase = percent_decoded(value.substr(0, colon));
  if (!passphrase) fail(where, kind, "a '%' must be followed by two hex digits");
  if (passphrase->size() < 8 || passphrase->size() > 63)
    fail(where, kind, fmt::format("a passphrase has 8 to 63 characters, this one {}", passphrase->size()));
  KeyEntry entry;
  entry.kind = KeyEntry::Kind::passphrase;
  entry.passphrase = *passphrase;
  if (colon != std::string_view::npos) {
    const auto ssid = percent_decoded(value.substr(colon + 1));
    if (!ssid) fail(where, kind, "a '%' must be followed by two hex digits");
    if (ssid->empty() || ssid->size() > 32) fail(where, kind, "an SSID has 1 to 32 octets");
    entry.ssid = *ssid;
  }
  return entry;
}

KeyEntry octet_entry(KeyEntry::Kind k, std::string_view value, std::string_view where) {
  const bool pmk = k == KeyEntry::Kind::pmk;
  const std::string_view kind = pmk ? "wpa-psk" : "tk";
  const auto octets = hex_octets(value);
  if (!octets) fail(where, kind, "the key must be hex digits, two per octet");
  const bool size_ok = pmk ? octets->size() == 32 || octets->size() == 48
                           : octets->size() == 16 || octets->size() == 32;
  if (!size_ok)
    fail(where, kind,
         fmt::format("{} has {} octets, this key {}", pmk ? "a PMK" : "a temporal key", pmk ? "32 or 48" : "16 or 32",
                     octets->size()));
  KeyEntry entry;
  entry.kind = k;
  entry.key = *octets;
  return entry;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string KeyEntry::label() const {
  switch (kind) {
    case Kind::passphrase: return fmt::format("passphrase {}", number);
    case Kind::pmk: return fmt::format("PMK {}", number);
    case Kind::tk: return fmt::format("TK {}", number);
  }
  return {};
}

std::string KeyEntry::label_for(std::string_view network) const {
  if (kind != Kind::passphrase) return label();
  return fmt::format("passphrase {} for SSID {}", number, network);
}

KeyEntry parse_key_entry(std::string_view entry, std::string_view where) {
  if (entry.starts_with(passphrase_prefix)) return passphrase_entry(entry.substr(passphrase_prefix.size()), where);
  if (entry.starts_with(pmk_prefix)) return octet_entry(KeyEntry::Kind::pmk, entry.substr(pmk_prefix.size()), where);
  if (entry.starts_with(tk_prefix)) return octet_entry(KeyEntry::Kind::tk, entry.substr(tk_prefix.size()), where);
  throw KeyEntryError(fmt::format("key {}: begins with none of wpa-pwd:, wpa-psk:, tk:", where));
}

std::vector<KeyEntry> parse_key_text(std::string_view text, std::string_view name) {
  std::vector<KeyEntry> entries;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    entries.push_back(parse_key_entry(line, fmt::format("{} line {}", name, line_number)));
  }
  return entries;
}

std::vector<KeyEntry> read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KeyEntryError(fmt::format("keys file {}: cannot be read", path));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_key_text(text.str(), path);
}

bool readable_by_others(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void number_key_entries(std::vector<KeyEntry>& entries) {
  int counts[3] = {0, 0, 0};
  for (KeyEntry& entry : entries) entry.number = ++counts[static_cast<int>(entry.kind)];
}

}  // namespace tarnwick
