/*
 * Tests ManualDispatcher, a main-thread task queue that the test pumps by hand. Post queues work
 * from any thread, and it runs only when RunOne, RunPending or PumpOne is called on the main
 * thread. Synchronize runs at once when called on the main thread. From another thread it blocks
 * until the main thread pumps the task, and it rethrows the task's exception there. Shutdown
 * releases blocked callers with false and makes later Post and Synchronize calls refuse work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_dispatcher.h"

namespace z5::platform {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadDispatcher, PostedTasksRunInOrderOnlyWhenPumped) {
  ManualDispatcher dispatcher;
  std::vector<int> ran;
  std::thread poster([&] {
    // ran is captured by reference and i by value, so each task records its own index.
    for (int i = 0; i < 3; ++i) dispatcher.Post([&ran, i] { ran.push_back(i); });
  });
  // Joining first guarantees all three posts are queued before the test checks that none has run.
  poster.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(dispatcher.Pending(), 3u);
  EXPECT_TRUE(dispatcher.RunOne());
  EXPECT_EQ(ran, (std::vector<int>{0}));
  // RunPending returns how many tasks it ran: the two left after RunOne took the first.
  EXPECT_EQ(dispatcher.RunPending(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(dispatcher.RunOne());
}

TEST(MainThreadDispatcher, SynchronizeOnTheMainThreadRunsAtOnce) {
  ManualDispatcher dispatcher;
  bool ran = false;
  EXPECT_TRUE(dispatcher.Synchronize([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(dispatcher.Pending(), 0u);
}

TEST(MainThreadDispatcher, SynchronizeWaitsForTheMainThreadAndCarriesItsException) {
  ManualDispatcher dispatcher;
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  auto worker = std::async(std::launch::async, [&] {
    // This call blocks until the main thread runs the task. The second Synchronize rethrows the
    // task's exception in this worker thread.
    bool first = dispatcher.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
    try {
      dispatcher.Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      return first && std::string(e.what()) == "handler failed";
    }
    return false;
  });
  // WaitForTask returns once a task is queued, with a ten-second bound so a hung worker fails the
  // test instead of stalling it.
  ASSERT_TRUE(dispatcher.WaitForTask(10s));
  EXPECT_FALSE(returned);  // the worker is still waiting for its task to run
  ASSERT_TRUE(dispatcher.RunOne());
  // The second task is only posted after the worker wakes from the first, so PumpOne has to wait
  // for it instead of running what is queued now.
  ASSERT_TRUE(dispatcher.PumpOne(10s));
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(ranOn, mainId);
}

TEST(MainThreadDispatcher, ShutdownReleasesWaitersAndRefusesNewWork) {
  ManualDispatcher dispatcher;
  bool ran = false;
  auto worker = std::async(std::launch::async, [&] { return dispatcher.Synchronize([&] { ran = true; }); });
  ASSERT_TRUE(dispatcher.WaitForTask(10s));
  // Shutdown wakes the worker blocked in Synchronize, which returns false without its task having
  // run.
  dispatcher.Shutdown();
  EXPECT_FALSE(worker.get());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(dispatcher.IsShutDown());
  EXPECT_FALSE(dispatcher.Post([&] { ran = true; }));
  EXPECT_FALSE(dispatcher.Synchronize([&] { ran = true; }));
  // A Synchronize from another thread after shutdown returns false at once instead of waiting for
  // a pump that will never come.
  auto late = std::async(std::launch::async, [&] { return dispatcher.Synchronize([&] { ran = true; }); });
  EXPECT_FALSE(late.get());
  EXPECT_FALSE(dispatcher.RunOne());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace z5::platform
