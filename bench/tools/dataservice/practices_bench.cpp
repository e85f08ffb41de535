// 1, 50 and 200 practices at once against one reference data service on loopback, each running a
// whole poll (login, events, a result of 4 blocks, the answer, logout) through the client's own
// proxy and channel: calls per second over the run and the slowest single call. A run with a
// failed call, or a block or answer out of place afterwards, is reported as an error.
#include <benchmark/benchmark.h>

#include "tests/support/dataservice_process.h"
#include "tests/tools/dataservice/practice_load.h"

namespace {

using namespace z5;

void BM_Practices(benchmark::State& state) {
  const int practices = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::DataServiceProcess server;
    const std::vector<int> ids = testing::PreparePractices(server.Store(), practices);
    const testing::TPracticeLoad load = testing::RunPractices(server.Url(), practices, 3);
    state.SetIterationTime(load.seconds);
    const auto problems = testing::VerifyPractices(server.Store(), ids, load);
    if (!load.failures.empty() || !problems.empty()) {
      const std::string first = !load.failures.empty() ? load.failures.front() : problems.front();
      state.SkipWithError((std::to_string(load.failures.size()) + " failed calls, " +
                           std::to_string(problems.size()) + " problems; first: " + first)
                              .c_str());
      break;
    }
    state.counters["calls"] = static_cast<double>(load.calls);
    state.counters["calls_per_s"] = static_cast<double>(load.calls) / load.seconds;
    state.counters["slowest_call_ms"] = load.slowestCall * 1000;
    state.counters["slowest_other_ms"] = load.slowestBesidesLogin * 1000;
    state.SetLabel("slowest: " + load.slowestCallName);
  }
}
BENCHMARK(BM_Practices)->Arg(1)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
