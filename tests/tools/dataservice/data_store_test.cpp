// Sessions of the store: kept in memory for speed, yet a closed session is never taken as open, and
// sessions outlive a restart of the server.
#include "tools/dataservice/data_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace z5::dataservice {
namespace {

TEST(DataStoreSessions, OpenUntilClosedAndAcrossARestart) {
  testing::TempFolder folder;
  std::string session;
  {
    TDataStore store(folder.path());
    session = store.OpenSession("P1");
    EXPECT_EQ(store.SessionPractice(session), "P1");
    EXPECT_EQ(store.SessionPractice("{00000000-0000-0000-0000-000000000000}"), std::nullopt);
  }
  TDataStore restarted(folder.path());
  EXPECT_EQ(restarted.SessionPractice(session), "P1");
  restarted.CloseSession(session);
  EXPECT_EQ(restarted.SessionPractice(session), std::nullopt);
  EXPECT_EQ(TDataStore(folder.path()).SessionPractice(session), std::nullopt);
}

TEST(DataStoreSessions, ALookupRacingALogoutNeverRevivesTheSession) {
  testing::TempFolder folder;
  std::vector<std::string> sessions;
  {
    TDataStore store(folder.path());
    for (int i = 0; i < 40; ++i) sessions.push_back(store.OpenSession("P" + std::to_string(i)));
  }
  // A restarted store knows none of them yet: every lookup below takes the slow path.
  TDataStore store(folder.path());
  std::thread lookups([&] {
    for (int round = 0; round < 20; ++round) {
      for (const std::string& s : sessions) store.SessionPractice(s);
    }
  });
  for (const std::string& s : sessions) store.CloseSession(s);
  lookups.join();
  for (const std::string& s : sessions) EXPECT_EQ(store.SessionPractice(s), std::nullopt) << s;
}

}  // namespace
}  // namespace z5::dataservice
