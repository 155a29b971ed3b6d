#include "base/progress.h"

namespace quorvel {

void Progress::setCurrent(std::string_view name) {
  names_[back_].assign(name);
  back_ = spare_.exchange(back_ | kNewer, std::memory_order_acq_rel) & kIndex;
}

Progress::Snapshot Progress::snapshot() const {
  Snapshot s;
  s.doneBytes = doneBytes_.load(std::memory_order_relaxed);
  s.doneEntries = doneEntries_.load(std::memory_order_relaxed);
  if (spare_.load(std::memory_order_relaxed) & kNewer) {
    front_ = spare_.exchange(front_, std::memory_order_acq_rel) & kIndex;
  }
  s.current = names_[front_];
  return s;
}

}  // namespace quorvel
