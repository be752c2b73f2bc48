#include "capture/gzip_inflater.h"

#include <algorithm>
#include <cstring>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "capture/capture_input.h"

namespace tarnwick {
namespace {

// Both libraries count in 32 bits.
constexpr size_t max_step = size_t{1} << 30;

class IsalInflater final : public Inflater {
 public:
  IsalInflater() : state_(std::make_unique<inflate_state>()) { reset(); }

  void reset() override {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
    code_ = 0;
  }

  size_t run(const uint8_t*& in, size_t& in_len, uint8_t* out, size_t out_len, Result& result) override {
    inflate_state& s = *state_;
    s.next_in = const_cast<uint8_t*>(in);
    s.avail_in = static_cast<uint32_t>(std::min(in_len, max_step));
    const uint32_t offered = s.avail_in;
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(std::min(out_len, max_step));
    const uint32_t room = s.avail_out;
    code_ = isal_inflate(&s);
    const size_t consumed = offered - s.avail_in;
    in += consumed;
    in_len -= consumed;
    if (code_ == ISAL_INCORRECT_CHECKSUM) {
      result = Result::trailer_damaged;
    } else if (code_ < 0) {
      result = Result::damaged;
    } else if (s.block_state == ISAL_BLOCK_FINISH) {
      result = Result::member_end;
    } else {
      result = Result::ok;
    }
    return room - s.avail_out;
  }

  std::string message() const override {
    switch (code_) {
      case ISAL_INVALID_BLOCK: return "invalid deflate block";
      case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
      case ISAL_INVALID_LOOKBACK: return "invalid back-reference distance";
      case ISAL_INVALID_WRAPPER: return "invalid gzip header";
      case ISAL_UNSUPPORTED_METHOD: return "unsupported compression method";
      case ISAL_INCORRECT_CHECKSUM: return "its CRC-32 or length does not match the inflated data";
      default: return "inflate error " + std::to_string(code_);
    }
  }

 private:
  std::unique_ptr<inflate_state> state_;  // ~100 KiB: kept off the stack, allocated once
  int code_ = 0;
};

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflater() override { inflateEnd(&z_); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  void reset() override {
    inflateReset(&z_);
    message_.clear();
  }

  size_t run(const uint8_t*& in, size_t& in_len, uint8_t* out, size_t out_len, Result& result) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(std::min(in_len, max_step));
    const uInt offered = z_.avail_in;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min(out_len, max_step));
    const uInt room = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const size_t consumed = offered - z_.avail_in;
    in += consumed;
    in_len -= consumed;
    switch (rc) {
      case Z_OK:
      case Z_BUF_ERROR: result = Result::ok; break;
      case Z_STREAM_END: result = Result::member_end; break;
      case Z_DATA_ERROR: {
        message_ = z_.msg ? z_.msg : "invalid deflate data";
        const bool trailer = message_ == "incorrect data check" || message_ == "incorrect length check";
        if (trailer) message_ = "its CRC-32 or length does not match the inflated data";
        result = trailer ? Result::trailer_damaged : Result::damaged;
        break;
      }
      default:
        message_ = z_.msg ? z_.msg : "inflate error " + std::to_string(rc);
        result = Result::damaged;
        break;
    }
    return room - z_.avail_out;
  }

  std::string message() const override { return message_; }

 private:
  z_stream z_;
  std::string message_;
};

}  // namespace

std::unique_ptr<Inflater> make_inflater(GzipInflater kind) {
  if (kind == GzipInflater::zlib) return std::make_unique<ZlibInflater>();
  return std::make_unique<IsalInflater>();
}

}  // namespace tarnwick
