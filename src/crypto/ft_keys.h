#pragma once
// The Fast BSS Transition key hierarchy: PMK-R0 from the XXKey (the PSK or
// the PMK given) and the identities of the mobility domain, PMK-R1 for one
// AP's R1 key holder, and the PTK from PMK-R1 and the handshake's nonces.
// The hash is the AKM's: SHA-256, or SHA-384 for the 24-octet-MIC AKMs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/wpa_keys.h"

namespace tarnwick {

// Who holds which key: the SSID and Mobility Domain of the AP, the R0 and
// R1 key holders the AP named (R0KH-ID of 1 to 48 octets, R1KH-ID of 6) and
// the station's address (S0KH-ID and S1KH-ID).
struct FtIdentities {
  std::string_view ssid;
  std::array<uint8_t, 2> mdid{};  // as the Mobility Domain element carries it
  std::span<const uint8_t> r0kh_id;
  std::array<uint8_t, 6> r1kh_id{};
  std::array<uint8_t, 6> station{};
};

// A PMK-R0 or PMK-R1 (32 octets under SHA-256, 48 under SHA-384) with its
// 16-octet name.
struct FtKey {
  Pmk key;
  std::array<uint8_t, 16> name{};
};

// Whether the identities fit the derivation's inputs (an SSID and R0KH-ID
// of at most 32 and 48 octets, the R0KH-ID not empty).
bool ft_identities_usable(const FtIdentities& ids);

FtKey derive_pmk_r0(PtkDerivation hash, std::span<const uint8_t> xxkey, const FtIdentities& ids);
FtKey derive_pmk_r1(PtkDerivation hash, const FtKey& pmk_r0, const FtIdentities& ids);
// The PTK of an FT AKM: from PMK-R1 over SNonce, ANonce, BSSID and the
// station's address, in that order (no sorting, unlike the other AKMs).
Ptk derive_ft_ptk(const AkmProfile& akm, const FtKey& pmk_r1, const HandshakeNonces& nonces,
                  std::span<const uint8_t, 6> bssid, size_t tk_length);

}  // namespace tarnwick
