/*
 * Tests TServiceEventList: Remove hands ownership of an event to the caller, and the list lock is
 * reentrant for its holder and blocks other threads. It also checks EventLogText, which renders an
 * event with password-like parameters masked, and IsPasswordKey, which decides which keys count as
 * passwords.
 */
#include "client/service/service_event_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/service/event_log_text.h"

namespace z5 {
namespace {

std::unique_ptr<TServiceEvent> MakeEvent(std::int32_t id) {
  auto e = std::make_unique<TServiceEvent>();
  e->ID = id;
  return e;
}

TEST(ServiceEventList, RemoveHandsOwnershipToTheCaller) {
  TServiceEventList list;
  list.Add(MakeEvent(1));
  list.Add(MakeEvent(2));
  TServiceEvent* second = nullptr;
  {
    // The locked view is kept only inside this block, so the lock is released before Remove takes
    // it again.
    TLockedEventList events(list);
    second = (*events)[1].get();
  }
  std::unique_ptr<TServiceEvent> removed = list.Remove(second);
  ASSERT_EQ(removed.get(), second);
  EXPECT_EQ(list.Count(), 1u);
  // An event already removed, or a null pointer, yields null and leaves the list as it is.
  EXPECT_EQ(list.Remove(second), nullptr);
  EXPECT_EQ(list.Remove(nullptr), nullptr);
}

TEST(ServiceEventList, LockIsReentrantAndExcludesOtherThreads) {
  TServiceEventList list;
  // While this thread holds the lock, its own Add must not deadlock.
  TServiceEvents& events = list.LockList();
  list.Add(MakeEvent(1));  // the holder may use the locking operations
  std::thread adder([&list] { list.Add(MakeEvent(2)); });
  // The other thread cannot add while this one holds the lock.
  EXPECT_EQ(events.size(), 1u);
  std::this_thread::yield();
  // Yielding gives the adder a chance to run, and the size must still be 1 until UnlockList.
  EXPECT_EQ(events.size(), 1u);
  list.UnlockList();
  adder.join();
  EXPECT_EQ(list.Count(), 2u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 250; ++i) list.Add(MakeEvent(t * 1000 + i));
    });
  }
  for (auto& t : threads) t.join();
  // Two earlier events plus 4 × 250 added concurrently give 1002, so no Add was lost.
  EXPECT_EQ(list.Count(), 1002u);
}

TEST(EventLogText, MasksPasswordParameters) {
  TServiceEvent e;
  e.EventTime = 0;
  e.Category = TEventCategory::Config;
  e.Title = "Z5DataClient.INI";
  e.Data = "Service";
  e.Param = {"Password=s3cret", "Username=bob", "RunnerPwd=x y", "PASSWD=", "note"};
  // Password and RunnerPwd values become eight asterisks whatever their length. The empty PASSWD=
  // stays empty, a parameter without '=' is left as it is, and parameters are joined by '|'.
  EXPECT_EQ(EventLogText(e),
            "~~3~~0~Z5DataClient.INI~Service~0~~0~~Password=********|Username=bob|"
            "RunnerPwd=********|PASSWD=|note");
  // Masking works on the rendered text only; the event keeps its real value.
  EXPECT_EQ(e.Param[0], "Password=s3cret");

  const std::pair<const char*, bool> keys[] = {{"Password", true},  {"servicepassword", true},
                                               {"PWD", true},       {"Passphrase", true},
                                               {"Username", false}, {"Pass", false}};
  // Matching ignores case, and "Pass" alone is not treated as a password key.
  for (const auto& [key, masked] : keys) EXPECT_EQ(IsPasswordKey(key), masked) << key;
}

}  // namespace
}  // namespace z5
