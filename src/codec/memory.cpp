#include "codec/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvel::codec {

namespace {

// Each block carries its size in front, as the libraries' free functions
// are not told it; 16 bytes keep the alignment of malloc.
constexpr size_t kHeader = 16;
// Allocations smaller than this never wait for the budget: the first larger
// one of an entry (its dictionary, model or window) does.
constexpr size_t kWaitFrom = 1 << 20;

}  // namespace

void MemoryBudget::take(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

void MemoryBudget::takeNow(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

void MemoryBudget::give(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(held_, bytes);
  }
  freed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

DecoderMemory::~DecoderMemory() {
  end();
  std::free(spare_);
}

void DecoderMemory::begin(MemoryBudget* budget) {
  end();
  budget_ = budget;
  refused_ = false;
  waited_ = false;
  if (budget_ && live_ > 0) {
    waited_ = live_ >= kWaitFrom;
    if (waited_) {
      budget_->take(live_);
    } else {
      budget_->takeNow(live_);
    }
    share_ = live_;
  }
}

void DecoderMemory::end() {
  if (budget_) budget_->give(share_);
  budget_ = nullptr;
  share_ = 0;
}

void* DecoderMemory::allocate(size_t size) {
  if (size > kDecoderMemoryLimit + kDecoderTables - live_) {
    refused_ = true;
    return nullptr;
  }
  if (budget_ && live_ + size > share_) {
    const uint64_t more = live_ + size - share_;
    if (!waited_ && size >= kWaitFrom) {
      waited_ = true;
      budget_->take(more);
    } else {
      budget_->takeNow(more);
    }
    share_ += more;
  }
  void* block;
  if (spare_ && spareSize_ == size) {
    block = spare_;
    spare_ = nullptr;
  } else {
    block = std::malloc(size + kHeader);
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
  }
  live_ += size;
  return static_cast<char*>(block) + kHeader;
}

void DecoderMemory::release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  live_ -= size;
  if (size >= kWaitFrom && size <= kDecoderIdleKeep) {
    std::free(spare_);
    spare_ = block;
    spareSize_ = size;
    return;
  }
  std::free(block);
}

}  // namespace quorvel::codec
