#pragma once

#include <cstdint>
#include <string>

#include "tools/querykit/sqlite_connection.h"

namespace cvqk {

// Writes every row of a prepared, bound statement to `fileName` as CSV (RFC 4180): a header row of
// the column names, then one record a row, CRLF after each; a field is quoted when it holds a comma,
// a quote, CR or LF, with quotes doubled; NULL is an empty field. The file appears complete or not
// at all: it is written under a temporary name beside it and renamed, readable by its owner and
// group only (it holds patient data). Answers the number of rows.
// Raises ESqliteError when the query fails and std::system_error when the file cannot be written.
int64_t WriteCsv(TSqliteStatement& statement, const std::string& fileName);

// One field as it stands in a record.
std::string CsvField(std::string_view text);

}  // namespace cvqk
