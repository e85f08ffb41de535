// The data client program killed (kill -9) while a poll waits on a service that holds its Logout,
// then started again against a sound service on the same store and port: every command the service
// handed over is answered exactly once, and every answer it received is not sent a second time.
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/fast_practice.h"
#include "tests/support/received_events.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

class WorkSurvivesKillTest : public ::testing::Test, protected FastPracticeWithService {
 protected:
  int Enqueue(const std::string& title) { return FastPracticeWithService::Enqueue({"--category", "2", "--title", title}); }

  // Kills the program while its poll waits for the held Logout, then serves the store soundly on
  // the same port and starts the program again.
  void KillDuringLogoutAndRestart(std::unique_ptr<DataServiceProcess>& service, std::unique_ptr<ChildProcess>& client) {
    ::kill(client->pid(), SIGKILL);
    client->Wait();
    EXPECT_EQ(Lines("TDataClientManager.ServiceThreadFinished"), 0) << "the poll ended before the kill";
    const int port = service->Port();
    service.reset();
    service = std::make_unique<DataServiceProcess>(store_, port);
    client = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
  }

  // Two more whole polls after `condition` holds: nothing is left to arrive late or twice.
  void WaitForTwoPollsAfter(const std::function<bool()>& condition) {
    ASSERT_TRUE(WaitUntil(condition)) << practice_.Log();
    const int polls = Lines("TDataClientManager.ServiceThreadFinished");
    ASSERT_TRUE(WaitUntil([&] { return Lines("TDataClientManager.ServiceThreadFinished") >= polls + 2; }))
        << practice_.Log();
  }
};

TEST_F(WorkSurvivesKillTest, CommandsFetchedBeforeAKillAreAnsweredOnceAfterTheRestart) {
  auto service = std::make_unique<DataServiceProcess>(store_, 0, std::vector<std::string>{"--stall", "Logout"});
  practice_.WriteClient(service->Url(), {{"LoggingLevel", "4"}});
  // Answered 0, 9 (an unknown word) and 0.
  const std::map<int, int> expected = {{Enqueue("RESTART"), 0}, {Enqueue("NO SUCH COMMAND"), 9}, {Enqueue("RESTART"), 0}};

  auto client = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
  // Fetched: the service counts them delivered; the poll now waits for its Logout.
  for (const auto& [id, status] : expected) {
    ASSERT_TRUE(WaitUntil([&, id = id] { return Lines("Event ID " + std::to_string(id) + " added") == 1; }))
        << practice_.Log();
  }
  KillDuringLogoutAndRestart(service, client);

  const auto allAnswered = [&] {
    const std::map<int, int> counts = ReceivedCounts(store_);
    for (const auto& [id, status] : expected) {
      if (counts.count(id) == 0) return false;
    }
    return true;
  };
  WaitForTwoPollsAfter(allAnswered);
  const std::vector<ReceivedEvent> received = ReceivedEvents(store_);
  EXPECT_EQ(received.size(), expected.size()) << practice_.Log();
  for (const ReceivedEvent& answer : received) {
    ASSERT_EQ(expected.count(answer.id), 1u) << answer.id;
    EXPECT_EQ(answer.mode, expected.at(answer.id)) << answer.id;
  }
  EXPECT_EQ(Lines("3 fetched event(s) taken back from"), 1) << practice_.Log();
  EXPECT_EQ(platform::IniFile(practice_.ClientFile()).ReadSectionValues("PendingEvents").size(), 0u);
}

TEST_F(WorkSurvivesKillTest, AnswersDeliveredBeforeAKillAreNotSentAgainAfterTheRestart) {
  auto service = std::make_unique<DataServiceProcess>(store_, 0, std::vector<std::string>{"--stall", "Logout"});
  practice_.WriteClient(service->Url(), {{"LoggingLevel", "4"}});
  const std::vector<int> answers = {201, 202, 203};
  QueueAnswers(answers);

  auto client = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
  // Delivered: PutEvents returned, the poll waits for its Logout.
  for (int id : answers) {
    ASSERT_TRUE(WaitUntil([&] { return Lines("Event ID " + std::to_string(id) + " response sent") == 1; }))
        << practice_.Log();
  }
  KillDuringLogoutAndRestart(service, client);

  WaitForTwoPollsAfter([&] { return Lines("3 delivered answer(s) not sent again") == 1; });
  const std::map<int, int> counts = ReceivedCounts(store_);
  EXPECT_EQ(counts.size(), answers.size());
  for (int id : answers) EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
  EXPECT_EQ(platform::IniFile(practice_.ClientFile()).ReadSectionValues("PendingOutputs").size(), 0u);
}

}  // namespace
}  // namespace z5::testing
