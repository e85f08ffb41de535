#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace z5::dataservice {

// A thin owner of one SQLite connection and its prepared statements; every failure throws
// std::runtime_error with SQLite's own message. Statements are prepared once per connection and
// kept (TStatement borrows them), since preparing costs more than running the short queries here.
// One thread at a time uses a connection (TSqlitePool lends them out).
class TSqliteDb {
 public:
  explicit TSqliteDb(const std::string& path);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  void Execute(const char* sql);
  sqlite3* Handle() const { return db_; }
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  friend class TStatement;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> statements_;
};

// One use of a statement: borrows the connection's prepared copy (or prepares its own while that
// copy is in use) and hands it back reset, its bindings cleared.
class TStatement {
 public:
  TStatement(TSqliteDb& db, const char* sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int index, const std::string& value);
  TStatement& Bind(int index, int value);
  TStatement& Bind(int index, double value);
  // Steps once: true while a row is available.
  bool Step();
  void Run() { while (Step()) {} }
  void Reset();

  int Int(int column) const { return sqlite3_column_int(stmt_, column); }
  double Double(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string Text(int column) const;

 private:
  TSqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool* busy_ = nullptr;  // the cache's flag when borrowed; null when this statement is its own
};

// Commits on Commit(), rolls back when left without it.
class TTransaction {
 public:
  // Takes the write lock at once, so a transaction never fails half-way for want of it (another
  // writer makes it wait up to the connection's busy timeout).
  explicit TTransaction(TSqliteDb& db) : db_(db) { TStatement(db_, "BEGIN IMMEDIATE").Run(); }
  ~TTransaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    TStatement(db_, "COMMIT").Run();
    done_ = true;
  }

 private:
  TSqliteDb& db_;
  bool done_ = false;
};

}  // namespace z5::dataservice
