#pragma once
namespace tarnwick {
class Client {
 public:
  virtual ~Client() = default;
};
}  // namespace tarnwick
