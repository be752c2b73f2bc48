#pragma once
// The keys an engineer gives to prove a passphrase and read protected
// traffic, written the way Wireshark's 802.11 key table writes them, so an
// existing key list works unchanged:
//
//   wpa-pwd:PASSPHRASE[:SSID]  a passphrase, for one SSID or for every SSID
//                              of the capture
//   wpa-psk:HEX                a PMK of 32 or 48 octets (SAE, OWE, 802.1X)
//   tk:HEX                     a temporal key of 16 or 32 octets
//
// A key is secret: nothing here ever puts one into an error text or a label.
// Errors name the key by its place ("-k 2", "line 7") and its kind.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct KeyEntry {
  enum class Kind : uint8_t { passphrase, pmk, tk };
  Kind kind = Kind::passphrase;
  std::string passphrase;             // passphrase: 8 to 63 characters
  std::optional<std::string> ssid;    // passphrase: absent means every SSID
  std::vector<uint8_t> key;           // pmk or tk octets
  int number = 1;                     // 1-based among the keys of its kind

  // What the report may say of the key: "passphrase 2", "PMK 1", "TK 1".
  std::string label() const;
  // The same with the SSID it matched for: "passphrase 2 for SSID Harbour".
  std::string label_for(std::string_view ssid) const;
};

// A key entry that cannot be read; what() names its place and the fault, never
// the key.
class KeyEntryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry. `where` names it in the error ("-k 2", "keys.txt line 4").
KeyEntry parse_key_entry(std::string_view entry, std::string_view where);

// The entries of a keys file, one a line; '#' starts a comment line, blank
// lines are skipped. Throws KeyEntryError for an unreadable file or entry.
std::vector<KeyEntry> read_key_file(const std::string& path);

// The text of a keys file, for the reader above and the tests; `name` is the
// file's name in errors.
std::vector<KeyEntry> parse_key_text(std::string_view text, std::string_view name);

// Whether users other than the owner may read the file (a warning is due).
bool readable_by_others(const std::string& path);

// Numbers the entries within their kind in the order given (label() uses it).
void number_key_entries(std::vector<KeyEntry>& entries);

}  // namespace tarnwick
