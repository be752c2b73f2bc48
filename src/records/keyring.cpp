#include "records/keyring.h"

namespace tarnwick {

Keyring::Keyring(std::vector<KeyEntry> entries) : specs_(std::move(entries)) {
  number_key_entries(specs_);
  if (!specs_.empty()) scratch_.resize(scratch_size);
  for (const KeyEntry& entry : specs_) {
    if (entry.kind != KeyEntry::Kind::pmk) continue;
    PmkCandidate candidate{{}, &entry, entry.label()};
    candidate.pmk.length = entry.key.size();
    std::copy(entry.key.begin(), entry.key.end(), candidate.pmk.octets.begin());
    given_pmks_.push_back(std::move(candidate));
  }
}

const std::vector<PmkCandidate>& Keyring::pmks_for(const std::string& ssid) {
  const auto found = pmks_.find(ssid);
  if (found != pmks_.end()) return found->second;
  if (pmks_.size() >= ssids_derived) return given_pmks_;
  std::vector<PmkCandidate>& list = pmks_[ssid];
  for (const KeyEntry& entry : specs_) {
    if (entry.kind != KeyEntry::Kind::passphrase || (entry.ssid && *entry.ssid != ssid)) continue;
    list.push_back({pmk_from_passphrase(entry.passphrase, ssid), &entry, entry.label_for(ssid)});
  }
  list.insert(list.end(), given_pmks_.begin(), given_pmks_.end());
  return list;
}

GroupKeys& Keyring::group_keys(const MacAddress& bssid) { return group_[bssid]; }

GroupKeys* Keyring::find_group_keys(const MacAddress& bssid) {
  const auto found = group_.find(bssid);
  return found == group_.end() ? nullptr : &found->second;
}

const GroupKeys* Keyring::find_group_keys(const MacAddress& bssid) const {
  const auto found = group_.find(bssid);
  return found == group_.end() ? nullptr : &found->second;
}

}  // namespace tarnwick
