#pragma once
// Where a capture input reads into when the frames it hands out must outlive
// its window: blocks lent by whoever consumes the frames on another thread,
// kept alive until that side has passed every frame in them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

class BlockLender {
 public:
  virtual ~BlockLender() = default;
  // A block no handed-out frame points into, at least `size` bytes long;
  // waits until one is free.
  virtual std::vector<uint8_t>& borrow_block(size_t size) = 0;
  // The input reads `block` no more; frames handed out from it stay in use
  // until the consumer has passed them.
  virtual void retire_block(std::vector<uint8_t>& block) = 0;
};

}  // namespace tarnwick
