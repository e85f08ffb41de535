#pragma once
// A practice laid out for the real data client program that ticks every 50 ms and polls every
// 300 ms, so that a test of whole polls takes seconds, and the store of a reference data service
// that knows the practice's account. Mixed into a test fixture:
//
//   class MyTest : public ::testing::Test, protected FastPracticeWithService {};
//   DataServiceProcess service(store_, 0);
//   practice_.WriteClient(service.Url());

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/service/deployment_settings.h"
#include "client/service/service_event.h"
#include "platform/date_time.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

class FastPracticeWithService {
 protected:
  FastPracticeWithService() : practice_(temp_.path()), store_(temp_ / "store") {
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "50"}, {"PollServerMilliseconds", "300"}});
    const ToolResult account =
        RunDataServiceTool({"account", "--store", store_, "--username", DataClientDeployment::kUsername,
                            "--password", TDeploymentSettings().ServicePasswordDefault});
    EXPECT_EQ(account.status, 0);
  }

  // Queues an event for the practice (`enqueue` options after the practice); answers its ID.
  int Enqueue(const std::vector<std::string>& fields) {
    std::vector<std::string> args = {"enqueue", "--store", store_, "--practice", DataClientDeployment::kPracticeCode};
    args.insert(args.end(), fields.begin(), fields.end());
    const ToolResult queued = RunDataServiceTool(args);
    EXPECT_EQ(queued.status, 0);
    return queued.status == 0 ? std::stoi(queued.out) : 0;
  }

  // Responses "Answer <id>" waiting in the queue for the next poll to deliver.
  void QueueAnswers(const std::vector<int>& ids) const {
    for (int id : ids) {
      TServiceEvent answer;
      answer.EventTime = platform::Now();
      answer.ID = id;
      answer.Category = TEventCategory::Response;
      answer.Title = "Answer " + std::to_string(id);
      answer.Outbound = true;
      practice_.QueueAnswer(answer);
    }
  }

  // The lines of the practice's log that hold `text`.
  int Lines(const std::string& text) const { return CountLines(practice_.Log(), text); }

  TempFolder temp_;
  DataClientDeployment practice_;
  std::string store_;
};

}  // namespace z5::testing
