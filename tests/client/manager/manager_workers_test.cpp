// Jobs that run on workers, against the real query suite runner component and a real data service:
// report jobs end to end, retries, stale reports, repository commands, message boxes, the login test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>

#include "client/workers/message_box_service.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kBloodPressureTitle =
    "Hypertension over 65: blood pressure recorded in the last 12 months";

// Output of a program run through the shell-less popen of a fixed command line.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class WorkerJobTest : public ManagerTest {
 protected:
  void SetUp() override {
    UseQueryKit();
    WriteHosts(1, {}, "", clientLines_);
  }

  // A report for the blood pressure audit, as a poll would have queued it.
  TServiceEvent& Report(int id, const std::string& title = kBloodPressureTitle, int mode = 0) {
    TServiceEvent& report = Add(TEventCategory::Report, id, title, "R" + std::to_string(id), mode);
    report.SetGUIDText(kBloodPressureQuery);
    report.Param = {"Audit Date=01/12/2026"};
    report.AutoRun = true;
    return report;
  }

  // One tick that starts a job, pumped until the job's end handler has run.
  void RunJob() {
    manager_->Run();
    ASSERT_TRUE(manager_->IsBusy());
    ASSERT_TRUE(PumpUntil([&] { return !manager_->IsBusy(); }));
  }

  std::string clientLines_;
};

TEST_F(WorkerJobTest, AReportJobRunsEndToEnd) {
  StartServer();
  Make();
  const int id = Enqueue({"--category", "1", "--title", kBloodPressureTitle, "--data", "AUDIT42",
                          "--guid", kBloodPressureQuery, "--param", "Audit Date=01/12/2026"});
  Poll();
  ASSERT_THAT(Queue(), ElementsAre("Report " + std::to_string(id) + " s0"));

  manager_->Run();
  ASSERT_TRUE(manager_->IsBusy());
  EXPECT_EQ(manager_->StatusText(), std::string("Running ") + kBloodPressureTitle);
  manager_->Run();  // a tick during a query does nothing at all
  ASSERT_TRUE(PumpUntil([&] { return !manager_->IsBusy(); }));
  EXPECT_EQ(manager_->StatusText(), "");
  EXPECT_THAT(Queue(), ElementsAre("Report " + std::to_string(id) + " s0 out"));
  EXPECT_THAT(LogOf(), HasSubstr("Query complete notifying server"));

  Poll();
  EXPECT_TRUE(Queue().empty());
  EXPECT_THAT(Received(), HasSubstr("P1\t" + std::to_string(id) + "\t4\t0\t" + kBloodPressureTitle));
  const std::string archive = server_->Store() + "/uploads/P1/AUDIT42.ZIP";
  ASSERT_TRUE(std::filesystem::exists(archive));
  const std::string csv = Capture("unzip -p -P TANGO '" + archive + "'");
  EXPECT_THAT(csv, StartsWith("patient_id,nhs_number,sex,age,bp_recorded,last_bp_date,systolic,diastolic"));
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 2);
  // The uploaded archive left the trash folder for the archive folder.
  EXPECT_TRUE(std::filesystem::exists(z5_ + "Practice1/Z5Archive/AUDIT42.ZIP"));
}

TEST_F(WorkerJobTest, AFailingReportIsRetriedThenAnsweredOnce) {
  WriteHosts(1, {{1, "Alias=NOSUCH\n"}});
  Make();
  Report(60);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    RunJob();
    EXPECT_EQ(config_->FailedReportRetry(), attempt);
    EXPECT_THAT(Queue(), ElementsAre("Report 60 s0")) << attempt;
    EXPECT_THAT(LogOf(), HasSubstr("Sleep after error(" + std::to_string(attempt) +
                                   "): QKRunner login (NOSUCH)failed (["));
  }
  RunJob();
  EXPECT_EQ(config_->FailedReportRetry(), 0);
  const TServiceEvent* answer = Find(TEventCategory::Response, 60);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 4);
  EXPECT_THAT(answer->Title, StartsWith("QKRunner login (NOSUCH)failed (["));
  // The report stays, waiting for the next poll's purge to start a new round.
  const TServiceEvent* report = Find(TEventCategory::Report, 60);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->AutoRun);
}

TEST_F(WorkerJobTest, AReportExpectingNoResultIsAnsweredWithStatusTwo) {
  Make();
  Report(61, kBloodPressureTitle, 2);
  RunJob();
  EXPECT_THAT(Queue(), ElementsAre("Response 61 s0 out"));
  EXPECT_EQ(Find(TEventCategory::Response, 61)->Mode, 2);
}

TEST_F(WorkerJobTest, StaleQofReportsAreDroppedUnrunButOnlyInCapitals) {
  Make();
  Report(62, "QOF blood pressure").EventTime = now_ - 9;
  manager_->Run();
  EXPECT_FALSE(manager_->IsBusy());
  EXPECT_TRUE(Queue().empty());

  Report(63, "qof blood pressure").EventTime = now_ - 9;
  RunJob();
  EXPECT_THAT(Queue(), ElementsAre("Report 63 s0 out"));
}

TEST_F(WorkerJobTest, ACancelFromTheServiceDropsTheQueuedReport) {
  Make();
  TServiceEvent& queued = Report(64);
  queued.AutoRun = false;
  TServiceEvent& cancel = Add(TEventCategory::Report, 65, "Cancel", "R64", 1);
  cancel.AutoRun = true;
  manager_->Run();
  EXPECT_TRUE(Queue().empty());
  EXPECT_THAT(LogOf(), HasSubstr("Query R64 cancelled by service (Cancel)"));
}

TEST_F(WorkerJobTest, RepositoryCommandAnswersInItsSecondPass) {
  Make();
  TServiceEvent& command = Add(TEventCategory::Command, 66, "REPOSITORY", "Clinical Audit Starter");
  command.Param = {"REPOSITORY=" + (temp_ / "no-such-repository.xml")};
  RunJob();
  EXPECT_THAT(Queue(), ElementsAre("Command 66 s2"));
  EXPECT_THROW(manager_->Run(), std::exception);
  const TServiceEvent* answer = Find(TEventCategory::Response, 66);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 3);
  EXPECT_THAT(answer->Title, StartsWith("SQLRunner repository error ["));
  EXPECT_EQ(Find(TEventCategory::Command, 66), nullptr);
}

TEST_F(WorkerJobTest, GetRepositoryAsksTheRunnerAboutItsRepository) {
  Make();
  Add(TEventCategory::Command, 67, "GETREPOSITORY", "");
  Add(TEventCategory::Command, 68, "GETREPOSITORY", "Nothing by this name");
  manager_->ProcessPendingEvent();
  manager_->ProcessPendingEvent();
  const TServiceEvent* all = Find(TEventCategory::Response, 67);
  const TServiceEvent* none = Find(TEventCategory::Response, 68);
  ASSERT_TRUE(all && none);
  EXPECT_EQ(all->Title, "Repository Info");
  EXPECT_EQ(all->Mode, 4);
  EXPECT_THAT(all->Data, HasSubstr("Clinical Audit Starter"));
  EXPECT_EQ(none->Data, "No repository \"Nothing by this name\" is installed");
}

TEST_F(WorkerJobTest, GetRepositoryWithARefusedLoginGoesUnanswered) {
  WriteFile(win_ + "Z5Deploy.INI", "[Deployment]\nRunnerPassword=wrong\n");
  Make();
  Add(TEventCategory::Command, 69, "GETREPOSITORY", "");
  manager_->ProcessPendingEvent();
  EXPECT_TRUE(Queue().empty());
}

class ManualModeJobTest : public WorkerJobTest {
 protected:
  ManualModeJobTest() { clientLines_ = "ManualMode=1\n"; }
};

TEST_F(ManualModeJobTest, AFinishedQueryLeavesItsArchiveInTheOutputFolder) {
  Make();
  Report(70, "Blood pressure.audit");
  RunJob();
  EXPECT_TRUE(Queue().empty());
  const std::string archive = z5_ + "Practice1/Z5Output/Blood pressure.zip";
  ASSERT_TRUE(std::filesystem::exists(archive));
  EXPECT_THAT(Capture("unzip -p -P TANGO '" + archive + "'"), StartsWith("patient_id,"));
}

// ---- Upgrades -------------------------------------------------------------------------------------

TEST_F(WorkerJobTest, UpgradeOfAnUnknownApplicationIsAnsweredWithItsError) {
  Make();
  Add(TEventCategory::Command, 71, "UPGRADE", "NoSuchApp.exe");
  RunJob();
  EXPECT_THAT(Queue(), ElementsAre("Command 71 s2"));
  EXPECT_THROW(manager_->Run(), std::exception);
  const TServiceEvent* answer = Find(TEventCategory::Response, 71);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 3);
  EXPECT_THAT(answer->Title, StartsWith("(TUpgradeThread.Execute) "));
}

// ---- Message boxes --------------------------------------------------------------------------------

// Answers every box with a fixed choice.
class FixedChoice : public IMessageBoxService {
 public:
  explicit FixedChoice(TMessageBoxChoice choice) : choice_(choice) {}
  TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest& request) override {
    last = request;
    return choice_;
  }
  TMessageBoxRequest last;

 private:
  TMessageBoxChoice choice_;
};

TEST_F(WorkerJobTest, AQuestionAnsweredNoGoesBackAsTheAnswer) {
  Make();
  auto boxes = std::make_shared<FixedChoice>(TMessageBoxChoice::No);
  manager_->MessageBoxes = boxes;
  TServiceEvent& command = Add(TEventCategory::Command, 72, "DISPLAYMESSAGE", "Shall we?");
  command.Param = {"Y"};
  manager_->Run();
  EXPECT_FALSE(manager_->IsBusy());  // a box on screen does not hold the cycle up
  ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Response, 72) != nullptr; }));
  const TServiceEvent* answer = Find(TEventCategory::Response, 72);
  EXPECT_EQ(answer->Mode, 4);
  EXPECT_EQ(answer->Data, "No");
  EXPECT_TRUE(answer->Outbound);
  EXPECT_EQ(boxes->last.Kind, TMessageBoxKind::Question);
  EXPECT_EQ(manager_->StatusText(), "");
}

// Keeps its box open until the test releases it.
class HeldBox : public IMessageBoxService {
 public:
  TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest&) override {
    std::unique_lock lock(mutex_);
    shown_ = true;
    changed_.wait(lock, [&] { return released_; });
    return TMessageBoxChoice::Yes;
  }
  bool Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  bool released_ = false;
};

TEST_F(WorkerJobTest, ABoxOnScreenOutlivesClearingAndRereadingTheQueue) {
  WriteHosts(2);
  Make();
  auto box = std::make_shared<HeldBox>();
  manager_->MessageBoxes = box;
  Add(TEventCategory::Command, 73, "DISPLAYMESSAGE", "Shall we?").Param = {"Y"};
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return box->Shown(); }));
  EXPECT_EQ(manager_->StatusText(), "0% - Start");
  EXPECT_EQ(config_->ActiveHost(), 1);  // the box's answer belongs to this host: no rotation

  Add(TEventCategory::Command, 74, "CLEAR");
  manager_->Run();
  manager_->ReadEvents();
  EXPECT_THAT(Queue(), ElementsAre("Command 73 s1", "Response 74 s0 out"));

  box->Release();
  ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Response, 73) != nullptr; }));
  const TServiceEvent* answer = Find(TEventCategory::Response, 73);
  EXPECT_EQ(answer->Data, "Yes");
  EXPECT_EQ(answer->State, kStateDone);
}

// ---- Login test -----------------------------------------------------------------------------------

TEST_F(WorkerJobTest, TheLoginTestShowsItsOutcome) {
  Make();
  std::vector<std::string> shown;
  manager_->OnShowMessage = [&](const std::string& text) { shown.push_back(text); };
  manager_->BeginTest(true);
  EXPECT_EQ(manager_->StatusText(), "Testing...");
  ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
  EXPECT_THAT(shown, ElementsAre("Test was successessful"));

  Drop();
  WriteHosts(1, {{1, "Alias=NOSUCH\n"}});
  Make();
  manager_->OnShowMessage = [&](const std::string& text) { shown.push_back(text); };
  manager_->BeginTest(true);
  ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }));
  EXPECT_THAT(shown[1], StartsWith("QKRunner login (NOSUCH)failed (["));
}

TEST_F(WorkerJobTest, TheLoginTestWaitsWhileAPollRuns) {
  StartServer();
  Make();
  std::vector<std::string> shown;
  manager_->OnShowMessage = [&](const std::string& text) { shown.push_back(text); };
  manager_->Run(true);
  manager_->BeginTest(true);
  EXPECT_THAT(shown, ElementsAre("Cannot test while application is busy"));
  ASSERT_TRUE(PumpUntil([&] { return !manager_->ServiceRunning(); }));
}

}  // namespace
}  // namespace z5::testing
