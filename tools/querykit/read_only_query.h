#pragma once

#include <memory>
#include <string>

#include "tools/querykit/sqlite_connection.h"

namespace cvqk {

// Repository SQL may only read. Three fences keep a practice database unchanged whatever the SQL
// says: the file is opened read-only, the connection is set to `query_only`, and an authorizer
// allows nothing but reading (no writes, no schema changes, no ATTACH, no pragmas, no transactions).

// Opens a practice database with all three fences up. Raises ESqliteError.
std::unique_ptr<TSqliteConnection> OpenPracticeReadOnly(const std::string& path);

// Raises ESqliteError unless the statement only reads and nothing but blanks, comments or
// semicolons follow it (a second statement would never run, so it is refused instead).
void CheckReadOnlyStatement(TSqliteStatement& statement);

// Puts the authorizer on a connection (also used to check repository SQL against the schema).
void AllowReadingOnly(TSqliteConnection& db);

}  // namespace cvqk
