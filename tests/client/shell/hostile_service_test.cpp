// The data client program against a data service that misbehaves in one way, then is replaced by a
// sound one on the same store and port: the client logs the failure, stays up, polls again, and
// once the service is sound every queued answer arrives exactly once and the result archive whole.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "client/service/deployment_settings.h"
#include "client/service/service_event.h"
#include "platform/date_time.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/fast_practice.h"
#include "tests/support/received_events.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

struct HostileCase {
  const char* name;
  std::vector<std::string> fault;  // options of the misbehaving service
  std::string failure;             // what the client logs about it
  bool stalls = false;             // the poll hangs until the service goes away
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

const HostileCase kCases[] = {
    {"WrongChannelKey", {"--key", "00112233445566778899AABBCCDDEEFF"},
     "InitService EZ5TransportError: HTTP status 400"},
    {"GarbageBody", {"--fail", "PutEvents=garbage"},
     "PutEvents EZ5TransportError: The message is damaged or undecipherable"},
    {"HttpError", {"--http-error", "Upload=500"}, "UploadFile EZ5TransportError: HTTP status 500"},
    {"SoapFault", {"--fail", "PutEvents=fault"}, "PutEvents EZ5SoapFault: PutEvents fails as configured"},
    {"InflatesPastTheCap", {"--inflate-bomb", "Login"},
     "InitService EZ5TransportError: The message is damaged or undecipherable"},
    {"AcceptsThenStalls", {"--stall", "GetEvents"}, "GetEvents EZ5TransportError: ", true},
    {"ResetInTheMiddleOfAnUpload", {"--reset-upload-after", "1"}, "UploadFile EZ5TransportError: No answer from "},
    {"LoginAnswerIsNoServiceMessage", {"--fail", "Login=not-a-message"}, "InitService EZ5"},
};

constexpr int kAnswers[] = {101, 102, 103};  // Responses waiting to go
constexpr int kNotice = 104;                   // a report notice whose archive goes first
constexpr const char* kArchive = "R104";

bool Alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// How many times the service has received each event ID of the practice.
std::map<int, int> Received(const std::string& store) { return ReceivedCounts(store); }

class HostileServiceTest : public ::testing::TestWithParam<HostileCase>, protected FastPracticeWithService {
 protected:
  void QueueWork(const std::string& url) {
    practice_.WriteClient(url, {{"LoggingLevel", "4"}});
    QueueAnswers(std::vector<int>(std::begin(kAnswers), std::end(kAnswers)));
    TServiceEvent notice;
    notice.EventTime = platform::Now();
    notice.ID = kNotice;
    notice.Category = TEventCategory::Report;
    notice.Title = "Audit";
    notice.Data = kArchive;
    notice.Outbound = true;
    practice_.QueueAnswer(notice);
    // Three blocks, the last one short.
    archive_.resize(10000);
    for (std::size_t i = 0; i < archive_.size(); ++i) archive_[i] = static_cast<char>(i * 7 % 251);
    std::filesystem::create_directories(practice_.TrashFolder());
    std::ofstream(practice_.TrashFolder() + kArchive + ".ZIP", std::ios::binary) << archive_;
  }

  std::string archive_;
};

TEST_P(HostileServiceTest, TheClientLogsRetriesAndDeliversEveryAnswerOnceWhenTheServiceIsSound) {
  const HostileCase& c = GetParam();
  auto service = std::make_unique<DataServiceProcess>(store_, 0, c.fault);
  const int port = service->Port();
  QueueWork(service->Url());
  ChildProcess client(Z5_DATA_CLIENT_PROGRAM, {});

  if (c.stalls) {
    // The poll is held: it neither ends nor takes the program down with it.
    ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Lines("TDataClientManager.ServiceThreadFinished"), 0);
    EXPECT_TRUE(Alive(client.pid()));
    service->Stop();
    ASSERT_TRUE(WaitUntil([&] { return Lines(c.failure) >= 1; })) << practice_.Log();
  } else {
    // Failed, and tried again on schedule.
    ASSERT_TRUE(WaitUntil([&] { return Lines(c.failure) >= 2; })) << practice_.Log();
    ASSERT_TRUE(Alive(client.pid()));
    service->Stop();
  }

  service = std::make_unique<DataServiceProcess>(store_, port);
  const auto allArrived = [&] {
    const std::map<int, int> received = Received(store_);
    for (int id : kAnswers) {
      if (received.count(id) == 0) return false;
    }
    return received.count(kNotice) == 1;
  };
  ASSERT_TRUE(WaitUntil(allArrived)) << practice_.Log();
  // Two more sound polls: nothing goes out a second time.
  const int polls = Lines("Connected to service as");
  ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") >= polls + 2; })) << practice_.Log();

  const std::map<int, int> received = Received(store_);
  for (int id : kAnswers) EXPECT_EQ(received.at(id), 1) << id;
  EXPECT_EQ(received.at(kNotice), 1);
  EXPECT_EQ(received.size(), std::size(kAnswers) + 1);
  EXPECT_EQ(ReadWholeFile(store_ + "/uploads/" + DataClientDeployment::kPracticeCode + "/" + kArchive + ".ZIP"),
            archive_);
  EXPECT_EQ(ReadWholeFile(practice_.ArchiveFolder() + kArchive + ".ZIP"), archive_);
  EXPECT_FALSE(std::filesystem::exists(practice_.TrashFolder() + kArchive + ".ZIP"));

  ::kill(client.pid(), SIGTERM);
  const int status = client.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(platform::IniFile(practice_.ClientFile()).ReadSectionValues("PendingOutputs").size(), 0u);
}

// Stopped while a poll waits on a service that took the call and never answers: the call is cut
// off, the program ends at once and cleanly, and every answer still waiting is in the client file.
using EndingDuringAPollTest = HostileServiceTest;

TEST_F(EndingDuringAPollTest, AStopCutsTheStalledCallOffAndKeepsEveryQueuedAnswer) {
  DataServiceProcess service(store_, 0, {"--stall", "GetEvents"});
  QueueWork(service.Url());
  ChildProcess client(Z5_DATA_CLIENT_PROGRAM, {});
  ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
  // The archive goes first; the fetch after it stalls.
  ASSERT_TRUE(WaitUntil([&] { return Lines(std::string("Uploaded file ") + kArchive) == 1; })) << practice_.Log();

  ::kill(client.pid(), SIGTERM);
  int status = 0;
  // The stalled call alone would hold the poll for minutes.
  ASSERT_TRUE(WaitUntil([&] { return client.TryWait(status); }, 10s)) << practice_.Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Lines("Ending the poll in progress"), 1) << practice_.Log();
  EXPECT_EQ(platform::IniFile(practice_.ClientFile()).ReadSectionValues("PendingOutputs").size(),
            std::size(kAnswers) + 1)
      << practice_.Log();
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileServiceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::testing
