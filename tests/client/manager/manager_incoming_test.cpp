// The sibling product's incoming log files, and error reports through the crash reporter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/crash_reporter.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/disk_faults.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// "<ID> <Param>|<Data>|<Title>" of every FileMessage in the queue.
std::vector<std::string> FileMessages(TDataClientManager& manager) {
  // Walks the list under its lock; each FileMessage must also be outbound, already done and carry
  // one parameter.
  TLockedEventList events(manager.Events());
  std::vector<std::string> messages;
  for (const auto& e : *events) {
    if (!e || e->Category != TEventCategory::FileMessage) continue;
    EXPECT_TRUE(e->Outbound);
    EXPECT_EQ(e->State, kStateDone);
    EXPECT_EQ(e->Param.size(), 1u);
    messages.push_back(std::to_string(e->ID) + " " + e->GetParam(0) + "|" + e->Data + "|" + e->Title);
  }
  return messages;
}

// With answer 10 queued the four messages take IDs 11 to 14. A line of two fields yields nothing,
// a fourth field is dropped, ",," gives three empty fields, a 100,000-character field stays whole
// and CRLF endings are taken; the .txt file is left where it is.
TEST_F(ManagerTest, IncomingLogLinesBecomeFileMessagesAndTheFileGoes) {
  WriteHosts(1);
  Make();
  Add(TEventCategory::Response, 10, "queued").Outbound = true;
  const std::string longField(100000, 'x');
  const std::string file = z5_ + "incoming/sibling.LOG";
  WriteFile(file, "p1,data one,title one\r\nonly,two\nf,g,h,ignored\n,,\n" + longField + ",d,t");
  WriteFile(z5_ + "incoming/notes.txt", "a,b,c\n");
  manager_->Run();
  EXPECT_THAT(FileMessages(*manager_),
              ElementsAre("11 p1|data one|title one", "12 f|g|h", "13 ||", "14 " + longField + "|d|t"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(z5_ + "incoming/notes.txt"));
  // The log line names param, title, then data.
  EXPECT_THAT(LogOf(), HasSubstr("TDataClientManager.ProcessW6LogFile (p1, title one, data one)"));
  // Saved for the next poll.
  EXPECT_EQ(platform::IniFile(ClientFile(1)).ReadSectionValues("PendingOutputs").size(), 5u);
}

TEST_F(ManagerTest, FileMessagesReachTheServiceWithTheNextPoll) {
  WriteHosts(1);
  StartServer();
  Make();
  WriteFile(z5_ + "incoming/a.log", "param,data,title\n");
  manager_->Run();
  Poll();
  EXPECT_TRUE(Queue().empty());
  // The received line ends with title, data, param; with an empty queue the message took ID 2.
  EXPECT_THAT(Received(), HasSubstr("P1\t2\t5\t0\ttitle\tdata\tparam"));
}

// A sibling's folder that this user may read but not change: each file's lines go out once, and
// the file that stays is reported once; a new file written under the same name is new work.
TEST_F(ManagerTest, AnIncomingLogThatCannotBeRemovedIsQueuedOnce) {
  Z5_UNDER_DISK_FAULTS();
  WriteHosts(1);
  Make();
  const std::string folder = z5_ + "incoming/";
  WriteFile(folder + "sibling.log", "p1,data,title\n");
  DiskFaults::RefuseRemoval(folder, EACCES);
  // Three ticks against the same unremovable file still queue its lines once.
  for (int tick = 0; tick < 3; ++tick) manager_->Run();
  EXPECT_THAT(FileMessages(*manager_), ElementsAre("2 p1|data|title"));
  const std::string log = LogOf();
  const std::string note = "Cannot remove the incoming log file " + folder + "sibling.log (Permission denied)";
  EXPECT_NE(log.find(note), std::string::npos);
  // First and last match at the same place: the note appears exactly once.
  EXPECT_EQ(log.find(note), log.rfind(note));

  DiskFaults::Clear();
  std::filesystem::remove(folder + "sibling.log");
  // Same name, new content: it is new work, taking ID 3, and this time it is removed.
  WriteFile(folder + "sibling.log", "p2,more data,more\n");
  manager_->Run();
  EXPECT_THAT(FileMessages(*manager_), ElementsAre("2 p1|data|title", "3 p2|more data|more"));
  EXPECT_FALSE(std::filesystem::exists(folder + "sibling.log"));
}

// The file that stays is remembered with the queue: a restart does not send its lines again, and
// once the file is gone the client file forgets it.
TEST_F(ManagerTest, AnIncomingLogThatCannotBeRemovedIsNotQueuedAgainAfterARestart) {
  Z5_UNDER_DISK_FAULTS();
  WriteHosts(1);
  // ReadEvents loads the queue from the client file, as a program start does.
  Make().ReadEvents();
  const std::string folder = z5_ + "incoming/";
  WriteFile(folder + "sibling.log", "p1,data,title\n");
  DiskFaults::RefuseRemoval(folder, EACCES);
  manager_->Run();
  ASSERT_THAT(FileMessages(*manager_), ElementsAre("2 p1|data|title"));

  // Two restarts of two ticks each: the remembered file is not read again.
  for (int start = 0; start < 2; ++start) {
    Drop();
    Make().ReadEvents();
    for (int tick = 0; tick < 2; ++tick) manager_->Run();
    EXPECT_THAT(FileMessages(*manager_), ElementsAre("2 p1|data|title")) << "start " << start;
  }
  // One entry remembers the file that stayed.
  EXPECT_EQ(platform::IniFile(ClientFile(1)).ReadSection("IncomingLogsLeft").size(), 1u);

  DiskFaults::Clear();
  std::filesystem::remove(folder + "sibling.log");
  manager_->Run();
  // Once the file is gone a single tick clears the entry.
  EXPECT_TRUE(platform::IniFile(ClientFile(1)).ReadSection("IncomingLogsLeft").empty());
}

// ---- Error reports --------------------------------------------------------------------------------

class ErrorReportTest : public ManagerTest {
 protected:
  // Crash logs go to the temp folder, and the reporter's hook forwards each report to the manager,
  // as the program wires them.
  void Start(const std::string& clientLines) {
    WriteHosts(1, {}, "", clientLines);
    Make();
    reporter_.SetOutputFolder(temp_.path());
    reporter_.SetOnExceptionNotify(
        [this](const platform::TCrashRecord& record, platform::TCrashStep step, bool& goAhead) {
          manager_->ExceptionNotify(record, step, goAhead);
        });
  }

  // A tick whose command fails, handled as the program's event loop handles what escapes.
  platform::TCrashRecord FailingTick() {
    // SHELL of a program that is not there makes the tick throw.
    Add(TEventCategory::Command, 80, "SHELL", "/nonexistent/z5-program");
    try {
      manager_->Run();
    } catch (...) {
      return reporter_.HandleException(std::current_exception());
    }
    // Reached only if Run returned normally; the empty record then fails the callers' checks.
    ADD_FAILURE() << "the tick did not fail";
    return {};
  }

  // Every event except responses, despite the name, as "<Category> <ID> s<State> <Title>".
  std::vector<std::string> Outbound() {
    TLockedEventList events(manager_->Events());
    std::vector<std::string> out;
    for (const auto& e : *events) {
      if (e && e->Category != TEventCategory::Response) {
        out.push_back(e->CategoryName() + " " + std::to_string(e->ID) + " s" + std::to_string(e->State) +
                      " " + e->Title);
      }
    }
    return out;
  }

  platform::TCrashReporter reporter_{"test_manager"};
};

TEST_F(ErrorReportTest, AnEscapingExceptionQueuesAnErrorEventOnly) {
  Start("");
  FailingTick();
  // The error event has ID 0, state 0 and the exception text as title; the failed command itself
  // no longer appears.
  EXPECT_THAT(Outbound(), ElementsAre("Error 0 s0 EZ5ClientError: ShellExecute failed (/nonexistent/z5-program)"));
  EXPECT_THAT(LogOf(), HasSubstr("\"ERROR \",\"EZ5ClientError: ShellExecute failed"));
}

TEST_F(ErrorReportTest, ManualModeReportsNothing) {
  Start("ManualMode=1\n");
  FailingTick();
  EXPECT_THAT(Outbound(), IsEmpty());
}

TEST_F(ErrorReportTest, WithAutoSendTheCrashLogIsUploadedAndTheUploadAnswered) {
  Start("AutoSendErrorLogs=1\n");
  StartServer();
  const platform::TCrashRecord record = FailingTick();
  // An empty log file name means the crash log was not saved; SaveError tells why.
  ASSERT_FALSE(record.LogFileName.empty()) << record.SaveError;
  EXPECT_THAT(Outbound(), ElementsAre("Error 0 s0 EZ5ClientError: ShellExecute failed (/nonexistent/z5-program)",
                                      "Command 0 s1 UPLOAD"));
  manager_->EventListUpdated(false);
  Poll();
  const std::string name = std::filesystem::path(record.LogFileName).filename();
  // The upload lands under the practice code with the crash log's own file name and content.
  EXPECT_EQ(ReadFile(server_->Store() + "/uploads/P1/" + name), ReadFile(record.LogFileName));
  EXPECT_THAT(Outbound(), ElementsAre("Command 0 s2 UPLOAD"));
  // This tick answers the UPLOAD, and the next poll sends that answer.
  manager_->Run();
  Poll();
  EXPECT_TRUE(Queue().empty());
  const std::string received = Received();
  // The error goes out as mode 6 and the UPLOAD answer as mode 4.
  EXPECT_THAT(received, HasSubstr("P1\t0\t6\t0\tEZ5ClientError: ShellExecute failed"));
  EXPECT_THAT(received, HasSubstr("P1\t0\t4\t0\tUPLOAD"));
}

}  // namespace
}  // namespace z5::testing
