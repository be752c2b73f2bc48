#pragma once
// The capabilities a client's association requests show for one SSID, shared
// between every client whose requests read the same: a site's thousands of
// stations are a few dozen models, and a profile is about thirty entries.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "profiler/helpers.h"

namespace tarnwick {

class SharedCapabilities {
 public:
  SharedCapabilities() = default;
  explicit SharedCapabilities(std::shared_ptr<const std::vector<Capability>> list) : list_(std::move(list)) {}
  // A list of its own, shared with no one (records built by hand).
  SharedCapabilities(std::vector<Capability> list)
      : list_(std::make_shared<const std::vector<Capability>>(std::move(list))) {}

  const std::vector<Capability>& list() const { return list_ ? *list_ : empty_list(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }

 private:
  static const std::vector<Capability>& empty_list();
  std::shared_ptr<const std::vector<Capability>> list_;
};

// Keeps one copy of each distinct list of capabilities.
class CapabilityPool {
 public:
  SharedCapabilities share(std::vector<Capability> list);
  size_t distinct() const { return lists_.size(); }

 private:
  std::unordered_multimap<size_t, std::shared_ptr<const std::vector<Capability>>> lists_;
};

}  // namespace tarnwick
