#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "tools/querykit/query_repository.h"
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {

// A query that cannot run with the values it was given.
Z5_DECLARE_EXCEPTION(EQueryParameterError, z5::platform::Exception);

// One parameter as the client sends it: nine fields separated by "~" (name, type, value, -, display,
// operator, -, -, -). A value may itself hold "~": the name and type are the first two fields and the
// last six are fixed, so everything between is the value.
struct TQueryParameter {
  std::string name;
  std::string type;  // "Text", "Date" or "Date Integer"
  std::string value;
};

// Raises EQueryParameterError for an element with fewer than nine fields.
TQueryParameter ParseQueryParameter(const std::string& element);

// Binds every parameter that `query` declares, by name, to the value the caller sent for it:
// "Text" as text, unchanged; "Date" (value YYYYMMDD) as ISO text YYYY-MM-DD; "Date Integer" as the
// whole number YYYYMMDD. Values are bound, never written into the SQL. Raises EQueryParameterError
// for a declared parameter without a value, a date that is not one, or a type it does not know.
void BindQueryParameters(TSqliteStatement& statement, const TRepositoryQuery& query,
                         const std::vector<TQueryParameter>& parameters);

}  // namespace cvqk
