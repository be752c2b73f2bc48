#pragma once
// Streaming inflation of gzip members, behind one interface so that ISA-L and
// zlib can be swapped and measured against each other.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {

enum class GzipInflater;

class Inflater {
 public:
  enum class Result {
    ok,              // went as far as input or output allowed
    member_end,      // a gzip member ended, its trailer checked
    damaged,         // the stream cannot be inflated further; message() says why
    trailer_damaged  // the member inflated in full, but its CRC-32 or length does not match
  };

  virtual ~Inflater() = default;
  // Inflates from [in, in + in_len) into [out, out + out_len); moves in and
  // in_len past the bytes consumed and returns the count written to out.
  virtual size_t run(const uint8_t*& in, size_t& in_len, uint8_t* out, size_t out_len, Result& result) = 0;
  // Starts a new gzip member.
  virtual void reset() = 0;
  virtual std::string message() const = 0;
};

std::unique_ptr<Inflater> make_inflater(GzipInflater kind);

}  // namespace tarnwick
