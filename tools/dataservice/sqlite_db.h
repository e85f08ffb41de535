#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace z5::dataservice {

// A thin owner of one SQLite connection and its prepared statements; every failure throws
// std::runtime_error with SQLite's own message.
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
  sqlite3* db_ = nullptr;
};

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
};

// Commits on Commit(), rolls back when left without it.
class TTransaction {
 public:
  explicit TTransaction(TSqliteDb& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }
  ~TTransaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    db_.Execute("COMMIT");
    done_ = true;
  }

 private:
  TSqliteDb& db_;
  bool done_ = false;
};

}  // namespace z5::dataservice
