// The data client program and a plain-http data service, both ways: without the deployment's
// opt-in it never calls the service and says why and how to opt in; with it, it warns at every
// start and polls.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "client/service/deployment_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

constexpr const char* kWarning = "Warning: plain http to the data service is allowed ([Deployment] AllowPlainHttp=1";
constexpr const char* kRefused =
    "plain http (scheme \"http\") is not allowed: nothing would authenticate the other end or protect what travels";

class PlainHttpProgramTest : public ::testing::Test {
 protected:
  PlainHttpProgramTest() : practice_(temp_.path()) {}

  // Starts the client with the opt-in as given, lets it poll twice or fail twice, and stops it.
  void RunClient(const std::string& allow, const char* awaited) {
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "50"}, {"PollServerMilliseconds", "300"},
                               {"AllowPlainHttp", allow}});
    practice_.WriteClient(service_.Url(), {{"LoggingLevel", "4"}});
    const int before = CountLines(practice_.Log(), awaited);
    ChildProcess client(Z5_DATA_CLIENT_PROGRAM, {});
    ASSERT_TRUE(WaitUntil([&] { return CountLines(practice_.Log(), awaited) >= before + 2; })) << practice_.Log();
    ::kill(client.pid(), SIGTERM);
    const int status = client.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  TempFolder temp_;
  DataClientDeployment practice_;
  DataServiceProcess service_;
};

TEST_F(PlainHttpProgramTest, WithoutTheOptInTheServiceIsNeverCalledAndTheLogSaysHowToOptIn) {
  RunClient("0", kRefused);
  const std::string log = practice_.Log();
  EXPECT_EQ(CountLines(log, "InitService ETransferRefused: Refused to open " + service_.Url() + ": " + kRefused +
                                ". Use https://, or allow plain http with [Deployment] AllowPlainHttp=1 in " +
                                practice_.WindowsFolder() + kDeploymentFileName),
            CountLines(log, kRefused));
  EXPECT_EQ(CountLines(log, "Connected to service as"), 0);
  EXPECT_EQ(CountLines(log, kWarning), 0);
}

TEST_F(PlainHttpProgramTest, WithTheOptInEveryStartWarnsAndThePollsGoOut) {
  RunClient("1", "Connected to service as");
  RunClient("1", "Connected to service as");
  const std::string log = practice_.Log();
  EXPECT_EQ(CountLines(log, kWarning), 2) << log;  // once per start
  EXPECT_EQ(CountLines(log, kRefused), 0);
  EXPECT_NE(log.find("\"ERROR \",\"Warning: plain http"), std::string::npos) << log;
}

}  // namespace
}  // namespace z5::testing
