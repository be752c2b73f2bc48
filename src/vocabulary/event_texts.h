#pragma once
// One copy of each distinct event text of an analysis. Handlers build an
// event's text afresh for each event ("Response from:Corp-WiFi", an EAPOL-Key
// message's description); the timelines keep the first copy, shared, so the
// texts cost memory by their variety rather than by the number of events.
#include <string>
#include <string_view>
#include <unordered_map>

#include "vocabulary/event.h"

namespace tarnwick {

class EventTexts {
 public:
  // The shared copy of `text` (null for the empty text); `text` becomes the
  // copy when it is new.
  EventText intern(std::string text);

  size_t size() const { return texts_.size(); }

 private:
  // Keyed by views of the shared copies, which never move.
  std::unordered_map<std::string_view, EventText> texts_;
};

}  // namespace tarnwick
