// A report whose query crashes the data client program (its database engine faults, through a
// preloaded shim), with the program started again whenever it is not running, as the guardian
// does: the report ends the program twice, is then answered as failed and set aside, and every
// other command is answered; the program stays up, and each crash left its crash log.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/inproc_component.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/fast_practice.h"
#include "tests/support/query_kit_suite.h"
#include "tests/support/received_events.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tools/querykit/practice_generator.h"
#include "tools/querykit/query_kit_settings.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAlias[] = "A81001";
// Text only the blood pressure audit's SQL holds (the hypertension code).
constexpr char kCrashingSql[] = "38341003";

class CrashingJobTest : public ::testing::Test, protected FastPracticeWithService {
 protected:
  CrashingJobTest() {
    // The query suite in the practice's Windows folder, and the practice's alias in the hosts file
    // (its last section).
    platform::RegisterServerLibrary(QK_RUNNER_LIBRARY);
    const cvqk::TQueryKitSettings suite = cvqk::TQueryKitSettings::FromRegistry();
    const std::string database = suite.SuiteFolder() + kAlias + ".db";
    cvqk::GeneratePractice(database, cvqk::TPracticeRecipe::Of(200, "2026-12-01"));
    suite.SetPractice(kAlias, database);
    std::ofstream(practice_.WindowsFolder() + "QKHosts.INI", std::ios::app) << "Alias=" << kAlias << "\n";
  }

  // The program with the faulting engine preloaded; nothing else the test starts has it.
  std::unique_ptr<ChildProcess> StartClient() {
    ScopedEnvironment preload("LD_PRELOAD", std::string(Z5_CRASH_STEP_SHIM));
    ScopedEnvironment marker("Z5_CRASH_STEP_SQL", std::string(kCrashingSql));
    const char* asan = std::getenv("ASAN_OPTIONS");
    ScopedEnvironment sanitizer("ASAN_OPTIONS",
                                (asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
    return std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
  }

  std::vector<std::string> CrashLogs() const {
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(practice_.PracticeFolder() + "LogFiles")) {
      if (entry.path().filename().string().rfind("Z5DataClient-crash-", 0) == 0) logs.push_back(entry.path());
    }
    return logs;
  }
};

TEST_F(CrashingJobTest, AReportThatEndsTheProgramTwiceIsAnsweredFailedAndTheRestGoesOn) {
  DataServiceProcess service(store_, 0);
  practice_.WriteClient(service.Url(), {{"LoggingLevel", "4"}});
  const int report = Enqueue({"--category", "1", "--title", "Blood pressure audit", "--data", "AUDIT7", "--guid",
                              kBloodPressureQuery, "--param", "Audit Date=01/12/2026"});
  const std::vector<int> commands = {Enqueue({"--category", "2", "--title", "RESTART"}),
                                     Enqueue({"--category", "2", "--title", "RESTART"})};

  // The guardian's part: the program is started again whenever it is found not running.
  auto client = StartClient();
  int deaths = 0;
  const auto allAnswered = [&] {
    int status = 0;
    if (client->TryWait(status)) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
      ++deaths;
      client = StartClient();
    }
    const std::map<int, int> counts = ReceivedCounts(store_);
    return counts.count(report) == 1 && counts.count(commands[0]) == 1 && counts.count(commands[1]) == 1;
  };
  ASSERT_TRUE(WaitUntil(allAnswered, 60s)) << practice_.Log();
  // Two more polls of the program now running: it stays up, and nothing arrives twice.
  const auto polls = [&] { return CountLines(practice_.Log(), "TDataClientManager.ServiceThreadFinished"); };
  const int seen = polls();
  ASSERT_TRUE(WaitUntil([&] { return polls() >= seen + 2; }, 30s)) << practice_.Log();
  int status = 0;
  EXPECT_FALSE(client->TryWait(status)) << status;
  EXPECT_EQ(deaths, 2);

  const std::vector<ReceivedEvent> received = ReceivedEvents(store_);
  ASSERT_EQ(received.size(), 3u);
  for (const ReceivedEvent& answer : received) {
    if (answer.id == report) {
      EXPECT_EQ(answer.mode, 4);
      EXPECT_NE(answer.title.find("The data client ended while carrying out this job"), std::string::npos)
          << answer.title;
    } else {
      EXPECT_EQ(answer.mode, 0) << answer.id;
    }
  }
  const std::string log = practice_.Log();
  EXPECT_EQ(CountLines(log, "\"ERROR \",\"Report " + std::to_string(report) + " was in progress when the data client ended; it runs again\""), 1) << log;
  EXPECT_EQ(CountLines(log, "\"ERROR \",\"Report " + std::to_string(report) + ": The data client ended while carrying out this job"), 1) << log;
  EXPECT_EQ(CrashLogs().size(), 2u);
}

}  // namespace
}  // namespace z5::testing
