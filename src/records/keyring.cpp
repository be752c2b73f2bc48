#include "records/keyring.h"

namespace tarnwick {

Keyring::Keyring(std::vector<KeySpec> specs) : specs_(std::move(specs)) {
  number_key_specs(specs_);
  if (!specs_.empty()) scratch_.resize(scratch_size);
}

const std::vector<PmkCandidate>& Keyring::pmks_for(const std::string& ssid) {
  const auto found = pmks_.find(ssid);
  if (found != pmks_.end()) return found->second;
  std::vector<PmkCandidate>& list = pmks_[ssid];
  for (const KeySpec& spec : specs_) {
    if (spec.kind != KeySpec::Kind::passphrase || (spec.ssid && *spec.ssid != ssid)) continue;
    list.push_back({pmk_from_passphrase(spec.passphrase, ssid), &spec, spec.label_for(ssid)});
  }
  for (const KeySpec& spec : specs_) {
    if (spec.kind != KeySpec::Kind::pmk) continue;
    PmkCandidate candidate{{}, &spec, spec.label()};
    candidate.pmk.length = spec.key.size();
    std::copy(spec.key.begin(), spec.key.end(), candidate.pmk.octets.begin());
    list.push_back(std::move(candidate));
  }
  return list;
}

GroupKeys& Keyring::group_keys(const MacAddress& bssid) { return group_[bssid]; }

const GroupKeys* Keyring::find_group_keys(const MacAddress& bssid) const {
  const auto found = group_.find(bssid);
  return found == group_.end() ? nullptr : &found->second;
}

}  // namespace tarnwick
