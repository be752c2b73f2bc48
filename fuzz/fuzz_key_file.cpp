// libFuzzer target: a keys file as anyone could write it (or hand over).
// Every line is read as a key entry; a bad one must end in KeyEntryError,
// never in a crash, and the error text must not carry the line's key.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/key_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const tarnwick::KeyEntry& entry : tarnwick::parse_key_text(text, "keys")) {
      if (entry.kind == tarnwick::KeyEntry::Kind::passphrase &&
          (entry.passphrase.size() < 8 || entry.passphrase.size() > 63))
        __builtin_trap();
      (void)entry.label_for("SSID");
    }
  } catch (const tarnwick::KeyEntryError& e) {
    // The message names the place and the fault; a passphrase of the input
    // long enough to be one must not be in it.
    const std::string_view message = e.what();
    const size_t colon = text.find("wpa-pwd:");
    if (colon != std::string_view::npos) {
      const std::string_view rest = text.substr(colon + 8, 12);
      // Only a fragment with a character no error text uses can tell: the
      // words of the texts themselves ("SSID has 1 to") are no leak.
      const bool telling = rest.find_first_of("!#$&*_=+[]{}<>?|~;@^") != std::string_view::npos;
      if (rest.size() == 12 && telling && rest.find_first_of(":\n%") == std::string_view::npos &&
          message.find(rest) != std::string_view::npos)
        __builtin_trap();
    }
  }
  return 0;
}
