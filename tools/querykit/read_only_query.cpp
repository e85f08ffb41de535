/*
 * Keeps repository SQL to reading. It offers a statement check used while a repository is parsed,
 * an authorizer that denies every action except reading, and the opening of a practice database
 * behind those fences.
 */
#include "tools/querykit/read_only_query.h"

#include <memory>

namespace cvqk {
namespace {

int ReadOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

}  // namespace

void CheckReadOnlyStatement(TSqliteStatement& statement) {
  if (!sqlite3_stmt_readonly(statement.Handle())) throw ESqliteError("the SQL writes");
  const std::string& tail = statement.Tail();
  if (tail.find_first_not_of(" \t\r\n;") == std::string::npos) return;
  // Only SQLite can tell comments from a statement: prepare what follows on an empty database.
  TSqliteConnection probe(":memory:", SQLITE_OPEN_READWRITE);
  for (const char* rest = tail.c_str(); *rest != '\0';) {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    // A tail of only comments prepares to no statement with SQLITE_OK. A statement, or text that
    // will not prepare on the empty probe, is refused.
    const int rc = sqlite3_prepare_v2(probe.Handle(), rest, -1, &next, &after);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr) throw ESqliteError("more than one statement");
    // Stops when SQLite consumes nothing, so the loop cannot spin on the same text.
    if (after == nullptr || after == rest) break;
    rest = after;
  }
}

void AllowReadingOnly(TSqliteConnection& db) {
  if (sqlite3_set_authorizer(db.Handle(), &ReadOnlyAuthorizer, nullptr) != SQLITE_OK) {
    db.Fail("Cannot restrict the connection");
  }
}

std::unique_ptr<TSqliteConnection> OpenPracticeReadOnly(const std::string& path) {
  auto db = std::make_unique<TSqliteConnection>(path, SQLITE_OPEN_READONLY);
  db->Execute("PRAGMA query_only = 1");
  // Extensions would run outside code; the load_extension() function stays off as well.
  sqlite3_db_config(db->Handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  AllowReadingOnly(*db);
  return db;
}

}  // namespace cvqk
