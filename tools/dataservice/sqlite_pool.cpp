/*
 * Acquire reuses an idle connection, opens a new one while fewer than the limit exist, or waits
 * until a Lease's destructor calls Return.
 */
#include "tools/dataservice/sqlite_pool.h"

namespace z5::dataservice {

TSqlitePool::TSqlitePool(std::string path, std::size_t maxConnections)
    : path_(std::move(path)), maxConnections_(maxConnections == 0 ? 1 : maxConnections) {}

TSqlitePool::Lease TSqlitePool::Acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [this] { return !idle_.empty() || opened_ < maxConnections_; });
  if (!idle_.empty()) {
    std::unique_ptr<TSqliteDb> db = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(db));
  }
  // The connection is counted before unlocking so that other threads stay within the limit during
  // the unlocked open. A failed open undoes the count and wakes one waiter.
  ++opened_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<TSqliteDb>(path_));
  } catch (...) {
    lock.lock();
    --opened_;
    returned_.notify_one();
    throw;
  }
}

void TSqlitePool::Return(std::unique_ptr<TSqliteDb> db) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(db));
  }
  returned_.notify_one();
}

}  // namespace z5::dataservice
