#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/qk_runner.h"
#include "platform/com_ptr.h"
#include "platform/inproc_component.h"
#include "tests/support/query_kit_suite.h"
#include "tools/querykit/qk_runner.h"

namespace cvqk::testing {

using z5::platform::S_OK;
using Rows = std::vector<std::vector<std::string>>;

// Answers of the runner's calls, with the out-arguments taken over (and freed).
struct TAnswer {
  bool ok = false;
  int32_t code = 0;
  std::string text;
};

// The starter queries the tests run.
inline constexpr char kHypertensionOver65[] = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";
inline constexpr char kPatientsWithCode[] = "{7B944ACD-305A-492B-B78A-6F613F579ECF}";
inline constexpr char kMedicationInMonth[] = "{822C0D3F-E868-49E4-804F-D0A51F2F9773}";
inline constexpr char kAuditDate[] = "2026-12-01";

// One parameter element as the data client builds it: name~type~value~~display~=~~~.
std::string Element(const std::string& name, const std::string& type, const std::string& value);

// A registered suite with one generated practice, "A81001", whose data runs up to kAuditDate, and a
// runner object of the registered library.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest();

  TAnswer Login(const std::string& alias, const std::string& password = kDefaultRunnerPassword);
  // Runs with a string array, or with the null variant when `elements` is nullopt.
  bool RunQuery(const std::string& guid, const std::optional<std::vector<std::string>>& elements);
  std::string OutputFile(const std::string& guid);
  TAnswer UpdateRepository(const std::string& name, const std::string& source);
  // GetRepositoryInfo's two texts.
  std::pair<std::string, std::string> RepositoryInfo(const std::string& name);

  z5::testing::TQueryKitSuite suite_{QK_RUNNER_LIBRARY};
  std::string practice_;
  z5::platform::TComPtr<z5::interfaces::IQKRunner> runner_;
};

// The records of an RFC 4180 text (either line ending).
Rows ParseCsv(const std::string& text);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Runs `sql` with the sqlite3 program on `database` (read-only), with `parameters` (":name" ->
// SQL literal) set through its .parameter command; answers the CSV it prints, with a header.
std::string Sqlite3Csv(const std::string& database, const std::string& sql,
                       const std::map<std::string, std::string>& parameters);

}  // namespace cvqk::testing
