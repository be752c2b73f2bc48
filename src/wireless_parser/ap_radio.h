#pragma once
namespace tarnwick {
class AP_Radio {
 public:
  virtual ~AP_Radio() = default;
};
}  // namespace tarnwick
