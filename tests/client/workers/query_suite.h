#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "platform/inproc_component.h"
#include "tests/client/workers/shell_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/windows_folder.h"

namespace z5::testing {

// The real query suite runner, registered in a Windows folder of the test's own, serving one
// generated practice under alias A81001 whose data stand at `kAuditDay`.
class QuerySuite {
 public:
  static constexpr const char* kAlias = "A81001";
  static constexpr const char* kAuditDay = "2026-12-01";
  // "Hypertension over 65: blood pressure recorded in the last 12 months", with parameter Audit Date.
  static constexpr const char* kBloodPressureQuery = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";

  explicit QuerySuite(int patients, std::string database = {})
      : database_(database.empty() ? temp_ / "practice.db" : std::move(database)) {
    platform::RegisterServerLibrary(std::filesystem::canonical(Z5_QKRUNNER_LIBRARY).string());
    const std::string command = ShellQuote(Z5_PRACTICE_GENERATOR) + " " + ShellQuote(database_) + " -n " +
                                std::to_string(patients) + " -s 11 -d " + kAuditDay + " -r " + kAlias;
    std::string output;
    if (RunShell(command + " 2>&1", &output) != 0) ADD_FAILURE() << output;
  }

  const std::string& Database() const { return database_; }

  // The SQL of a query of the starter repository that the suite was registered with.
  static std::string StarterSQL(const std::string& guid) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(Z5_STARTER_REPOSITORY));
    const auto query = document.child("QueryRepository").find_child_by_attribute("Query", "guid", guid.c_str());
    return query.child("SQL").text().get();
  }

  // What the sqlite3 program answers to `sql` on the practice database, as CSV with a header row,
  // :Audit_Date set to the audit day.
  std::string Sqlite3Answer(const std::string& sql) const {
    const std::string script = temp_ / "query.sql";
    // Rows end in CRLF as RFC 4180 has them; the value of .parameter set is an SQL expression, so
    // the inner quotes make the day a text.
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
  ScopedWindowsFolder windows_;
  TempFolder temp_;
  std::string database_;
};

}  // namespace z5::testing
