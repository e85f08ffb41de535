#include <benchmark/benchmark.h>

#include <chrono>
#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/manual_dispatcher.h"
#include "platform/version_record.h"

namespace {

// A large file without any record (an unversioned download): the reader has to look at all of it.
void BM_FindFixedFileInfoInUnversionedData(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)) << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto bytes = std::as_bytes(std::span(data.data(), data.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(z5::platform::FindFixedFileInfo(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_FindFixedFileInfoInUnversionedData)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// One worker-to-main-thread round trip: Synchronize from here while another thread, the
// dispatcher's main thread, pumps.
void BM_SynchronizeRoundTrip(benchmark::State& state) {
  std::promise<z5::platform::ManualDispatcher*> made;
  std::atomic<bool> stop{false};
  std::thread mainThread([&] {
    z5::platform::ManualDispatcher dispatcher;  // its main thread is this one
    made.set_value(&dispatcher);
    while (!stop) {
      if (dispatcher.WaitForTask(std::chrono::milliseconds(10))) dispatcher.RunOne();
    }
  });
  z5::platform::ManualDispatcher* dispatcher = made.get_future().get();
  int counter = 0;
  for (auto _ : state) {
    dispatcher->Synchronize([&] { ++counter; });
  }
  stop = true;
  mainThread.join();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SynchronizeRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
