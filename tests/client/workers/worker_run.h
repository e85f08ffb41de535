#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/manual_dispatcher.h"
#include "platform/worker_thread.h"

namespace z5::testing {

// Starts `thread` and pumps the test's main thread until the thread has freed itself; `read` runs
// in its end handler, where the results are still there to read. Answers whether it ended in time.
template <class T>
bool RunToEnd(platform::ManualDispatcher& dispatcher, std::unique_ptr<T> thread, std::function<void(T&)> read,
              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  thread->SetOnTerminate([read = std::move(read)](platform::TWorkerThread& sender) { read(static_cast<T&>(sender)); });
  const platform::WorkerHandle handle = platform::TWorkerThread::Start(std::move(thread));
  return dispatcher.PumpUntil([&] { return handle.Finished(); }, timeout);
}

// Runs `thread` to its end and answers what `read` makes of it in its end handler; a thread that
// does not end in time fails the test.
template <class T, class Read>
auto RunAndRead(platform::ManualDispatcher& dispatcher, std::unique_ptr<T> thread, Read read) {
  decltype(read(std::declval<T&>())) result{};
  EXPECT_TRUE(RunToEnd<T>(dispatcher, std::move(thread), [&](T& t) { result = read(t); }));
  return result;
}

}  // namespace z5::testing
