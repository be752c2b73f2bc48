#include "crypto/key_specs.h"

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
  throw KeySpecError(fmt::format("key {} ({}): {}", where, kind, why));
}

KeySpec passphrase_spec(std::string_view value, std::string_view where) {
  constexpr std::string_view kind = "wpa-pwd";
  const size_t colon = value.find(':');
  const auto passphrase = percent_decoded(value.substr(0, colon));
  if (!passphrase) fail(where, kind, "a '%' must be followed by two hex digits");
  if (passphrase->size() < 8 || passphrase->size() > 63)
    fail(where, kind, fmt::format("a passphrase has 8 to 63 characters, this one {}", passphrase->size()));
  KeySpec spec;
  spec.kind = KeySpec::Kind::passphrase;
  spec.passphrase = *passphrase;
  if (colon != std::string_view::npos) {
    const auto ssid = percent_decoded(value.substr(colon + 1));
    if (!ssid) fail(where, kind, "a '%' must be followed by two hex digits");
    if (ssid->empty() || ssid->size() > 32) fail(where, kind, "an SSID has 1 to 32 octets");
    spec.ssid = *ssid;
  }
  return spec;
}

KeySpec octet_spec(KeySpec::Kind k, std::string_view value, std::string_view where) {
  const bool pmk = k == KeySpec::Kind::pmk;
  const std::string_view kind = pmk ? "wpa-psk" : "tk";
  const auto octets = hex_octets(value);
  if (!octets) fail(where, kind, "the key must be hex digits, two per octet");
  const bool size_ok = pmk ? octets->size() == 32 || octets->size() == 48
                           : octets->size() == 16 || octets->size() == 32;
  if (!size_ok)
    fail(where, kind,
         fmt::format("{} has {} octets, this key {}", pmk ? "a PMK" : "a temporal key", pmk ? "32 or 48" : "16 or 32",
                     octets->size()));
  KeySpec spec;
  spec.kind = k;
  spec.key = *octets;
  return spec;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string KeySpec::label() const {
  switch (kind) {
    case Kind::passphrase: return fmt::format("passphrase {}", number);
    case Kind::pmk: return fmt::format("PMK {}", number);
    case Kind::tk: return fmt::format("TK {}", number);
  }
  return {};
}

std::string KeySpec::label_for(std::string_view network) const {
  if (kind != Kind::passphrase) return label();
  return fmt::format("passphrase {} for SSID {}", number, network);
}

KeySpec parse_key_spec(std::string_view spec, std::string_view where) {
  if (spec.starts_with(passphrase_prefix)) return passphrase_spec(spec.substr(passphrase_prefix.size()), where);
  if (spec.starts_with(pmk_prefix)) return octet_spec(KeySpec::Kind::pmk, spec.substr(pmk_prefix.size()), where);
  if (spec.starts_with(tk_prefix)) return octet_spec(KeySpec::Kind::tk, spec.substr(tk_prefix.size()), where);
  throw KeySpecError(fmt::format("key {}: begins with none of wpa-pwd:, wpa-psk:, tk:", where));
}

std::vector<KeySpec> parse_key_text(std::string_view text, std::string_view name) {
  std::vector<KeySpec> specs;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    specs.push_back(parse_key_spec(line, fmt::format("{} line {}", name, line_number)));
  }
  return specs;
}

std::vector<KeySpec> read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KeySpecError(fmt::format("keys file {}: cannot be read", path));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_key_text(text.str(), path);
}

bool readable_by_others(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void number_key_specs(std::vector<KeySpec>& specs) {
  int counts[3] = {0, 0, 0};
  for (KeySpec& spec : specs) spec.number = ++counts[static_cast<int>(spec.kind)];
}

}  // namespace tarnwick
