#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/exception.h"

namespace cvqk {

// A failure of the embedded database; the message is SQLite's own, after what was being done.
Z5_DECLARE_EXCEPTION(ESqliteError, z5::platform::Exception);

// One SQLite connection, owned; used by one thread at a time (opened without SQLite's own mutex).
class TSqliteConnection {
 public:
  // `flags`: SQLITE_OPEN_READONLY, or SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, ...
  TSqliteConnection(const std::string& path, int flags);
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  sqlite3* Handle() const { return db_; }
  // Runs statements that answer no rows (schema, pragmas, transactions).
  void Execute(const char* sql);
  [[noreturn]] void Fail(std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement of a connection. Parameters are numbered from 1, columns from 0.
class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteConnection& db, std::string_view sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  sqlite3_stmt* Handle() const { return stmt_; }
  // Text of `sql` after the first statement (blanks and comments only, for a single statement).
  const std::string& Tail() const { return tail_; }

  TSqliteStatement& Bind(int index, std::string_view value);
  TSqliteStatement& Bind(int index, int64_t value);
  TSqliteStatement& Bind(int index, double value);
  TSqliteStatement& BindNull(int index);
  // Steps once: true while a row is ready.
  bool Step();
  // Steps to the end and makes the statement ready to run again with new values.
  void Run();
  void Reset();

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const;

 private:
  TSqliteConnection& db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string tail_;
};

// Commits on Commit(); rolls back when it goes without.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteConnection& db);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
  void Commit();

 private:
  TSqliteConnection& db_;
  bool open_ = true;
};

}  // namespace cvqk
