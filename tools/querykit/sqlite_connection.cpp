/*
 * Wraps a SQLite connection, a prepared statement and a write transaction. Each frees its handle
 * in its destructor and raises ESqliteError with SQLite's message on failure. A statement keeps a
 * reference to its connection for those messages, so the connection must outlive it.
 */
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {

TSqliteConnection::TSqliteConnection(const std::string& path, int flags) {
  // SQLITE_OPEN_NOMUTEX means a connection must not be used by two threads at once.
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that carries the message; it is closed before
    // throwing, and sqlite3_close accepts a null handle.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw ESqliteError("Cannot open database " + path + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Waits up to 5000 ms for a lock held by another connection to the same file before failing as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
}

TSqliteConnection::~TSqliteConnection() { sqlite3_close_v2(db_); }

void TSqliteConnection::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw ESqliteError(message);
  }
}

void TSqliteConnection::Fail(std::string_view what) const {
  throw ESqliteError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

TSqliteStatement::TSqliteStatement(TSqliteConnection& db, std::string_view sql) : db_(db) {
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db.Fail("SQL does not prepare");
  }
  if (stmt_ == nullptr) throw ESqliteError("SQL does not prepare: no statement");
  // Keeps the text after the first statement, which sqlite3_prepare_v2 leaves uncompiled, for
  // CheckReadOnlyStatement.
  if (tail != nullptr) tail_.assign(tail, sql.data() + sql.size());
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(stmt_); }

TSqliteStatement& TSqliteStatement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the value, so the string_view need not outlive the call.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    db_.Fail("Cannot bind a parameter");
  }
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.Fail("Cannot bind a parameter");
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) db_.Fail("Cannot bind a parameter");
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.Fail("Cannot bind a parameter");
  return *this;
}

bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Fail("Query failed");
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
  // Reset also clears the bindings, so each later run must bind every parameter again.
  Reset();
}

void TSqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string TSqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

// IMMEDIATE takes the write lock at once, waiting under the busy timeout, rather than at the first
// write.
TSqliteTransaction::TSqliteTransaction(TSqliteConnection& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }

TSqliteTransaction::~TSqliteTransaction() {
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit() {
  db_.Execute("COMMIT");
  // open_ is cleared only after COMMIT succeeds; if COMMIT throws, the destructor rolls back.
  open_ = false;
}

}  // namespace cvqk
