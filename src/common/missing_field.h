#pragma once
// Thrown when a frame lacks a field or layer that a handler needs. Handlers
// catch it and count the frame invalid with their fixed reason text; the
// message names what was missing.
#include <stdexcept>
#include <string>

namespace tarnwick {

class MissingField : public std::runtime_error {
 public:
  explicit MissingField(const std::string& field) : std::runtime_error(field) {}
  explicit MissingField(const char* field) : std::runtime_error(field) {}
};

}  // namespace tarnwick
