#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/dataservice/sqlite_db.h"

namespace z5::dataservice {

// A bounded set of connections to one database for many threads. A thread leases a connection
// for one short piece of work (a query or a transaction) and gives it back when the lease ends;
// connections are opened as they are first needed, at most `maxConnections`, and a thread that
// finds them all lent waits for one. With the database in WAL mode readers on other connections
// go on while one connection writes; writers queue on SQLite's own lock (busy timeout).
//
//   TSqlitePool pool(path, 8);
//   auto db = pool.Acquire();
//   TStatement(*db, "DELETE FROM t").Run();
//
// The pool must outlive its leases.
class TSqlitePool {
 public:
  TSqlitePool(std::string path, std::size_t maxConnections);

  class Lease {
   public:
    Lease(TSqlitePool& pool, std::unique_ptr<TSqliteDb> db) : pool_(&pool), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (db_) pool_->Return(std::move(db_));
    }
    TSqliteDb& operator*() const { return *db_; }
    TSqliteDb* operator->() const { return db_.get(); }

   private:
    TSqlitePool* pool_;
    std::unique_ptr<TSqliteDb> db_;
  };

  Lease Acquire();

 private:
  void Return(std::unique_ptr<TSqliteDb> db);

  const std::string path_;
  const std::size_t maxConnections_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<TSqliteDb>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace z5::dataservice
