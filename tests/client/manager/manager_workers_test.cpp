// Jobs that run on workers, against the real query suite runner component and a real data service:
// report jobs end to end, retries, stale reports, repository commands, message boxes, the login test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <thread>

#include "client/workers/message_box_service.h"
#include "platform/ini_profile.h"
#include "platform/inproc_component.h"
#include "platform/windows_folder.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/scripted_message_box.h"
#include "tests/support/utility_catalog.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

std::string Setting(const std::string& file, const std::string& section, const std::string& key) {
  return platform::IniFile(file).ReadString(section, key, "<none>");
}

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

// The failure waits in the command for its answering pass; a poll that comes first (due while the
// update ran) must not wipe it, or the service would hear of success.
TEST_F(WorkerJobTest, AFailedRepositoryUpdateIsAnsweredAsFailedAlsoAfterAPoll) {
  StartServer();
  Make();
  TServiceEvent& command = Add(TEventCategory::Command, 76, "REPOSITORY", "Clinical Audit Starter");
  command.Param = {"REPOSITORY=" + (temp_ / "no-such-repository.xml")};
  RunJob();
  Poll();
  Poll();
  EXPECT_THAT(Queue(), ElementsAre("Command 76 s2"));
  EXPECT_THROW(manager_->Run(), std::exception);
  const TServiceEvent* answer = Find(TEventCategory::Response, 76);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 3);
  EXPECT_THAT(answer->Title, StartsWith("SQLRunner repository error ["));
}

// Each run of the monthly audit keeps its archive, under a name of its own; nothing stays behind in
// the trash folder and every run is answered.
TEST_F(WorkerJobTest, AReportRunAgainUnderTheSameNameKeepsEveryArchive) {
  StartServer();
  Make();
  for (int run = 1; run <= 3; ++run) {
    Report(80 + run).Data = "ListSize";
    RunJob();
    Poll();
    EXPECT_TRUE(Queue().empty()) << run;
  }
  const std::string archives = z5_ + "Practice1/Z5Archive/";
  for (const char* name : {"ListSize.ZIP", "ListSize (2).ZIP", "ListSize (3).ZIP"}) {
    EXPECT_TRUE(std::filesystem::exists(archives + name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(z5_ + "Practice1/Temp/ListSize.ZIP"));
  EXPECT_THAT(LogOf(), Not(HasSubstr("UploadResultFile")));
  for (int run = 1; run <= 3; ++run) {
    EXPECT_THAT(Received(), HasSubstr("P1\t" + std::to_string(80 + run) + "\t4\t0\t"));
  }
}

// Two runs of the same report before a poll: the second waits while the first one's archive waits
// for its upload, so that each notice uploads its own run's archive and none goes out empty.
TEST_F(WorkerJobTest, TwoRunsOfTheSameReportBeforeAPollEachUploadTheirOwnArchive) {
  StartServer();
  Make();
  Report(91).Data = "ListSize";
  Report(92).Data = "ListSize";
  const std::string trash = z5_ + "Practice1/Temp/ListSize.ZIP";
  const std::string uploaded = server_->Store() + "/uploads/P1/ListSize.ZIP";
  RunJob();
  const std::string first = ReadFile(trash);
  manager_->Run();
  EXPECT_FALSE(manager_->IsBusy()) << "the second run waits for the first one's upload";
  EXPECT_THAT(Queue(), UnorderedElementsAre("Report 91 s0 out", "Report 92 s0"));
  Poll();
  EXPECT_EQ(ReadFile(uploaded), first);
  EXPECT_THAT(Queue(), ElementsAre("Report 92 s0"));

  RunJob();
  const std::string second = ReadFile(trash);
  Poll();
  EXPECT_EQ(ReadFile(uploaded), second);
  EXPECT_TRUE(Queue().empty());
  EXPECT_THAT(LogOf(), Not(HasSubstr("UploadResultFile")));
  for (const int id : {91, 92}) EXPECT_THAT(Received(), HasSubstr("P1\t" + std::to_string(id) + "\t4\t0\t")) << id;
  const std::string archives = z5_ + "Practice1/Z5Archive/";
  EXPECT_EQ(ReadFile(archives + "ListSize.ZIP"), first);
  EXPECT_EQ(ReadFile(archives + "ListSize (2).ZIP"), second);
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

// The same report run again: the later result takes a name of its own beside the earlier one.
TEST_F(ManualModeJobTest, AReportRunAgainKeepsBothResults) {
  Make();
  const std::string output = z5_ + "Practice1/Z5Output/";
  Report(77, "List size");
  RunJob();
  const auto first = ReadFile(output + "List size.zip");
  Report(78, "List size");
  RunJob();
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(config_->FailedReportRetry(), 0);
  EXPECT_EQ(ReadFile(output + "List size.zip"), first);
  EXPECT_THAT(Capture("unzip -p -P TANGO '" + output + "List size (2).zip'"), StartsWith("patient_id,"));
}

// A title from the service that is not a bare file name never leads out of the output folder, and
// the refusal is final: logged once, the query never run, no failure counted, no later start.
TEST_F(ManualModeJobTest, ATitleThatIsNotABareFileNameIsRefusedOnceForGood) {
  for (const std::string title : {"../../escaped", "sub/inner", "..", "C:\\x\\y"}) {
    Make();
    Report(79, title);
    for (int tick = 0; tick < 3; ++tick) {
      manager_->Run();
      EXPECT_FALSE(manager_->IsBusy()) << title;
    }
    const std::string refusal = "Report title \"" + title + "\" is not a bare file name";
    EXPECT_EQ(CountLines(LogOf(), refusal), 1) << title;
    EXPECT_THAT(LogOf(), Not(HasSubstr("Running query"))) << title;
    EXPECT_TRUE(Queue().empty()) << title;
    EXPECT_EQ(config_->FailedReportRetry(), 0) << title;
    EXPECT_FALSE(config_->IsInactive()) << title;
    Drop();
  }
  EXPECT_FALSE(std::filesystem::exists(z5_ + "escaped.zip"));
  EXPECT_FALSE(std::filesystem::exists(z5_ + "Practice1/escaped.zip"));
  EXPECT_FALSE(std::filesystem::exists(z5_ + "Practice1/Z5Output/sub"));
  EXPECT_TRUE(std::filesystem::is_empty(z5_ + "Practice1/Temp"));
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

#ifdef Z5_UTILITY_SERVER_LIBRARY
// The data client's own upgrade through the real utility server: the catalog offers a stand-in
// setup program that records how it was started. The sibling's files name another installer folder,
// holding a setup program of the same name that nobody verified.
class UpgradeJobTest : public WorkerJobTest {
 protected:
  void SetUp() override {
    WorkerJobTest::SetUp();
    platform::RegisterServerLibrary(std::filesystem::canonical(Z5_UTILITY_SERVER_LIBRARY).string());
    const std::string windows = platform::WindowsFolder();
    const std::string setup = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + started_ + "'\n";
    WriteFile(offered_, setup);
    WriteFile(temp_ / "app/Z5DataClient", "the program in place");
    WriteUtilityCatalog(windows, installers_,
                        {CatalogApplication{"Z5DataClient.exe", temp_ / "app/Z5DataClient", "5.2.1.3", offered_,
                                            Sha256Hex(setup), "Z5DataClientSetup"}});
    WriteFile(windows + "CVSSERVICE.INI", "[Server]\nInstallerDir=" + unverified_ + "\n");
    WriteFile(unverified_ + "Z5DataClientSetup", "#!/bin/sh\necho unverified > '" + started_ + "'\n");
    std::filesystem::permissions(unverified_ + "Z5DataClientSetup", std::filesystem::perms::owner_all);
  }

  // The first pass starts the upgrade; its worker downloads and verifies the setup program.
  void Upgrade() {
    Add(TEventCategory::Command, 95, "UPGRADE", "Z5DataClient.exe");
    RunJob();
    ASSERT_THAT(Queue(), ElementsAre("Command 95 s2"));
  }

  // "<Mode> <Title>" of each answer to the upgrade, in queue order.
  std::vector<std::string> Answers() {
    TLockedEventList events(manager_->Events());
    std::vector<std::string> answers;
    for (const auto& e : *events) {
      if (e && e->Category == TEventCategory::Response && e->ID == 95) {
        answers.push_back(std::to_string(e->Mode) + " " + e->Title);
      }
    }
    return answers;
  }

  std::string offered_ = temp_ / "offer/Z5DataClientSetup";
  std::string installers_ = temp_ / "installers/";
  std::string unverified_ = temp_ / "sibling/InstallScripts/";
  std::string started_ = temp_ / "started.txt";
};

TEST_F(UpgradeJobTest, TheAnswerGoesFirstThenTheVerifiedSetupStartsSilently) {
  Make();
  Upgrade();
  manager_->Run();
  EXPECT_THAT(Answers(), ElementsAre("0 UPGRADE"));
  EXPECT_TRUE(Queue().size() == 1);
  ASSERT_TRUE(PumpUntil([&] { return !ReadFile(started_).empty(); }));
  EXPECT_EQ(ReadFile(started_), "/S\n");
}

TEST_F(UpgradeJobTest, ASetupThatCannotBeStartedIsAnsweredASecondTimeAsFailed) {
  Make();
  Upgrade();
  std::filesystem::remove(installers_ + "Z5DataClientSetup");
  EXPECT_THROW(manager_->Run(), std::exception);
  EXPECT_THAT(Answers(), ElementsAre("0 UPGRADE", "3 ShellExecute failed (" + installers_ + "Z5DataClientSetup)"));
  EXPECT_FALSE(std::filesystem::exists(started_));
}
#endif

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

// Whether the question reaches a person depends on the screen, not on who started the client: the
// guardian's client on a desktop shows it; headless, with or without the guardian, the message comes
// straight back with its own text instead of a "No" nobody chose.
TEST_F(WorkerJobTest, AQuestionIsShownWhereverAPersonSeesItAndComesBackAtOnceHeadless) {
  struct Case {
    const char* name;
    bool comMode;
    bool onScreen;
    bool shown;
    const char* data;
  };
  const Case cases[] = {
      {"the guardian's client on a desktop", true, true, true, "Yes"},
      {"the person's client on a desktop", false, true, true, "Yes"},
      {"the guardian's client headless", true, false, false, "Shall we?"},
      {"the person's client headless", false, false, false, "Shall we?"},
  };
  int id = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drop();
    Make();
    manager_->COMMode = c.comMode;
    auto boxes = std::make_shared<FixedChoice>(TMessageBoxChoice::Yes);
    if (c.onScreen) {
      manager_->MessageBoxes = boxes;
    } else {
      manager_->MessageBoxes = std::make_shared<THeadlessMessageBoxService>();
    }
    Add(TEventCategory::Command, ++id, "DISPLAYMESSAGE", "Shall we?").Param = {"Y"};
    manager_->Run();
    ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Response, id) != nullptr; }));
    const TServiceEvent* answer = Find(TEventCategory::Response, id);
    EXPECT_EQ(answer->Mode, 4);
    EXPECT_EQ(answer->Title, "DISPLAYMESSAGE");
    EXPECT_EQ(answer->Data, c.data);
    EXPECT_EQ(boxes->last.Kind == TMessageBoxKind::Question && !boxes->last.Text.empty(), c.shown);
  }
}

// Two questions in one poll: the second waits, queued, while the first is on screen, and is shown
// once that box is closed; each goes back with its own answer.
TEST_F(WorkerJobTest, AMessageThatArrivesWhileABoxIsOnScreenIsShownAfterIt) {
  StartServer();
  Make();
  auto boxes = std::make_shared<ScriptedMessageBoxService>(std::deque{TMessageBoxChoice::Yes, TMessageBoxChoice::No});
  manager_->MessageBoxes = boxes;
  const int first = Enqueue({"--category", "2", "--title", "DISPLAYMESSAGE", "--data", "First?", "--param", "Y"});
  const int second = Enqueue({"--category", "2", "--title", "DISPLAYMESSAGE", "--data", "Second?", "--param", "Y"});
  Poll();
  boxes->Hold();
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return boxes->Requests().size() == 1; })) << LogOf();
  for (int tick = 0; tick < 3; ++tick) manager_->Run();
  EXPECT_EQ(boxes->Requests().size(), 1u);
  EXPECT_NE(Find(TEventCategory::Command, second), nullptr) << "the second message waits in the queue";

  boxes->Release();
  ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Response, first) != nullptr; }));
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return boxes->Requests().size() == 2; }));
  ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Response, second) != nullptr; }));
  EXPECT_THAT(boxes->Requests()[1].Text, HasSubstr("Second?"));
  EXPECT_EQ(Find(TEventCategory::Response, first)->Data, "Yes");
  EXPECT_EQ(Find(TEventCategory::Response, second)->Data, "No");
  Poll();
  for (const int id : {first, second}) EXPECT_THAT(Received(), HasSubstr("P1\t" + std::to_string(id) + "\t4\t4\t")) << id;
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
  Make();
  auto box = std::make_shared<HeldBox>();
  manager_->MessageBoxes = box;
  Add(TEventCategory::Command, 73, "DISPLAYMESSAGE", "Shall we?").Param = {"Y"};
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return box->Shown(); }));
  EXPECT_EQ(manager_->StatusText(), "0% - Start");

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

// A box nobody closes does not stop the other practices' work: the hosts go on in turn, the box's
// command waits aside while its host is not active, and its answer goes to its own host's client
// file whichever host is active when the person answers.
TEST_F(WorkerJobTest, ABoxLeftOpenDoesNotHoldTheOtherHostsUp) {
  WriteHosts(3);
  Store(3, TEventCategory::Command, 91, "RESTART");
  Make();
  manager_->ReadEvents();
  auto box = std::make_shared<HeldBox>();
  manager_->MessageBoxes = box;
  Add(TEventCategory::Command, 90, "DISPLAYMESSAGE", "Shall we?").Param = {"Y"};
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return box->Shown(); }));
  EXPECT_EQ(config_->ActiveHost(), 2);
  EXPECT_TRUE(Queue().empty());
  manager_->Run();
  EXPECT_EQ(config_->ActiveHost(), 3);
  EXPECT_THAT(Queue(), ElementsAre("Command 91 s0"));
  manager_->Run();  // host 3's work is done, and host 1 comes back with its box
  EXPECT_EQ(config_->ActiveHost(), 1);
  EXPECT_THAT(Queue(), ElementsAre("Command 90 s1"));
  EXPECT_EQ(Setting(ClientFile(3), "PendingEvents", "91"), "<none>");
  manager_->Run();
  EXPECT_EQ(config_->ActiveHost(), 2);

  box->Release();
  ASSERT_TRUE(PumpUntil([&] { return Setting(ClientFile(1), "PendingOutputs", "90") != "<none>"; }));
  EXPECT_EQ(Setting(ClientFile(1), "PendingEvents", "90"), "<none>");
  EXPECT_TRUE(Queue().empty());  // host 2's queue
  EXPECT_EQ(Setting(ClientFile(2), "PendingOutputs", "90"), "<none>");
  manager_->Run();
  manager_->Run();
  EXPECT_EQ(config_->ActiveHost(), 1);
  EXPECT_THAT(Queue(), ElementsAre("Response 90 s2 out"));
  EXPECT_EQ(Find(TEventCategory::Response, 90)->Data, "Yes");
}

// A poll holds the queue's lock while it sends and removes records: the box's answer is made
// from its command only under that lock, so the poll meets the command or its answer, never a
// mixture of both.
TEST_F(WorkerJobTest, ABoxAnsweredWhileThePollHoldsTheQueueWaitsForIt) {
  Make();
  auto box = std::make_shared<HeldBox>();
  manager_->MessageBoxes = box;
  TServiceEvent& command = Add(TEventCategory::Command, 75, "DISPLAYMESSAGE", "Shall we?", 7);
  command.Param = {"Y"};
  manager_->Run();
  ASSERT_TRUE(PumpUntil([&] { return box->Shown(); }));

  std::atomic<bool> locked{false};
  std::atomic<bool> changed{false};
  std::thread poll([&] {
    TLockedEventList events(manager_->Events());
    locked = true;
    for (int i = 0; i < 40 && !changed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      changed = command.Category != TEventCategory::Command || command.Mode != 7 || command.Outbound;
    }
  });
  while (!locked) std::this_thread::yield();
  box->Release();
  // Pumped until the end handler has run, without taking the lock here.
  ASSERT_TRUE(PumpUntil([&] { return manager_->StatusText().empty(); }));
  poll.join();
  EXPECT_FALSE(changed);
  EXPECT_EQ(Find(TEventCategory::Response, 75)->Mode, 4);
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
