// Commands and configuration events carried out by the job manager, and the answers they leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/service/z5_errors.h"
#include "client/workers/progress_rec.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/child_process.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the command table: an event of the given category, title, data and parameters, the
// one answer it must leave, and whether carrying it out throws; `raises` does not replace the
// answer, so a failing command is expected both to throw and to leave its answer in the queue.
struct CommandCase {
  const char* name;
  TEventCategory category;
  std::string title;
  std::string data;
  std::vector<std::string> params;
  std::string answer;  // "<Mode> <Title>" of the one answer; empty: none
  bool raises = false;
};

// Each row runs on its own fresh fixture, so every case starts with one host and an empty queue.
class CommandTableTest : public ManagerTest, public ::testing::WithParamInterface<CommandCase> {};

// Every event gets ID 30 and the answer is matched as "30 " + answer, so the answer takes the
// event's ID; e.g. row RestartInLowerCase expects "30 0 RESTART", the title coming back in upper
// case.
TEST_P(CommandTableTest, CarriesOutTheEventAndAnswersWithItsStatus) {
  const CommandCase& c = GetParam();
  WriteHosts(1);
  Make();
  TServiceEvent& event = Add(c.category, 30, c.title, c.data);
  event.Param = c.params;
  // Whether or not the call throws, the answer check below still runs, since EXPECT_ANY_THROW does
  // not end the test.
  if (c.raises) {
    EXPECT_ANY_THROW(manager_->ProcessPendingEvent());
  } else {
    EXPECT_NO_THROW(manager_->ProcessPendingEvent());
  }
  // Answers lists only outbound responses, so exactly one answer and no other outbound response
  // must remain.
  EXPECT_THAT(Answers(*manager_), ElementsAre("30 " + c.answer));
  // The event itself has had its pass.
  EXPECT_EQ(Find(c.category, 30), nullptr);
}

// A path that does not exist, so SHELL cannot start it and answers with mode 3 and the path in its
// title.
const std::string kMissing = "/nonexistent/z5-missing-program";

// Rows by outcome: a known word answers mode 0, an unknown one mode 9; ENDPROCESS with nothing
// running still answers 0; GETFILE with no URL answers 3 with nothing after "from "; a Config
// event with an empty title answers 9 with an empty title. The lambda names each instance after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        CommandCase{"RestartInLowerCase", TEventCategory::Command, "restart", "", {}, "0 RESTART"},
        CommandCase{"UnknownWord", TEventCategory::Command, "reboot", "", {}, "9 REBOOT"},
        CommandCase{"EndProcessOfNothingRunning", TEventCategory::Command, "ENDPROCESS",
                    "z5-never-running.exe", {}, "0 ENDPROCESS"},
        CommandCase{"GetFileWithoutUrl", TEventCategory::Command, "GETFILE", "/tmp/z5-getfile", {},
                    "3 Failed to download /tmp/z5-getfile from ", true},
        CommandCase{"ShellOfAProgramThatIsNotThere", TEventCategory::Command, "SHELL", kMissing, {},
                    "3 ShellExecute failed (" + kMissing + ")", true},
        CommandCase{"ShellOfAProgram", TEventCategory::Command, "SHELL", "/bin/true", {"-x"},
                    "0 SHELL"},
        CommandCase{"ConfigWithoutFile", TEventCategory::Config, "", "Main", {"A=1"}, "9 "},
        CommandCase{"ConfigOfAnotherFile", TEventCategory::Config, "Other.INI", "Section", {"Key=V"},
                    "0 Other.INI"}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy of /bin/sleep gets a name no other process has, so only the two children match; the
// event names it under a Windows folder, yet both instances end by SIGKILL.
TEST_F(ManagerTest, EndProcessEndsEveryRunningInstance) {
  WriteHosts(1);
  Make();
  const std::string program = CopyProgram("/bin/sleep", temp_ / "z5-endprocess-test");
  ChildProcess first(program, {"30"}), second(program, {"30"});
  Add(TEventCategory::Command, 31, "ENDPROCESS", "C:\\Tools\\z5-endprocess-test");
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Answers(*manager_), ElementsAre("31 0 ENDPROCESS"));
  EXPECT_EQ(first.WaitSignal(), SIGKILL);
  EXPECT_EQ(second.WaitSignal(), SIGKILL);
}

// The title names the client file in lower case and Data names the section; the new value is
// visible through config_ with no explicit Reload.
TEST_F(ManagerTest, ConfigChangesTheClientFileAndTheSettings) {
  WriteHosts(1);
  Make();
  TServiceEvent& event = Add(TEventCategory::Config, 32, "z5dataclient.ini", "Main");
  event.Param = {"MaxReportRetries=5"};
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Answers(*manager_), ElementsAre("32 0 z5dataclient.ini"));
  EXPECT_EQ(config_->MaxReportRetries(), 5);
}

// A done command, an inbound report and an outbound answer are queued, then a Config event
// rewrites section PendingEvents: the inbound events 40 and 41 go, the outbound 42 and the
// Config's own answer 33 stay, and the section ends empty, the "99=x" line not kept.
TEST_F(ManagerTest, ConfigOfThePendingEventsSectionDropsEveryOtherInboundEvent) {
  WriteHosts(1);
  Make();
  Add(TEventCategory::Command, 40, "RESTART").State = kStateDone;
  Add(TEventCategory::Report, 41, "Q");
  Add(TEventCategory::Response, 42, "Answer").Outbound = true;
  TServiceEvent& event = Add(TEventCategory::Config, 33, "z5dataclient.ini", "PendingEvents");
  event.Param = {"99=x"};
  manager_->EventListUpdated(false);
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Queue(), ElementsAre("Response 33 s0 out", "Response 42 s0 out"));
  const auto stored = platform::IniFile(ClientFile(1)).ReadSectionValues("PendingEvents");
  EXPECT_TRUE(stored.empty());
}

// Each round rewrites the files and makes a new manager; Drop ends the round so the next one's
// files are written with no manager alive. Both words bring MaxReportRetries from 6 back to 3 and
// leave one event in the queue; only CLEAR keeps the Username from the client file, while RESET
// gives "masterclient".
TEST_F(ManagerTest, ClearAndResetDropTheQueueAndRewriteTheClientFile) {
  for (const bool keepService : {true, false}) {
    WriteHosts(1, {}, "", "MaxReportRetries=6\n");
    AppendClientFile(1, "Username=practiceuser\n");
    Make();
    Add(TEventCategory::Report, 41, "Q");
    Add(TEventCategory::Response, 42, "Answer").Outbound = true;
    Add(TEventCategory::Command, 34, keepService ? "CLEAR" : "RESET");
    manager_->EventListUpdated(false);
    manager_->ProcessPendingEvent();
    const std::string word = keepService ? "CLEAR" : "RESET";
    EXPECT_THAT(Answers(*manager_), ElementsAre("34 0 " + word));
    EXPECT_EQ(Queue().size(), 1u) << word;
    EXPECT_EQ(config_->MaxReportRetries(), 3) << word;
    EXPECT_EQ(config_->Username(), keepService ? "practiceuser" : "masterclient") << word;
    Drop();
  }
}

// The SYSINFO answer is a mode-4 response, already done, whose data begins "<OS>.<host>.<user>."
// and carries the memory figures.
TEST_F(ManagerTest, SysInfoAnswersWithTheSystemText) {
  WriteHosts(1);
  Make();
  Add(TEventCategory::Command, 35, "SYSINFO");
  manager_->ProcessPendingEvent();
  const TServiceEvent* answer = Find(TEventCategory::Response, 35);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 4);
  EXPECT_EQ(answer->State, kStateDone);
  EXPECT_EQ(answer->Title, "System Information");
  const std::string expectedStart = TDataClientManager::OSName() + "." +
                                    TDataClientManager::GetLocalHostName() + "." +
                                    TDataClientManager::GetUserLoginName() + ".";
  EXPECT_THAT(answer->Data, StartsWith(expectedStart));
  EXPECT_THAT(answer->Data, HasSubstr("% memory in use."));
  EXPECT_THAT(answer->Data, HasSubstr(" Total Physical Memory in bytes."));
  EXPECT_THAT(answer->Data, EndsWith(" Available Physical Memory in bytes."));
  // A count of one shows SYSINFO leaves no separate mode-0 command answer.
  EXPECT_EQ(Answers(*manager_).size(), 1u);  // no command answer besides
}

// With COMMode set, the message is not shown: it comes straight back as a mode-4 answer carrying
// its own text.
TEST_F(ManagerTest, DisplayMessageUnderTheAutomationObjectComesStraightBack) {
  WriteHosts(1);
  Make();
  manager_->COMMode = true;
  Add(TEventCategory::Command, 36, "displaymessage", "Please call the helpdesk");
  manager_->ProcessPendingEvent();
  const TServiceEvent* answer = Find(TEventCategory::Response, 36);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Mode, 4);
  EXPECT_EQ(answer->Title, "DISPLAYMESSAGE");
  EXPECT_EQ(answer->Data, "Please call the helpdesk");
  EXPECT_EQ(Answers(*manager_).size(), 1u);
}

// REBOOT would answer mode 9 otherwise; in manual mode the event is carried out and no answer is
// queued, so the queue is empty.
TEST_F(ManagerTest, ManualModeQueuesNoAnswers) {
  WriteHosts(1, {}, "", "ManualMode=1\n");
  Make();
  Add(TEventCategory::Command, 37, "REBOOT");
  manager_->ProcessPendingEvent();
  EXPECT_TRUE(Queue().empty());
}

// Per cent is done*100/total, truncated: 2 of 3 gives 66, 50 of 200 gives 25, and a total of 0
// shows 100 rather than dividing by zero. Both progress paths must give the same text.
TEST_F(ManagerTest, ProgressShowsThePerCentDoneAndTheStep) {
  WriteHosts(1);
  Make();
  struct Case {
    std::int32_t total, done;
    const char* expected;
  };
  for (const Case& c : {Case{0, 0, "100% - step"}, Case{1, 0, "0% - step"}, Case{3, 2, "66% - step"},
                        Case{200, 50, "25% - step"}, Case{1, 1, "100% - step"}}) {
    manager_->UpgradeProgress(TProgressRec{c.total, c.done, "step"});
    EXPECT_EQ(manager_->StatusText(), c.expected);
    manager_->MessageProgress(TProgressMessageRec{c.total, c.done, "step"});
    EXPECT_EQ(manager_->StatusText(), c.expected);
  }
}

// ---- Two-pass transfers through the next poll ---------------------------------------------------

TEST_F(ManagerTest, DownloadIsCarriedOutByThePollAndAnsweredInTheNextPass) {
  // The store holds tool.cfg only; the second DOWNLOAD names absent.cfg, which the store does not
  // hold.
  WriteHosts(1);
  StartServer();
  WriteFile(temp_ / "publish/tool.cfg", "new configuration");
  Tool({"publish", temp_ / "publish/tool.cfg"});
  Make();
  const std::string target = temp_ / "installed/tool.cfg";
  std::filesystem::create_directories(temp_ / "installed");
  Add(TEventCategory::Command, 38, "DOWNLOAD", target);
  Add(TEventCategory::Command, 39, "DOWNLOAD", temp_ / "installed/absent.cfg");

  // Each call carries out one event: both become state 1 and outbound, handed to the next poll.
  manager_->ProcessPendingEvent();
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Queue(), ElementsAre("Command 38 s1 out", "Command 39 s1 out"));
  // The poll fetches the published file into place and returns both events to state 2, inbound,
  // for a second pass.
  Poll();
  EXPECT_EQ(ReadFile(target), "new configuration");
  EXPECT_THAT(Queue(), ElementsAre("Command 38 s2", "Command 39 s2"));

  // Second pass: 38 is answered with 0, while 39, whose download failed, throws and is answered
  // with mode 3 and the server's error text.
  manager_->ProcessPendingEvent();
  EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5ClientError);
  const std::vector<std::string> answers = Answers(*manager_);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "38 0 DOWNLOAD");
  EXPECT_THAT(answers[1], StartsWith("39 3 EZ5ServerError: "));
}

}  // namespace
}  // namespace z5::testing
