#include "records/eapol_key_layout.h"

#include <algorithm>

#include "dissector/eapol_key.h"
#include "dissector/elements.h"
#include "dissector/ft_elements.h"

namespace tarnwick {

namespace {

constexpr size_t mic_lengths[] = {16, 24};

// Key Data Length's offset in the body under a MIC of that length.
size_t key_data_length_offset(size_t mic_length) { return WPA_key::key_mic_offset + mic_length; }

std::optional<size_t> declared_key_data_length(std::span<const uint8_t> body, size_t mic_length) {
  const size_t at = key_data_length_offset(mic_length);
  if (body.size() < at + 2) return std::nullopt;
  return size_t{body[at]} << 8 | body[at + 1];
}

// The Fast BSS Transition element's fields before its sub-elements: MIC
// Control, MIC, ANonce, SNonce.
size_t fte_fixed_length(size_t mic_length) { return 2 + mic_length + 32 + 32; }

}  // namespace

size_t eapol_key_mic_length(std::span<const uint8_t> body) {
  for (const size_t mic : mic_lengths) {
    const auto length = declared_key_data_length(body, mic);
    if (length && key_data_length_offset(mic) + 2 + *length == body.size()) return mic;
  }
  return WPA_key::key_mic_length;
}

std::span<const uint8_t> eapol_key_data(std::span<const uint8_t> body, size_t mic_length) {
  const auto length = declared_key_data_length(body, mic_length);
  const size_t at = key_data_length_offset(mic_length) + 2;
  if (!length || body.size() < at + *length) return {};
  return body.subspan(at, *length);
}

std::optional<FtIdentities> ft_identities_in(std::span<const uint8_t> key_data, size_t mic_length) {
  const Elements elements(key_data);
  const auto mde = elements.find(element_id_mobility_domain);
  const auto fte = elements.find(element_id_fast_bss_transition);
  if (!mde || mde->body.size() < 2 || !fte || fte->body.size() < fte_fixed_length(mic_length)) return std::nullopt;
  FtIdentities ids;
  std::copy_n(mde->body.begin(), 2, ids.mdid.begin());
  bool have_r1kh = false;
  for (const Element& sub : Elements(fte->body.subspan(fte_fixed_length(mic_length)))) {
    if (sub.id == ft_subelement_r0kh_id && sub.body.size() == sub.length) ids.r0kh_id = sub.body;
    if (sub.id == ft_subelement_r1kh_id && sub.body.size() == ids.r1kh_id.size()) {
      std::copy(sub.body.begin(), sub.body.end(), ids.r1kh_id.begin());
      have_r1kh = true;
    }
  }
  if (!have_r1kh || ids.r0kh_id.empty()) return std::nullopt;
  return ids;
}

}  // namespace tarnwick
