#pragma once

#include <string>
#include <vector>

#include "platform/exception.h"

namespace cvqk {

// One audit query. The SQL names each parameter by its name with every character other than a
// letter or digit written as '_', after a colon: "Audit Date" is :Audit_Date.
struct TRepositoryQuery {
  std::string guid;  // "{XXXXXXXX-...}", upper case
  std::string title;
  std::string sql;
  std::vector<std::string> parameters;  // names, as the client sends them
};

// A query repository as it travels (an XML document):
//
//   <QueryRepository name="Clinical Audit Starter" version="1.0" date="2026-12-01">
//     <Query guid="{...}" title="...">
//       <Parameter name="Audit Date"/>
//       <SQL>SELECT ... WHERE recorded_on > date(:Audit_Date, '-1 year')</SQL>
//     </Query>
//   </QueryRepository>
struct TQueryRepository {
  std::string name;
  std::string version;
  std::string date;  // YYYY-MM-DD
  std::vector<TRepositoryQuery> queries;
};

// A repository that may not be installed; the code says what kind of fault it is.
class ERepositoryError : public z5::platform::Exception {
 public:
  enum Code : int32_t {
    kNotLoggedIn = 10,
    kUnreadable = 20,  // the file or URL cannot be read
    kMalformed = 21,   // not a well-formed repository document
    kInvalid = 22,     // a field missing or wrong, a GUID twice
    kBadSql = 23,      // SQL that does not prepare, writes, or names an undeclared parameter
    kStore = 24,       // the installed repositories cannot be updated
  };
  ERepositoryError(Code code, const std::string& message) : Exception(message), code_(code) {}
  const char* ClassName() const noexcept override { return "ERepositoryError"; }
  Code ErrorCode() const { return code_; }

 private:
  Code code_;
};

// The SQL host parameter that stands for a parameter name: "Audit Date" -> ":Audit_Date".
std::string SqlParameterName(const std::string& name);

// Reads a repository document and checks it in full: every field present, GUIDs well formed and
// unique, and every query's SQL one statement that prepares against the practice schema, only
// reads, answers columns and names only its declared parameters. Raises ERepositoryError.
TQueryRepository ParseRepository(const std::string& document);

}  // namespace cvqk
