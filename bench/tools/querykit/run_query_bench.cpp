// One starter audit query over a practice of 100,000 patients: through the registered runner
// component (bind, run, CSV file) beside the sqlite3 program running the same SQL on the same file
// into a CSV file of its own (with its process start, which is small beside the query).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "interfaces/qk_runner.h"
#include "platform/inproc_component.h"
#include "tests/support/query_kit_suite.h"
#include "tools/querykit/query_repository.h"
#include "tools/querykit/starter_repository.h"

namespace {

using namespace z5::platform;

constexpr char kQuery[] = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";  // hypertension over 65, BP in a year

// The suite and its practice, made once for every benchmark of this program.
struct Practice {
  z5::testing::TQueryKitSuite suite{QK_RUNNER_LIBRARY};
  std::string database = suite.AddPractice("A81001", cvqk::TPracticeRecipe::Of(100000, "2026-12-01"));
  std::string sql;
  Practice() {
    for (const auto& query : cvqk::ParseRepository(cvqk::kStarterRepository).queries) {
      if (query.guid == kQuery) sql = query.sql;
    }
  }
};

Practice& SharedPractice() {
  static Practice practice;
  return practice;
}

void BM_RunnerComponent(benchmark::State& state) {
  SharedPractice();
  auto runner = CreateComObject<z5::interfaces::IQKRunner>(z5::interfaces::CLSID_QKRunner);
  BSTR text = nullptr;
  int32_t code = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  runner->Login("A81001", cvqk::kDefaultRunnerPassword, &text, &code, &ok);
  SysFreeString(text);
  if (!FromVariantBool(ok)) return state.SkipWithError("login refused");
  const TVariant parameters = TVariant::StringArray({"Audit Date~Date~20261201~~01/12/2026~=~~~"});
  for (auto _ : state) {
    VARIANT_BOOL ran = VARIANT_FALSE;
    runner->RunQuery(kQuery, parameters.Get(), &ran);
    if (!FromVariantBool(ran)) return state.SkipWithError("query did not run");
  }
  runner->Logout();
}
BENCHMARK(BM_RunnerComponent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3Program(benchmark::State& state) {
  Practice& practice = SharedPractice();
  const std::string script = practice.suite.Path("query.sql");
  const std::string output = practice.suite.Path("sqlite3.csv");
  FILE* file = std::fopen(script.c_str(), "w");
  std::fprintf(file, ".mode csv\n.headers on\n.parameter init\n.parameter set :Audit_Date \"'2026-12-01'\"\n%s;\n",
               practice.sql.c_str());
  std::fclose(file);
  const std::string command = "sqlite3 -readonly '" + practice.database + "' < '" + script + "' > '" + output + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_Sqlite3Program)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
