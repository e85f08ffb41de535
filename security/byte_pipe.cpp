/*
 * A producer and a consumer share one mutex and one condition variable; every change of state
 * notifies all waiters, and each side re-checks its own predicate on waking.
 */
#include "security/byte_pipe.h"

#include <utility>

namespace w6 {

void TBytePipe::Push(std::vector<uint8_t> chunk) {
  if (chunk.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || chunks_.size() < capacity_; });
  if (cancelled_) throw EPipeCancelled();
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
}

void TBytePipe::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool TBytePipe::Pop(std::vector<uint8_t>& chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || closed_ || !chunks_.empty(); });
  if (cancelled_) throw EPipeCancelled();
  // Reached only once the pipe is closed and drained, so every chunk pushed before Close is
  // delivered before Pop answers false.
  if (chunks_.empty()) return false;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return true;
}

void TBytePipe::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  chunks_.clear();
  changed_.notify_all();
}

}  // namespace w6
