#include "records/shared_capabilities.h"

#include <functional>
#include <string>
#include <variant>

namespace tarnwick {

namespace {

void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

size_t hash_of(const std::vector<Capability>& list) {
  size_t seed = list.size();
  for (const Capability& capability : list) {
    mix(seed, std::hash<std::string>{}(capability.name));
    mix(seed, std::hash<std::string>{}(capability.db_key));
    mix(seed, capability.value.index());
    if (const auto* text = std::get_if<std::string>(&capability.value)) mix(seed, std::hash<std::string>{}(*text));
    if (const auto* number = std::get_if<int64_t>(&capability.value)) mix(seed, std::hash<int64_t>{}(*number));
  }
  return seed;
}

}  // namespace

const std::vector<Capability>& SharedCapabilities::empty_list() {
  static const std::vector<Capability> none;
  return none;
}

SharedCapabilities CapabilityPool::share(std::vector<Capability> list) {
  const size_t hash = hash_of(list);
  const auto [first, last] = lists_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (*it->second == list) return SharedCapabilities(it->second);
  list.shrink_to_fit();
  auto shared = std::make_shared<const std::vector<Capability>>(std::move(list));
  lists_.emplace(hash, shared);
  return SharedCapabilities(std::move(shared));
}

}  // namespace tarnwick
