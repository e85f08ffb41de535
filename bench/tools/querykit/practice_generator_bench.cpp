// Generating a practice database: the whole file, from schema to indexes, at the sizes tests and
// benchmarks ask for (a TSQLThread benchmark runs over 100,000 patients).
#include <benchmark/benchmark.h>

#include "tests/support/temp_folder.h"
#include "tools/querykit/practice_generator.h"

namespace {

void BM_GeneratePractice(benchmark::State& state) {
  z5::testing::TempFolder folder;
  const auto recipe = cvqk::TPracticeRecipe::Of(static_cast<int>(state.range(0)), "2026-12-01");
  cvqk::TPracticeCounts counts;
  for (auto _ : state) counts = cvqk::GeneratePractice(folder / "practice.db", recipe);
  const int64_t rows = counts.patients + counts.registrations + counts.observations + counts.medicationIssues;
  state.counters["patients/s"] = benchmark::Counter(static_cast<double>(counts.patients), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GeneratePractice)->Arg(3000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
