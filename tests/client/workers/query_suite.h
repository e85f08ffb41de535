#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/query_kit_suite.h"
#include "tests/support/shell_run.h"
#include "tools/querykit/query_repository.h"
#include "tools/querykit/starter_repository.h"

namespace z5::testing {

// The real query suite runner, registered in a Windows folder of the test's own, serving one
// generated practice under alias A81001 whose data run up to `kAuditDay`; and the sqlite3 program's
// answer to a starter query on the same database, to check the runner's against.
class QuerySuite {
 public:
  static constexpr const char* kAlias = "A81001";
  static constexpr const char* kAuditDay = "2026-12-01";
  // "Hypertension over 65: blood pressure recorded in the last 12 months", with parameter Audit Date.
  static constexpr const char* kBloodPressureQuery = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";

  explicit QuerySuite(int patients)
      : database_(suite_.AddPractice(kAlias, cvqk::TPracticeRecipe::Of(patients, kAuditDay))) {}

  // The SQL of a starter query.
  static std::string StarterSQL(const std::string& guid) {
    for (const auto& query : cvqk::ParseRepository(cvqk::kStarterRepository).queries) {
      if (query.guid == guid) return query.sql;
    }
    ADD_FAILURE() << "no starter query " << guid;
    return {};
  }

  // What the sqlite3 program answers to `sql` on the practice database: CSV with a header row and
  // CRLF line ends, :Audit_Date bound to the audit day (the value of .parameter set is an SQL
  // expression, so the inner quotes make it a text).
  std::string Sqlite3Answer(const std::string& sql) const {
    const std::string script = suite_.Path("query.sql");
    std::ofstream(script) << ".separator , \"\\r\\n\"\n"
                          << ".parameter set :Audit_Date \"'" << kAuditDay << "'\"\n"
                          << sql << ";\n";
    std::string answer;
    EXPECT_EQ(
        RunShell("sqlite3 -bail -readonly -csv -header " + ShellQuote(database_) + " < " + ShellQuote(script), &answer),
        0);
    return answer;
  }

 private:
  TQueryKitSuite suite_{Z5_QKRUNNER_LIBRARY};
  std::string database_;
};

}  // namespace z5::testing
