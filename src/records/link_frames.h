#pragma once
// The last frame seen on each link (transmitter to receiver), for the
// retransmission check. Every unicast management frame and every EAPOL frame
// looks its link up, and a busy site has tens of thousands of links (each
// access point's probe responses to each station): the links sit in one flat
// array probed in place, so a look-up is one or two cache lines and a new link
// allocates nothing until the table doubles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mac_address.h"

namespace tarnwick {

class LinkFrames {
 public:
  struct LastFrame {
    uint64_t frame = 0;
    uint16_t seq = 0;
    uint8_t fragment = 0;
    uint8_t kind = 0;
  };

  // The last frame of the link, and whether the link was new (its entry then
  // zeroed, for the caller to fill).
  struct Found {
    LastFrame& last;
    bool is_new;
  };
  Found find_or_add(const MacAddress& transmitter, const MacAddress& receiver);

  size_t size() const { return size_; }

 private:
  // A MAC address fills 48 bits, so an all-ones key is never a link's.
  static constexpr uint64_t no_link = ~uint64_t{0};
  static constexpr size_t first_capacity = 1024;
  struct Slot {
    uint64_t transmitter = no_link;
    uint64_t receiver = 0;
    LastFrame last;
  };

  size_t home_of(uint64_t transmitter, uint64_t receiver) const;
  Slot& probe(uint64_t transmitter, uint64_t receiver);
  void grow();

  std::vector<Slot> slots_;
  size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace tarnwick
