#include "client/service/service_event_list.h"

#include <algorithm>

namespace z5 {

TServiceEvents& TServiceEventList::LockList() {
  mutex_.lock();
  return events_;
}

TServiceEvents* TServiceEventList::TryLockList(std::chrono::milliseconds timeout) {
  return mutex_.try_lock_for(timeout) ? &events_ : nullptr;
}

void TServiceEventList::UnlockList() { mutex_.unlock(); }

void TServiceEventList::Add(std::unique_ptr<TServiceEvent> event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::unique_ptr<TServiceEvent> TServiceEventList::Remove(const TServiceEvent* event) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(events_.begin(), events_.end(),
                         [event](const auto& e) { return e.get() == event; });
  if (event == nullptr || it == events_.end()) return nullptr;
  std::unique_ptr<TServiceEvent> removed = std::move(*it);
  events_.erase(it);
  return removed;
}

size_t TServiceEventList::Count() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace z5
