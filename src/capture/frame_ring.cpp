#include "capture/frame_ring.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnwick {

FrameRing::FrameRing(Sizes sizes)
    : sizes_(sizes), batches_(std::max<size_t>(sizes.batches, 1)), blocks_(std::max<size_t>(sizes.blocks, 2)) {
  for (auto& batch : batches_) {
    batch.frames.resize(std::max<size_t>(sizes.frames_per_batch, 1));
    batch.releases.reserve(blocks_.size());
  }
  retired_.reserve(blocks_.size());
  free_blocks_.reserve(blocks_.size());
  for (auto& block : blocks_) {
    block.resize(sizes.block_size);
    free_blocks_.push_back(&block);
  }
}

FrameRing::~FrameRing() { stop(); }

void FrameRing::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  freed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void FrameRing::start(FrameFeed& feed) {
  feed_ = &feed;
  reader_ = std::thread([this, &feed] { read(feed); });
}

void FrameRing::read(FrameFeed& feed) {
  std::exception_ptr failure;
  try {
    const bool copy = !feed.lends_bytes();
    FedFrame frame;
    while (feed.next(frame)) append(frame, copy);
  } catch (const Stopped&) {
    return;  // the analysing side has quit: nobody waits for more
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (batch_open_) hand_over();  // the frames before the end or the failure
  } catch (const Stopped&) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = std::move(failure);
  }
  handed_over_.notify_all();
}

void FrameRing::append(FedFrame& frame, bool copy) {
  Batch* batch = &open_batch();
  if (copy) {
    const size_t size = frame.captured.bytes.size();
    if (batch->copied + size > batch->copies.size() && batch->count > 0) {
      hand_over();
      batch = &open_batch();
    }
    // Grows only while no frame of the batch points into it.
    if (batch->copies.size() < size) batch->copies.resize(std::max(size, sizes_.copy_buffer));
    copy_bytes(frame, *batch);
  }
  batch->frames[batch->count++] = frame;
  if (batch->count == batch->frames.size()) hand_over();
}

void FrameRing::copy_bytes(FedFrame& frame, Batch& batch) {
  const auto bytes = frame.captured.bytes;
  uint8_t* copy = batch.copies.data() + batch.copied;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  batch.copied += bytes.size();
  auto& dot11 = frame.unwrapped.dot11;
  if (!dot11.empty()) dot11 = std::span<const uint8_t>(copy + (dot11.data() - bytes.data()), dot11.size());
  frame.captured.bytes = std::span<const uint8_t>(copy, bytes.size());
}

FrameRing::Batch& FrameRing::open_batch() {
  if (!batch_open_) {
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [this] { return stopped_ || in_use_ < batches_.size(); });
      if (stopped_) throw Stopped{};
    }
    Batch& batch = batches_[fill_];
    batch.count = 0;
    batch.copied = 0;
    batch_open_ = true;
  }
  return batches_[fill_];
}

void FrameRing::hand_over() {
  Batch& batch = open_batch();
  batch.releases.insert(batch.releases.end(), retired_.begin(), retired_.end());
  retired_.clear();
  batch.bytes_read = feed_ ? feed_->bytes_read() : 0;
  {
    std::lock_guard lock(mutex_);
    ++in_use_;
    ++ready_;
  }
  handed_over_.notify_one();
  fill_ = (fill_ + 1) % batches_.size();
  batch_open_ = false;
}

const FrameRing::Batch* FrameRing::take() {
  {
    std::unique_lock lock(mutex_);
    handed_over_.wait(lock, [this] { return ready_ > 0 || ended_; });
    if (ready_ > 0) {
      --ready_;
      return &batches_[take_];
    }
  }
  if (reader_.joinable()) reader_.join();
  if (auto failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
  return nullptr;
}

void FrameRing::give_back() {
  {
    std::lock_guard lock(mutex_);
    Batch& batch = batches_[take_];
    free_blocks_.insert(free_blocks_.end(), batch.releases.begin(), batch.releases.end());
    batch.releases.clear();
    take_ = (take_ + 1) % batches_.size();
    --in_use_;
  }
  freed_.notify_one();
}

std::vector<uint8_t>& FrameRing::borrow_block(size_t size) {
  std::vector<uint8_t>* block = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_blocks_.empty()) {
      block = free_blocks_.back();
      free_blocks_.pop_back();
    }
  }
  if (!block) {
    // Every block is held by frames not yet passed: hand over what the
    // reading side still holds back, so that the analysing side frees them.
    if (batch_open_ || !retired_.empty()) hand_over();
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return stopped_ || !free_blocks_.empty(); });
    if (stopped_) throw Stopped{};
    block = free_blocks_.back();
    free_blocks_.pop_back();
  }
  if (block->size() < size) block->resize(size);
  return *block;
}

void FrameRing::retire_block(std::vector<uint8_t>& block) {
  if (!feed_) {
    // Read while opening the capture, before any frame was handed out.
    std::lock_guard lock(mutex_);
    free_blocks_.push_back(&block);
    return;
  }
  retired_.push_back(&block);
}

}  // namespace tarnwick
