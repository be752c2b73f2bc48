#include "vocabulary/event_texts.h"

#include <memory>

namespace tarnwick {

EventText EventTexts::intern(std::string text) {
  if (text.empty()) return nullptr;
  if (auto known = texts_.find(text); known != texts_.end()) return known->second;
  auto shared = std::make_shared<const std::string>(std::move(text));
  texts_.emplace(*shared, shared);
  return shared;
}

}  // namespace tarnwick
