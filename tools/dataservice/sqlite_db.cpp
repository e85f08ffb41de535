/*
 * Wraps one SQLite connection with a cache of prepared statements keyed by SQL text. TStatement
 * borrows the cached copy by setting its busy flag, and its destructor resets the statement,
 * clears its bindings and clears the flag. A second use of the same text while the first is alive
 * prepares a private statement and finalizes it. Errors go through Fail, which throws with
 * SQLite's message.
 */
#include "tools/dataservice/sqlite_db.h"

namespace z5::dataservice {

TSqliteDb::TSqliteDb(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, carrying the message; a null handle
    // means allocation failed. Either way the handle must be closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("Cannot open the store database " + path + ": " + message);
  }
  // The command-line tools may write while a server runs on the same store.
  sqlite3_busy_timeout(db_, 10000);
}

TSqliteDb::~TSqliteDb() {
  // Cached statements are finalized before closing, since a connection with unfinalized statements
  // does not close.
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close(db_);
}

void TSqliteDb::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    // SQLite allocates this message, so it is freed with sqlite3_free once copied.
    sqlite3_free(error);
    throw std::runtime_error("Store database: " + message);
  }
}

void TSqliteDb::Fail(const std::string& what) const {
  throw std::runtime_error("Store database: " + what + ": " + sqlite3_errmsg(db_));
}

TStatement::TStatement(TSqliteDb& db, const char* sql) : db_(db) {
  TSqliteDb::Cached& cached = db.statements_[sql];
  if (!cached.busy) {
    // The first use of a text prepares it with the persistent hint and keeps it for the
    // connection's life.
    if (!cached.stmt &&
        sqlite3_prepare_v3(db.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &cached.stmt,
                           nullptr) != SQLITE_OK) {
      db.Fail(sql);
    }
    cached.busy = true;
    busy_ = &cached.busy;
    stmt_ = cached.stmt;
    return;
  }
  // The cached copy is lent out, for instance to an outer loop still stepping the same query, so
  // this use prepares its own.
  if (sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.Fail(sql);
}

TStatement::~TStatement() {
  if (!busy_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *busy_ = false;
}

TStatement& TStatement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may die before Step.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    db_.Fail("bind");
  }
  return *this;
}

TStatement& TStatement::Bind(int index, int value) {
  if (sqlite3_bind_int(stmt_, index, value) != SQLITE_OK) db_.Fail("bind");
  return *this;
}

TStatement& TStatement::Bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) db_.Fail("bind");
  return *this;
}

bool TStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Fail("step");
}

void TStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string TStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // A NULL column gives an empty string; the length comes from the byte count, so embedded zero
  // bytes are kept.
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

}  // namespace z5::dataservice
