#pragma once
// Where the Key Data of an EAPOL-Key body lies when the Key MIC field may be
// 16 or 24 octets long (the SHA-384 AKMs write 24), and the Fast BSS
// Transition identities a handshake's Key Data carries. The AKM fixes the
// MIC's length, but the AKM itself is named inside the Key Data: the layout
// whose Key Data Length accounts for the rest of the body tells.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/ft_keys.h"

namespace tarnwick {

// The Key MIC length (16 or 24) of a complete EAPOL-Key body (from the
// Descriptor Type on); 16 when neither layout fits.
size_t eapol_key_mic_length(std::span<const uint8_t> body);
// The Key Data of that body under a MIC of `mic_length`; empty when the
// declared length runs past the body.
std::span<const uint8_t> eapol_key_data(std::span<const uint8_t> body, size_t mic_length);

// The FT identities of an initial mobility-domain handshake: the MDID of
// the Mobility Domain element and the R0KH-ID and R1KH-ID sub-elements of
// the Fast BSS Transition element (whose MIC is `mic_length` octets) in
// `key_data`; nullopt when one is missing. The spans point into key_data.
std::optional<FtIdentities> ft_identities_in(std::span<const uint8_t> key_data, size_t mic_length);

}  // namespace tarnwick
