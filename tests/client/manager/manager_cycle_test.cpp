// The job manager's cycle, tick by tick: creation and destruction, the queue, polls against a real
// data service, host rotation, quitting and the run-next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "client/service/date_texts.h"
#include "platform/ini_profile.h"
#include "tools/dataservice/sqlite_db.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/child_process.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr TDateTime kTuesdayNoon = 46371.5;  // 15/12/2026 12:00, outside the default weekday period

int Lines(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string Setting(const std::string& file, const std::string& section, const std::string& key) {
  return platform::IniFile(file).ReadString(section, key, "<none>");
}

// ---- Creation and destruction -------------------------------------------------------------------

TEST_F(ManagerTest, CreateStartsEveryHostsLogAndMarksHostOneInUseUntilDestroyed) {
  WriteHosts(2, {}, "", "FailedReportRetry=2\n");
  Make();
  EXPECT_THAT(LogOf(1), HasSubstr("Log started"));
  EXPECT_THAT(LogOf(2), HasSubstr("Log started"));
  EXPECT_EQ(Setting(ClientFile(1), "Main", "FailedReportRetry"), "0");
  EXPECT_EQ(Setting(ClientFile(2), "Main", "FailedReportRetry"), "0");
  EXPECT_EQ(Setting(ClientFile(1), "Main", "ClientActive"), "1");
  EXPECT_EQ(Setting(ClientFile(2), "Main", "ClientActive"), "<none>");
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_TRUE(std::filesystem::is_directory(z5_ + "Practice1/Temp"));
  EXPECT_THAT(LogOf(1), Not(HasSubstr("Last run was unexpectedly terminated")));

  manager_->ReadEvents();  // as the program does after creating it
  Add(TEventCategory::Command, 7, "RESTART");
  Drop();
  EXPECT_EQ(Setting(ClientFile(1), "Main", "ClientActive"), "0");
  // The queue outlives the process.
  EXPECT_THAT(Setting(ClientFile(1), "PendingEvents", "7"), HasSubstr("RESTART"));
}

// Every host's log is started at creation; "Log stopped" is written when logging really stops.
TEST_F(ManagerTest, LogStoppedIsWrittenOnlyAtTheEnd) {
  WriteHosts(2);
  Make();
  manager_->Run();
  EXPECT_THAT(LogOf(1), Not(HasSubstr("Log stopped")));
  EXPECT_THAT(LogOf(2), Not(HasSubstr("Log stopped")));
  Drop();
  const std::string log = LogOf(2);  // the host active at the end
  EXPECT_EQ(log.find("Log stopped"), log.rfind("Log stopped"));
  EXPECT_NE(log.find("\"Log stopped\"\r\n"), std::string::npos);
  EXPECT_EQ(log.size(), log.find("\"Log stopped\"\r\n") + std::string("\"Log stopped\"\r\n").size());
}

TEST_F(ManagerTest, AHostStillMarkedInUseMeansTheLastRunDidNotEnd) {
  WriteHosts(1, {}, "", "ClientActive=1\n");
  Make();
  EXPECT_THAT(LogOf(1), HasSubstr("Last run was unexpectedly terminated"));
  EXPECT_EQ(Setting(ClientFile(1), "Main", "ClientActive"), "1");
}

TEST_F(ManagerTest, NextEventIdIsOneAboveTheHighestButAtLeastTwo) {
  WriteHosts(1);
  Make();
  EXPECT_EQ(manager_->NextEventID(), 2);
  Add(TEventCategory::Response, 5, "a");
  Add(TEventCategory::Command, 3, "b");
  EXPECT_EQ(manager_->NextEventID(), 6);
}

// ---- Picking the next event ---------------------------------------------------------------------

struct QueuedEvent {
  TEventCategory category;
  int id;
  std::string title;
  int mode = 0;
  std::uint8_t state = kStateNew;
  bool outbound = false;
  bool autoRun = false;
};

struct PickCase {
  const char* name;
  std::vector<QueuedEvent> queue;
  int picked;  // ID, 0 for none
  bool inactive = false;
};

class GetNextEventTest : public ManagerTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(GetNextEventTest, PicksTheFirstEventThatMayRun) {
  const PickCase& c = GetParam();
  if (c.inactive) {
    now_ = kTuesdayNoon;
    allDay_ = false;
  }
  WriteHosts(1, {}, "", "");
  Make();
  for (const QueuedEvent& q : c.queue) {
    TServiceEvent& e = Add(q.category, q.id, q.title, "", q.mode);
    e.State = q.state;
    e.Outbound = q.outbound;
    e.AutoRun = q.autoRun;
  }
  manager_->EventListUpdated(false);
  const TServiceEvent* picked = manager_->GetNextEvent();
  EXPECT_EQ(picked ? picked->ID : 0, c.picked);
}

const QueuedEvent kShell{TEventCategory::Command, 2, "SHELL"};

INSTANTIATE_TEST_SUITE_P(
    Cases, GetNextEventTest,
    ::testing::Values(
        PickCase{"EmptyQueue", {}, 0},
        PickCase{"UpgradeWorkingWithModeHoldsBackCommands",
                 {{TEventCategory::Command, 1, "UPGRADE", 1, kStateInProgress}, kShell}, 0},
        PickCase{"UpgradeWorkingWithoutModeDoesNot",
                 {{TEventCategory::Command, 1, "UPGRADE", 0, kStateInProgress}, kShell}, 2},
        PickCase{"TransferWaitingForThePollHoldsNothingBack",
                 {{TEventCategory::Command, 1, "DOWNLOAD", 5, kStateInProgress, true}, kShell}, 2},
        PickCase{"DoneCommandComesBackForItsAnswer",
                 {{TEventCategory::Command, 4, "UPGRADE", 0, kStateDone}}, 4},
        PickCase{"ReportWithoutAutoRunWaits", {{TEventCategory::Report, 3, "Q"}}, 0},
        PickCase{"ReportWithAutoRun", {{TEventCategory::Report, 3, "Q", 0, kStateNew, false, true}}, 3},
        PickCase{"ReportOutsideTheActivePeriodWaits",
                 {{TEventCategory::Report, 3, "Q", 0, kStateNew, false, true}}, 0, true},
        PickCase{"ConfigRunsOutsideTheActivePeriodAndAheadOfReports",
                 {{TEventCategory::Report, 3, "Q", 0, kStateNew, false, true},
                  {TEventCategory::Config, 9, "x.ini"}}, 9, true},
        PickCase{"OutboundAnswersAreForThePoll",
                 {{TEventCategory::Response, 1, "R", 0, kStateNew, true}}, 0},
        PickCase{"InboundResponse", {{TEventCategory::Response, 1, "R"}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One tick -----------------------------------------------------------------------------------

TEST_F(ManagerTest, ATickCarriesOutOneEventAndRemovesIt) {
  WriteHosts(1);
  Make();
  Add(TEventCategory::Response, 11, "Received your file");
  Add(TEventCategory::Response, 12, "Second");
  manager_->Run();
  EXPECT_THAT(Queue(), ElementsAre("Response 12 s0"));
  EXPECT_THAT(LogOf(), HasSubstr("Server response msg (11): " + DateTimeToText(now_) +
                                 " Received your file"));
  EXPECT_THAT(LogOf(), HasSubstr("Removing event 11 from list"));
  // Saved after the pass.
  EXPECT_EQ(Setting(ClientFile(1), "PendingEvents", "11"), "<none>");
  EXPECT_NE(Setting(ClientFile(1), "PendingEvents", "12"), "<none>");
}

TEST_F(ManagerTest, EnterpriseTicksOnlyPoll) {
  WriteHosts(1, {}, "EnterpriseMode=1\n");
  Make();
  Add(TEventCategory::Response, 11, "x");
  manager_->Run();
  EXPECT_THAT(Queue(), ElementsAre("Response 11 s0"));
}

TEST_F(ManagerTest, ManualModeNeverPolls) {
  WriteHosts(1, {}, "", "ManualMode=1\n");
  AppendClientFile(1, "NextConnection=01/01/2000 00:00:00\n");
  Make();
  manager_->Run(true);
  EXPECT_FALSE(manager_->ServiceRunning());
  manager_->Run();
  EXPECT_FALSE(manager_->ServiceRunning());
}

// NextConnection never moves on in manual mode; the ticks carry out the queue all the same.
TEST_F(ManagerTest, ManualModeTicksCarryOutTheQueueThoughAPollWouldBeDue) {
  WriteHosts(1, {}, "", "ManualMode=1\n");
  platform::IniFile(ClientFile(1)).WriteString("Service", "NextConnection", "01/01/2000 00:00:00");
  Make();
  ASSERT_TRUE(config_->IsConnectionDue());
  Add(TEventCategory::Command, 12, "RESTART");
  Add(TEventCategory::Response, 13, "x");
  manager_->Run();
  manager_->Run();
  EXPECT_FALSE(manager_->ServiceRunning());
  EXPECT_TRUE(Queue().empty());
}

// ---- Polls --------------------------------------------------------------------------------------

TEST_F(ManagerTest, ADuePollStartsInsteadOfAnEventAndItsEndSchedulesTheNext) {
  WriteHosts(1);
  StartServer({"--issue-pass", "newpass7"});
  Make();
  const int id = Enqueue({"--category", "2", "--title", "RESTART"});
  Add(TEventCategory::Response, 50, "Waiting");
  // Not due: the tick carries out the event.
  manager_->Run();
  EXPECT_FALSE(manager_->ServiceRunning());
  EXPECT_TRUE(Queue().empty());

  Add(TEventCategory::Response, 51, "Waiting");
  now_ += 2;  // past NextConnection
  manager_->Run();
  ASSERT_TRUE(manager_->ServiceRunning());
  EXPECT_TRUE(manager_->IsBusy());
  manager_->Run();  // a tick during a poll does nothing
  ASSERT_TRUE(PumpUntil([&] { return !manager_->ServiceRunning(); }));
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(Queue(), ElementsAre("Response 51 s0", "Command " + std::to_string(id) + " s0"));
  // The service's new password is kept (sealed), and the next poll lies ahead.
  EXPECT_EQ(config_->Password(), "newpass7");
  EXPECT_THAT(Setting(ClientFile(1), "Service", "Password"), HasSubstr("z5sealed:"));
  EXPECT_GT(config_->NextConnection(), now_);
  EXPECT_NE(Setting(ClientFile(1), "PendingEvents", std::to_string(id)), "<none>");
}

TEST_F(ManagerTest, AFailedLoginMakesTheManagerUnhealthyUntilAGoodOne) {
  WriteHosts(1);
  StartServer({"--fail", "Login=fault"});
  Make();
  Poll();
  EXPECT_FALSE(manager_->Healthy());
  ASSERT_NE(config_->RetryConnection(), 0);
  // The retry is held in memory only (the client file shows the regular time): the log tells it.
  EXPECT_THAT(LogOf(), HasSubstr("Next call to the data service at " + DateTimeToText(config_->RetryConnection())));
}

// The guardian's Start and Continue read the queue again. During a poll that would drop what the
// poll has fetched (the service counts it as delivered): the re-read waits for the poll's end.
TEST_F(ManagerTest, ARereadDuringAPollKeepsWhatThePollFetched) {
  WriteHosts(1);
  StartServer({"--stall", "GetEvents"});
  Make();
  manager_->ReadEvents();
  const int id = Enqueue({"--category", "2", "--title", "RESTART", "--at-login"});
  manager_->Run(true);
  ASSERT_TRUE(PumpUntil([&] { return Find(TEventCategory::Command, id) != nullptr; }));
  manager_->ReadEvents();
  EXPECT_NE(Find(TEventCategory::Command, id), nullptr);
  EXPECT_TRUE(manager_->ServiceRunning());

  server_->Stop();  // the held call fails, and the poll ends
  ASSERT_TRUE(PumpUntil([&] { return !manager_->ServiceRunning(); }));
  EXPECT_NE(Find(TEventCategory::Command, id), nullptr);
  EXPECT_THAT(Setting(ClientFile(1), "PendingEvents", std::to_string(id)), HasSubstr("RESTART"));
  EXPECT_EQ(Lines(LogOf(), "TDataClientManager.ReadEvents"), 3);  // asked twice, read once after the poll
}

// Ending waits for a poll only so long (the service unit allows a stop 90 seconds): a poll that
// does not end even once its call is cut off is left, and the queue is saved all the same.
TEST_F(ManagerTest, TheEndLeavesAPollThatDoesNotEndInTimeAndSavesTheQueue) {
  WriteHosts(1);
  StartServer();
  Make();
  manager_->ReadEvents();
  manager_->PollEndWait = std::chrono::milliseconds(300);
  // If the end waited without limit, this test would never end: fail it instead.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) {
      std::fprintf(stderr, "The end is still waiting for the poll\n");
      std::_Exit(1);
    }
  });
  {
    // The poll's first step that needs the queue waits for its lock, which no abort cuts short.
    TLockedEventList held(manager_->Events());
    manager_->Run(true);
    ASSERT_TRUE(PumpUntil([&] { return LogOf().find("Connected to service as") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // on to the lock, and waiting there
    Add(TEventCategory::Response, 14, "answer").Outbound = true;  // not saved yet
    dispatcher_->Shutdown();
    Drop();
    ended = true;
  }
  watchdog.join();
  // Released, the poll stops before its next step without touching the channel.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(LogOf(), HasSubstr("Leaving the poll in progress: it did not end within 300 ms"));
  EXPECT_THAT(Setting(ClientFile(1), "PendingOutputs", "14"), HasSubstr("answer"));
  EXPECT_EQ(Setting(ClientFile(1), "Main", "ClientActive"), "0");
}

// Whether the service has handed out its event `id` (in a login answer or GetEvents).
bool HandedOut(const std::string& store, int id) {
  dataservice::TSqliteDb db(store + "/store.db");
  dataservice::TStatement query(db, "SELECT handed_out FROM outgoing WHERE id = ?");
  query.Bind(1, id);
  return query.Step() && query.Int(0) != 0;
}

// A poll left by the end may still add what it fetched after the end gave up waiting for the queue
// (its lock held elsewhere): the record of work holds it, and the next start takes it back.
TEST_F(ManagerTest, WhatALeftPollFetchesAfterTheEndIsTakenBackAtTheNextStart) {
  WriteHosts(1);
  StartServer();
  Make();
  manager_->ReadEvents();
  manager_->PollEndWait = std::chrono::milliseconds(300);
  const int id = Enqueue({"--category", "2", "--title", "RESTART", "--at-login"});
  // Another thread holds the queue: the poll's login answer waits for it, and so does the end.
  std::promise<void> held, release;
  std::thread holder([&] {
    TLockedEventList events(manager_->Events());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  manager_->CallService();  // a tick would wait for the queue as well
  ASSERT_TRUE(PumpUntil([&] { return HandedOut(server_->Store(), id); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answer in, and on to the lock
  dispatcher_->Shutdown();
  Drop();
  EXPECT_THAT(LogOf(), HasSubstr("The queue is held by the poll that was left"));
  EXPECT_EQ(Setting(ClientFile(1), "PendingEvents", std::to_string(id)), "<none>");
  // Released after the end: the left poll adds the command it was handed.
  release.set_value();
  holder.join();
  const std::string record = z5_ + "Practice1/Z5DataClient.record";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(record).find("RESTART") != std::string::npos; }));

  Make();
  manager_->ReadEvents();
  EXPECT_NE(Find(TEventCategory::Command, id), nullptr);
  EXPECT_THAT(Setting(ClientFile(1), "PendingEvents", std::to_string(id)), HasSubstr("RESTART"));
}

TEST_F(ManagerTest, ThePurgeAfterAPollRevivesRecentReportsAndDropsOldOnes) {
  WriteHosts(1);
  StartServer();
  Make();
  TServiceEvent& recent = Add(TEventCategory::Report, 3, "Recent");
  recent.EventTime = now_ - 3;
  TServiceEvent& old = Add(TEventCategory::Report, 8, "Old");
  old.EventTime = now_ - 8;
  TServiceEvent& week = Add(TEventCategory::Report, 7, "Week");
  week.EventTime = now_ - 7.5;
  Poll();
  EXPECT_THAT(Queue(), ElementsAre("Report 3 s0", "Report 7 s0"));
  EXPECT_TRUE(Find(TEventCategory::Report, 3)->AutoRun);
  EXPECT_TRUE(Find(TEventCategory::Report, 7)->AutoRun);
  EXPECT_THAT(LogOf(), HasSubstr("Auto removing old event 8"));
}

// ---- Hosts --------------------------------------------------------------------------------------

TEST_F(ManagerTest, IdleTicksServeThreeHostsInTurn) {
  WriteHosts(3);
  Store(2, TEventCategory::Response, 40, "Host two", true);
  Make();
  int changes = 0;
  manager_->OnHostChanged = [&] { ++changes; };
  std::vector<int> active;
  for (int tick = 0; tick < 4; ++tick) {
    manager_->Run();
    active.push_back(config_->ActiveHost());
    const int left = tick == 0 ? 1 : active[tick - 1];
    EXPECT_EQ(Setting(ClientFile(left), "Main", "ClientActive"), "0") << tick;
    EXPECT_EQ(Setting(ClientFile(active.back()), "Main", "ClientActive"), "1") << tick;
    // The queue is the new host's.
    EXPECT_EQ(Queue().size(), active.back() == 2 ? 1u : 0u) << tick;
  }
  EXPECT_THAT(active, ElementsAre(2, 3, 1, 2));
  EXPECT_EQ(changes, 4);
  EXPECT_THAT(LogOf(2), HasSubstr("Changing active host"));
}

// A work folder that cannot be made is logged, as at creation; the rotation goes on and the
// manager stays healthy.
TEST_F(ManagerTest, AHostWhoseTrashFolderCannotBeMadeIsServedAnyway) {
  WriteHosts(2);
  WriteFile(z5_ + "Practice2/Temp", "a file where the folder belongs");
  Make();
  manager_->Run();
  EXPECT_EQ(config_->ActiveHost(), 2);
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(LogOf(2), HasSubstr("Cannot create the folder " + z5_ + "Practice2/Temp/"));
  manager_->Run();
  EXPECT_EQ(config_->ActiveHost(), 1);
}

// ---- Quitting -----------------------------------------------------------------------------------

TEST_F(ManagerTest, QuitEndsTheProgramOnlyAfterTheNextPollDeliveredItsAnswer) {
  WriteHosts(1);
  StartServer();
  Make();
  int quits = 0;
  manager_->OnQuit = [&] { ++quits; };
  Add(TEventCategory::Command, 21, "QUIT");
  manager_->Run();
  EXPECT_TRUE(manager_->QuitRequest());
  EXPECT_EQ(quits, 0);
  EXPECT_THAT(Queue(), ElementsAre("Response 21 s0 out"));
  Poll();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(Queue().empty());
  EXPECT_THAT(Received(), HasSubstr("P1\t21\t4\t0\tQUIT"));
}

TEST_F(ManagerTest, SetQuitRequestQuitsAtOnceWhenIdle) {
  WriteHosts(1);
  Make();
  int quits = 0;
  manager_->OnQuit = [&] { ++quits; };
  manager_->SetQuitRequest(true);
  EXPECT_EQ(quits, 1);
  EXPECT_THAT(LogOf(), HasSubstr("TDataClientManager.SetQuitRequest 1"));
}

// ---- Run next -----------------------------------------------------------------------------------

TEST_F(ManagerTest, RunNextEndsAtOnceOutsideEnterpriseModeOrForAnUnknownPractice) {
  struct Case {
    const char* practices;
    const char* code;
    const char* message;
  };
  for (const Case& c : {Case{"", "P2", "Not an Enterprise System, jobs will run in the run window"},
                        Case{"EnterpriseMode=1\n", "X9", "Could not find the practice national code"}}) {
    WriteHosts(2, {}, c.practices);
    Make();
    app_.terminated = 0;
    manager_->RunNextMode = true;
    Store(1, TEventCategory::Command, 4, "RESTART");
    Store(2, TEventCategory::Command, 5, "RESTART");
    manager_->RunNext(c.code);
    EXPECT_EQ(app_.terminated, 1) << c.code;
    EXPECT_THAT(LogOf(1), HasSubstr(c.message));
    EXPECT_NE(Setting(ClientFile(2), "PendingEvents", "5"), "<none>") << "nothing carried out";
    Drop();
    // The queue was never read, so the end writes none over any host's pending work.
    EXPECT_NE(Setting(ClientFile(1), "PendingEvents", "4"), "<none>") << c.code;
    EXPECT_NE(Setting(ClientFile(2), "PendingEvents", "5"), "<none>") << c.code;
  }
}

TEST_F(ManagerTest, RunNextCarriesOutOneJobAndEndsAfterThePoll) {
  WriteHosts(2, {}, "EnterpriseMode=1\n");
  StartServer();
  Store(2, TEventCategory::Command, 5, "RESTART");
  Store(2, TEventCategory::Command, 6, "RESTART");
  Make();
  manager_->RunNextMode = true;
  manager_->RunNext("p2");
  EXPECT_EQ(config_->ActiveHost(), 2);
  EXPECT_THAT(LogOf(2), HasSubstr("In TDataClientManager.RunNext: Have processed pending event and quitting"));
  EXPECT_THAT(Queue(), ElementsAre("Command 6 s0", "Response 5 s0 out"));
  EXPECT_EQ(app_.terminated, 0);  // the job is done, but no poll has ended yet
  Poll();
  EXPECT_GE(app_.terminated, 1);
  EXPECT_THAT(LogOf(2), HasSubstr("done all required work, ending application"));
  EXPECT_THAT(Received(), HasSubstr("P2\t5\t4\t0\tRESTART"));
}

}  // namespace
}  // namespace z5::testing
