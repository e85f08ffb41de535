/*
 * Tests the bounded byte pipe and the stage threads that run a chain of lambdas over pipes. With
 * no failure, a three-stage chain must deliver every chunk. When one stage throws, Join must
 * rethrow that stage's exception, and the other stages must unwind instead of waiting forever on a
 * full or empty pipe.
 */
#include "security/byte_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "security/stage_threads.h"

namespace w6 {
namespace {

// Three stages in a row; the table says which one fails, and the others must unwind, whether they
// wait to push into a full pipe or to pop from an empty one.
TEST(StageThreads, TheFirstFailureStopsEveryStageAndReachesJoin) {
  // -1 means no stage fails; 0 to 2 make the first, middle or last stage throw partway through its
  // loop.
  for (int failing = -1; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    // Capacity 2 is far below the 1000 chunks, so the upstream stages spend the run waiting on
    // full pipes.
    TBytePipe first(2);
    TBytePipe second(2);
    std::atomic<size_t> delivered{0};
    TStageThreads threads({&first, &second});
    const auto fail = [&](int stage) {
      if (stage == failing) throw std::runtime_error("stage " + std::to_string(stage));
    };
    threads.Start([&] {
      for (int i = 0; i < 1000; ++i) {
        if (i == 10) fail(0);
        first.Push(std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
      }
      first.Close();
    });
    threads.Start([&] {
      std::vector<uint8_t> chunk;
      for (int i = 0; first.Pop(chunk); ++i) {
        if (i == 20) fail(1);
        second.Push(std::move(chunk));
      }
      second.Close();
    });
    threads.Start([&] {
      std::vector<uint8_t> chunk;
      for (int i = 0; second.Pop(chunk); ++i) {
        if (i == 30) fail(2);
        delivered += chunk.size();
      }
    });
    if (failing < 0) {
      threads.Join();
      // 1000 chunks of 100 bytes each.
      EXPECT_EQ(delivered, 100000u);
    } else {
      try {
        threads.Join();
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "stage " + std::to_string(failing));
      }
      EXPECT_TRUE(threads.Failed());
    }
  }
}

TEST(BytePipe, HoldsAtMostItsCapacityAndPassesChunksInOrder) {
  TBytePipe pipe(3);
  std::atomic<int> pushed{0};
  TStageThreads threads({&pipe});
  threads.Start([&] {
    for (int i = 0; i < 10; ++i) {
      pipe.Push({static_cast<uint8_t>(i)});
      ++pushed;
    }
    pipe.Close();
  });
  while (pushed < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pushed, 3);  // the fourth waits for room
  std::vector<uint8_t> chunk;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pipe.Pop(chunk));
    EXPECT_EQ(chunk, std::vector<uint8_t>{static_cast<uint8_t>(i)});
  }
  EXPECT_FALSE(pipe.Pop(chunk));
  threads.Join();
}

}  // namespace
}  // namespace w6
