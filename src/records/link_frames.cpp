#include "records/link_frames.h"

#include <bit>

namespace tarnwick {

size_t LinkFrames::home_of(uint64_t transmitter, uint64_t receiver) const {
  // Fibonacci hashing of both ends: the high bits of the product spread
  // addresses that differ only in their last octets.
  const uint64_t mixed = (transmitter * 0x9e3779b97f4a7c15ULL) ^ (receiver * 0xc2b2ae3d27d4eb4fULL);
  return static_cast<size_t>((mixed ^ (mixed >> 29)) * 0x9e3779b97f4a7c15ULL >> shift_);
}

LinkFrames::Slot& LinkFrames::probe(uint64_t transmitter, uint64_t receiver) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = home_of(transmitter, receiver);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.transmitter == no_link || (slot.transmitter == transmitter && slot.receiver == receiver)) return slot;
  }
}

void LinkFrames::grow() {
  std::vector<Slot> old = std::move(slots_);
  const size_t capacity = old.empty() ? first_capacity : old.size() * 2;
  slots_.assign(capacity, Slot{});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  for (const Slot& slot : old)
    if (slot.transmitter != no_link) probe(slot.transmitter, slot.receiver) = slot;
}

LinkFrames::Found LinkFrames::find_or_add(const MacAddress& transmitter, const MacAddress& receiver) {
  // At most half full, so probe runs stay short.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const uint64_t tx = transmitter.as_u64(), rx = receiver.as_u64();
  Slot& slot = probe(tx, rx);
  const bool is_new = slot.transmitter == no_link;
  if (is_new) {
    slot.transmitter = tx;
    slot.receiver = rx;
    ++size_;
  }
  return {slot.last, is_new};
}

}  // namespace tarnwick
