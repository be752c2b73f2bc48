#pragma once
namespace tarnwick {
class BSSID {
 public:
  virtual ~BSSID() = default;
};
}  // namespace tarnwick
