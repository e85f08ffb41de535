// The data client program against the reference data service for ten thousand polls (Z5_SOAK_POLLS
// sets another count), a tick every 10 ms and a poll due every 50 ms, with work flowing both ways. The
// figures go to stderr at the start, every twentieth of the run and at the end; the counters give
// the first and last of them, to show that memory, descriptors, threads and files stay flat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/support/data_client_soak.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

void BM_DataClientSoak(benchmark::State& state) {
  long polls = state.range(0);
  if (const char* wanted = std::getenv("Z5_SOAK_POLLS")) polls = std::max(1L, std::atol(wanted));
  std::optional<SoakSample> first;
  SoakSample last;
  for (auto _ : state) {
    TempFolder temp;
    DataClientSoak soak(temp.path(), 10, 50);
    last = soak.Run(polls, std::max(1L, polls / 20), [&](const SoakSample& s) {
      if (!first) first = s;
      PrintSoakSample(stderr, s);
    });
    if (!soak.Alive()) state.SkipWithError("the data client ended during the soak");
  }
  if (!first) return;
  state.counters["polls"] = static_cast<double>(last.polls);
  state.counters["polls_per_s"] = last.polls / std::max(last.seconds, 1e-9);
  state.counters["answers"] = static_cast<double>(last.answers);
  state.counters["rss_kb_first"] = static_cast<double>(first->rssKb);
  state.counters["rss_kb_last"] = static_cast<double>(last.rssKb);
  state.counters["fds_first"] = static_cast<double>(first->fds);
  state.counters["fds_last"] = static_cast<double>(last.fds);
  state.counters["threads_first"] = static_cast<double>(first->threads);
  state.counters["threads_last"] = static_cast<double>(last.threads);
  state.counters["log_bytes_last"] = static_cast<double>(last.logBytes);
  state.counters["client_file_bytes_last"] = static_cast<double>(last.clientFileBytes);
  state.counters["practice_bytes_last"] = static_cast<double>(last.practiceBytes);
}
BENCHMARK(BM_DataClientSoak)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace z5::testing
