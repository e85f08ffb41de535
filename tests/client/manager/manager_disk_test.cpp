// The data client on a full or failing disk: the practice folder (client file, work folder, result
// archives) refuses writes while the log, kept elsewhere, records what happens. The client file keeps
// its last good queue, the client goes on ticking, and once the disk takes writes again the queue is
// saved and the report that could not be packed runs again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/crash_reporter.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/disk_faults.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;


class ManagerDiskTest : public ManagerTest {
 protected:
  ManagerDiskTest() : practice_(z5_ + "Practice1"), logs_(temp_ / "logs/") {}

  // One host whose log lies outside the practice folder, and the program's crash reporter, which
  // hands what escapes a tick to the manager as the program's event loop does.
  void MakeClient() {
    UseQueryKit();
    WriteHosts(1, {}, "", "LogFileName=" + logs_ + "Z5DataClient.log\n");
    Make();
    reporter_.SetOutputFolder(logs_);
    reporter_.SetOnExceptionNotify([this](const platform::TCrashRecord& record, platform::TCrashStep step,
                                          bool& goAhead) { manager_->ExceptionNotify(record, step, goAhead); });
  }

  // One timer tick of the program, with the job it starts pumped to its end.
  void Tick() {
    try {
      manager_->Run();
    } catch (...) {
      reporter_.HandleException(std::current_exception());
    }
    ASSERT_TRUE(PumpUntil([&] { return !manager_->IsBusy(); }));
  }

  std::string Log() const { return ReadFile(logs_ + "Z5DataClient.LOG"); }

  // A server message and a report are queued and saved; the disk breaks; the message is carried
  // out and the report's query runs, but neither the queue nor the result archive can be written;
  // the disk mends and the next ticks catch up.
  void BreakAndMend(const std::function<void()>& breakDisk, const std::function<void()>& mendDisk,
                    const std::string& reason) {
    MakeClient();
    Add(TEventCategory::Response, 50, "hello");
    TServiceEvent& report = Add(TEventCategory::Report, 60, "Blood pressure", "R60");
    report.SetGUIDText(kBloodPressureQuery);
    report.Param = {"Audit Date=01/12/2026"};
    report.AutoRun = true;
    manager_->WriteEvents();
    const std::string saved = ReadFile(ClientFile(1));

    breakDisk();
    Tick();  // the message is carried out; its removal cannot be saved, which is reported once
    EXPECT_EQ(ReadFile(ClientFile(1)), saved);
    EXPECT_THAT(Log(), HasSubstr("EIniFileException: Unable to write to " + ClientFile(1)));
    EXPECT_THAT(Queue(), ElementsAre("Report 60 s0", StartsWith("Error ")));

    Tick();  // the tick goes on: the query runs; its archive cannot be written, and the report stays
    EXPECT_EQ(ReadFile(ClientFile(1)), saved);
    EXPECT_THAT(Log(), HasSubstr("Sleep after error(1): (TSQLThread.Execute) Cannot write result archive"));
    EXPECT_THAT(Log(), HasSubstr(reason));
    EXPECT_THAT(Queue(), ElementsAre("Report 60 s0", StartsWith("Error ")));
    EXPECT_FALSE(std::filesystem::exists(config_->TrashFolder() + "R60.ZIP"));

    mendDisk();
    Tick();  // the queue is saved first, then the report runs again
    EXPECT_THAT(Log(), HasSubstr("Pending work saved to " + ClientFile(1)));
    EXPECT_THAT(Queue(), ElementsAre(StartsWith("Error "), "Report 60 s0 out"));
    EXPECT_TRUE(std::filesystem::exists(config_->TrashFolder() + "R60.ZIP"));
    const platform::IniFile client(ClientFile(1));
    EXPECT_TRUE(client.ReadSection("PendingEvents").empty());
    EXPECT_THAT(client.ReadSection("PendingOutputs"), ElementsAre("0", "60"));
    EXPECT_TRUE(manager_->Healthy());
  }

  std::string practice_;  // the client file, the work folder and the archives
  std::string logs_;      // the log and the crash logs, on a disk that works
  platform::TCrashReporter reporter_{"Z5DataClient"};
};

TEST_F(ManagerDiskTest, AFullFileSystemHoldsTheLastGoodQueueAndTheClientCatchesUp) {
  SmallFileSystem disk(practice_, 512 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  BreakAndMend([&] { disk.Fill(); }, [&] { disk.Free(); }, "No space left on device");
}

// The archive is packed but cannot take the name the poll uploads it under: the report is not
// lost but fails like one whose archive could not be written, and runs again.
TEST_F(ManagerDiskTest, AnArchiveThatCannotTakeItsNameFailsTheReportWhichRunsAgain) {
  MakeClient();
  TServiceEvent& report = Add(TEventCategory::Report, 60, "Blood pressure", "R60");
  report.SetGUIDText(kBloodPressureQuery);
  report.Param = {"Audit Date=01/12/2026"};
  report.AutoRun = true;
  const std::string upload = config_->TrashFolder() + "R60.ZIP";
  std::filesystem::create_directories(upload);
  WriteFile(upload + "/in the way", "x");

  Tick();
  EXPECT_THAT(Log(), HasSubstr("Sleep after error(1): Failed to copy "));
  EXPECT_THAT(Queue(), ElementsAre("Report 60 s0"));
  EXPECT_EQ(platform::IniFile(ClientFile(1)).ReadSection("PendingEvents"), std::vector<std::string>{"60"});

  std::filesystem::remove_all(upload);
  Tick();
  EXPECT_THAT(Queue(), ElementsAre("Report 60 s0 out"));
  EXPECT_TRUE(std::filesystem::is_regular_file(upload));
}

// The guardian's Start and Continue read the client file again. While the disk refuses the queue,
// that file is stale and memory's copy is the only whole one: it stays, and once the disk takes
// writes again it is saved before anything is read.
TEST_F(ManagerDiskTest, StartOrContinueKeepsTheWorkThatCouldNotBeSaved) {
  Z5_UNDER_DISK_FAULTS();
  MakeClient();
  Add(TEventCategory::Response, 50, "hello");
  manager_->WriteEvents();
  DiskFaults::FailAll(practice_, ENOSPC);
  Tick();  // the message is carried out and the refused save reported: memory alone knows both
  ASSERT_THAT(Queue(), ElementsAre(StartsWith("Error ")));
  ASSERT_EQ(platform::IniFile(ClientFile(1)).ReadSection("PendingEvents"), std::vector<std::string>{"50"});

  manager_->RereadEvents();
  EXPECT_THAT(Queue(), ElementsAre(StartsWith("Error ")));
  EXPECT_THAT(Log(), HasSubstr("The queue keeps its work not yet saved to " + ClientFile(1)));

  DiskFaults::Clear();
  manager_->RereadEvents();
  EXPECT_THAT(Queue(), ElementsAre(StartsWith("Error ")));
  EXPECT_TRUE(platform::IniFile(ClientFile(1)).ReadSection("PendingEvents").empty());
  EXPECT_EQ(platform::IniFile(ClientFile(1)).ReadSection("PendingOutputs"), std::vector<std::string>{"0"});
}

class ManagerFailingDiskTest : public ManagerDiskTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManagerFailingDiskTest, HoldsTheLastGoodQueueAndTheClientCatchesUp) {
  Z5_UNDER_DISK_FAULTS();
  const int error = GetParam();
  BreakAndMend([&] { DiskFaults::FailAll(practice_, error); }, [] { DiskFaults::Clear(); }, std::strerror(error));
}

INSTANTIATE_TEST_SUITE_P(Errors, ManagerFailingDiskTest, ::testing::Values(ENOSPC, EIO),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == EIO ? "EIO" : "ENOSPC"; });

}  // namespace
}  // namespace z5::testing
