#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "client/service/service_event.h"

namespace z5 {

// A list of events that owns them. Slots may be empty after a removal until the owner tidies up.
using TServiceEvents = std::vector<std::unique_ptr<TServiceEvent>>;

// The event queue shared by the job manager and the service thread: a list with its own lock.
// The lock is re-entrant, so a holder may call the locking operations again. Whoever removes an
// event from the list takes ownership of it and destroys it.
class TServiceEventList {
 public:
  TServiceEventList() = default;
  TServiceEventList(const TServiceEventList&) = delete;
  TServiceEventList& operator=(const TServiceEventList&) = delete;

  // Takes the lock and gives access to the events; every LockList is matched by one UnlockList.
  TServiceEvents& LockList();
  // As LockList, giving up after `timeout`: null then, and the lock is not held.
  TServiceEvents* TryLockList(std::chrono::milliseconds timeout);
  void UnlockList();

  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

  // Appends under the lock.
  void Add(std::unique_ptr<TServiceEvent> event);
  // Takes the event out of the list under the lock and hands it to the caller; null when absent.
  std::unique_ptr<TServiceEvent> Remove(const TServiceEvent* event);
  // Number of slots, under the lock.
  size_t Count();

 private:
  std::recursive_timed_mutex mutex_;
  TServiceEvents events_;
};

// Holds the list's lock for its own lifetime.
class TLockedEventList {
 public:
  explicit TLockedEventList(TServiceEventList& list) : list_(list), events_(list.LockList()) {}
  ~TLockedEventList() { list_.UnlockList(); }
  TLockedEventList(const TLockedEventList&) = delete;
  TLockedEventList& operator=(const TLockedEventList&) = delete;

  TServiceEvents& operator*() const { return events_; }
  TServiceEvents* operator->() const { return &events_; }

 private:
  TServiceEventList& list_;
  TServiceEvents& events_;
};

}  // namespace z5
