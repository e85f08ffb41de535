// One audit query over a practice of 100,000 patients through the whole TSQLThread body (runner
// made and logged in, query run, CSV written, archive packed and encrypted, logout), beside the same
// SQL run by the sqlite3 program on the same database file. The thread's run reports its cost
// relative to sqlite3's, run by run, as the counter "vs_sqlite3" (goal: under 1.10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/workers/result_archive.h"
#include "client/workers/sql_thread.h"
#include "platform/manual_dispatcher.h"
#include "tests/support/query_kit_suite.h"
#include "tools/querykit/query_repository.h"
#include "tools/querykit/starter_repository.h"

namespace {

using namespace z5;
using Clock = std::chrono::steady_clock;

constexpr int kPatients = 100000;
constexpr const char* kAlias = "A81001";
constexpr const char* kAuditDay = "2026-12-01";
constexpr const char* kQuery = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";  // blood pressure, over 65

void Run(const std::string& commandLine) {
  if (std::system(commandLine.c_str()) != 0) throw std::runtime_error("failed: " + commandLine);
}

std::string StarterSQL() {
  for (const auto& query : cvqk::ParseRepository(cvqk::kStarterRepository).queries) {
    if (query.guid == kQuery) return query.sql;
  }
  throw std::runtime_error("no starter query");
}

// The registered runner, a generated practice and the sqlite3 script of the same query.
struct Fixture {
  Fixture() {
    std::ofstream(script) << ".separator , \"\\r\\n\"\n.parameter set :Audit_Date \"'" << kAuditDay << "'\"\n"
                          << StarterSQL() << ";\n";
  }
  testing::TQueryKitSuite suite{Z5_QKRUNNER_LIBRARY};
  std::string database = suite.AddPractice(kAlias, cvqk::TPracticeRecipe::Of(kPatients, kAuditDay));
  std::string script = suite.Path("query.sql");
  std::string csv = suite.Path("sqlite3.csv");
  std::string trash = suite.Path("trash/");
  std::shared_ptr<platform::ManualDispatcher> dispatcher = std::make_shared<platform::ManualDispatcher>();
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Seconds of one run of the sqlite3 program over the query, its CSV written to a file.
double RunSqlite3() {
  auto& f = Shared();
  const std::string command =
      "sqlite3 -bail -readonly -csv -header '" + f.database + "' < '" + f.script + "' > '" + f.csv + "'";
  const auto start = Clock::now();
  Run(command);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Sqlite3Program(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(RunSqlite3());
  state.counters["csv_bytes"] = static_cast<double>(std::filesystem::file_size(Shared().csv));
}
BENCHMARK(BM_Sqlite3Program)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

std::unique_ptr<TSQLThread> MakeThread(std::uint8_t action) {
  auto& f = Shared();
  auto thread = std::make_unique<TSQLThread>(f.dispatcher);
  thread->Action = action;
  thread->Alias = kAlias;
  thread->QueryGUID = kQuery;
  thread->QueryName = "Hypertension over 65";
  thread->Params = {"Audit Date=01/12/2026"};
  thread->OutputName = "R1";
  thread->OutputFolder = f.trash;
  thread->ZipPassword = "TANGO";
  return thread;
}

// Seconds of one whole body for `action`; raises with the thread's ErrorText when it failed.
double RunThread(std::uint8_t action) {
  auto& f = Shared();
  auto thread = MakeThread(action);
  std::string errorText;
  thread->SetOnTerminate([&](platform::TWorkerThread& t) { errorText = static_cast<TSQLThread&>(t).ErrorText; });
  const auto start = Clock::now();
  const auto handle = platform::TWorkerThread::Start(std::move(thread));
  f.dispatcher->PumpUntil([&] { return handle.Finished(); }, std::chrono::minutes(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!errorText.empty()) throw std::runtime_error(errorText);
  return seconds;
}

// Each run of the thread is paired with a run of sqlite3 just before it, so that the ratio compares
// the two under the same load on the machine.
void BM_SQLThreadBody(benchmark::State& state) {
  double thread = 0;
  double sqlite3 = 0;
  try {
    for (auto _ : state) {
      sqlite3 += RunSqlite3();
      const double seconds = RunThread(TSQLThread::kRunQuery);
      thread += seconds;
      state.SetIterationTime(seconds);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  state.counters["vs_sqlite3"] = thread / sqlite3;
  state.counters["archive_bytes"] = static_cast<double>(std::filesystem::file_size(Shared().trash + "R1.zip"));
}
BENCHMARK(BM_SQLThreadBody)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The part of the body that is not the query: runner made, login, logout.
void BM_SQLThreadLoginOnly(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(RunThread(TSQLThread::kLoginTest));
}
BENCHMARK(BM_SQLThreadLoginOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The result archive alone, over the query's CSV as sqlite3 wrote it.
void BM_ResultArchive(benchmark::State& state) {
  auto& f = Shared();
  if (!std::filesystem::exists(f.csv)) return state.SkipWithError("no CSV: run BM_Sqlite3Program first");
  for (auto _ : state) WriteResultArchive(f.csv, f.trash + "R2.zip", "TANGO");
}
BENCHMARK(BM_ResultArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
