// The HTTP server's worker pool and the store's connection pool: both stay within their bounds,
// make the rest wait, and lose no work.
#include "tools/dataservice/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tools/dataservice/sqlite_pool.h"

namespace z5::dataservice {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, StartsThreadsOnDemandUpToItsBoundAndRunsEveryJob) {
  TWorkerPool pool(4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 20; ++i) {
    pool.enqueue([&] {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      ++done;
    });
  }
  while (running < 4) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // a fifth job, if one could start, would start now
  EXPECT_EQ(pool.ThreadCount(), 4u);
  EXPECT_EQ(running, 4);
  release.set_value();
  pool.shutdown();  // lets the queued jobs finish first
  EXPECT_EQ(done, 20);
  EXPECT_EQ(most, 4);
}

TEST(WorkerPool, AnIdleThreadTakesTheNextJob) {
  TWorkerPool pool(8);
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    pool.enqueue([&] { ran.set_value(); });
    ran.get_future().wait();
    while (pool.ThreadCount() == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(2ms);  // back to waiting
  }
  EXPECT_EQ(pool.ThreadCount(), 1u);
}

TEST(SqlitePool, LendsAtMostItsBoundAndMakesTheNextWait) {
  testing::TempFolder folder;
  TSqlitePool pool(folder / "pool.db", 2);
  auto first = std::make_unique<TSqlitePool::Lease>(pool.Acquire());
  auto second = pool.Acquire();
  EXPECT_NE(&**first, &*second);
  auto third = std::async(std::launch::async, [&] {
    auto lease = pool.Acquire();
    return &*lease;
  });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  TSqliteDb* const returned = &**first;
  first.reset();
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(third.get(), returned);  // the same connection again, not a new one
}

}  // namespace
}  // namespace z5::dataservice
