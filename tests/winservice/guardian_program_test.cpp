// The guardian service as a process: the real data client and the sibling client stand-in, created
// by class identifier on a private session bus, driven by the service's controls (signals), watched
// by the guardian; and its installation against a stand-in systemd manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "client/settings/data_client_config.h"
#include "dbus/z5_data_client_ids.h"
#include "platform/date_time.h"
#include "platform/single_instance.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_systemd_manager.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_application_environment.h"
#include "tests/winservice/fake_logind.h"
#include "winservice/service_installer.h"
#include "winservice/service_timing.h"
#include "winservice/z5_client.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A Windows folder with one practice, a lock folder, a user config folder and a session bus of the
// test's own; the data client and the sibling stand-in registered on it unless a test says not.
class GuardianProgramTest : public ::testing::Test {
 protected:
  GuardianProgramTest()
      : win_(temp_ / "win/"), z5_(temp_ / "z5/"), run_(temp_ / "run"), config_(temp_ / "config"),
        calls_(temp_ / "sibling.calls"), output_(temp_ / "service.out") {
    for (const auto& folder : {win_, z5_ + "Practice1", run_, config_}) std::filesystem::create_directories(folder);
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
    ::setenv("windir", win_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.Address().c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "JOURNAL_STREAM"}) {
      ::unsetenv(name);
    }
    std::ofstream(win_ + "QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" << z5_
                                        << "\nPractice_Code=P1\nPracticeName=Practice 1\n";
    // No poll is due while a test runs: the data client only obeys its automation object.
    std::ofstream(z5_ + "Practice1/Z5DataClient.INI")
        << "[Main]\nLoggingLevel=4\nMainLoopTimerSeconds=1\n[Service]\nServerURL=" << closed_.Origin()
        << "/soap\nNextConnection=" << SettingsDateTimeText(platform::Now() + 1) << "\n";
  }
  ~GuardianProgramTest() override {
    if (service_) ::kill(service_->pid(), SIGKILL);
    service_.reset();
    for (const pid_t pid : {DataClientPid(), SiblingPid()}) {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    for (const char* name : {"windir", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS",
                             "DBUS_SYSTEM_BUS_ADDRESS", kServiceTestTiming}) {
      ::unsetenv(name);
    }
  }

  static int Run(const std::string& program, const std::vector<std::string>& args, const std::string& output = {}) {
    ChildProcess child(program, args, output);
    int status = 0;
    // The test's own bus objects (a stand-in manager) answer while the program runs.
    if (!SpinUntil([&] { return child.TryWait(status); })) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void RegisterDataClient() { ASSERT_EQ(Run(Z5_DATA_CLIENT_PROGRAM, {"/regserver"}), 0); }
  void RegisterSibling(std::vector<std::string> told = {}) {
    told.insert(told.begin(), {"/regserver", "--calls", calls_});
    ASSERT_EQ(Run(W6_CLIENT_PROGRAM, told), 0);
  }

  // Starts the service with a guardian interval and stop wait of the test's choice.
  void StartService(const std::string& timing = "300,10") {
    ::setenv(kServiceTestTiming, timing.c_str(), 1);
    service_ = std::make_unique<ChildProcess>(Z5_SERVICE_PROGRAM, std::vector<std::string>{}, output_);
  }
  // Waits until the service has ended; answers its exit status (-1: killed or still running).
  int ServiceEnded() {
    int status = 0;
    if (!SpinUntil([&] { return service_->TryWait(status); })) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int StopService(int signal = SIGTERM) {
    ::kill(service_->pid(), signal);
    return ServiceEnded();
  }
  // Both clients have been created and started.
  bool ClientsStarted(int starts = 1) {
    return SpinUntil([&] {
      return Count(Log(), "Service status set to Started") >= starts && Count(Calls(), "Start\n") >= starts;
    });
  }

  pid_t PidOf(const char* name) {
    auto* bus = bus_.Connection().interface();
    if (!bus->isServiceRegistered(QString::fromLatin1(name)).value()) return 0;
    return static_cast<pid_t>(bus->servicePid(QString::fromLatin1(name)).value());
  }
  pid_t DataClientPid() { return PidOf(kZ5DataClientBusName); }
  // Both clients have left the bus and the data client's process has ended: a data client that has
  // left the bus may still be on its way out, holding its lock, so a test's next round would find its
  // new data client refused as a second instance.
  bool ClientsGone() {
    return SpinUntil([&] { return DataClientPid() == 0 && SiblingPid() == 0 && !platform::IsSingleInstanceRunning(); });
  }
  // The service started with the data client alone registered, which it has started: its process.
  // Returns once the service's start is over (it has found the sibling absent).
  void GuardTheDataClientAlone(pid_t& client) {
    RegisterDataClient();
    StartService("300,10");
    ASSERT_TRUE(SpinUntil([&] {
      return Count(Log(), "Service status set to Started") == 1 && Count(Output(), "The sibling client is not installed") == 1;
    })) << Output();
    client = DataClientPid();
    ASSERT_GT(client, 0);
  }
  pid_t SiblingPid() { return PidOf("com.corvidsoft.W6Client"); }

  std::string Log() const { return ReadWholeFile(z5_ + "Practice1/LogFiles/Z5DataClient.LOG"); }
  std::string Calls() const { return ReadWholeFile(calls_); }
  std::string Output() const { return ReadWholeFile(output_); }
  std::string UnitFile() const { return config_ + "/systemd/user/Z5Client.service"; }

  TempFolder temp_;
  std::string win_, z5_, run_, config_, calls_, output_;
  PrivateBus bus_;
  PrivateBus system_;  // plays the system bus, where logind would be
  ClosedPort closed_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(GuardianProgramTest, StartingStartsBothClientsByClassAndAStopStopsAndReleasesThem) {
  RegisterDataClient();
  RegisterSibling();
  StartService();
  ASSERT_TRUE(ClientsStarted());
  const pid_t client = DataClientPid(), sibling = SiblingPid();
  ASSERT_GT(client, 0);
  ASSERT_GT(sibling, 0);
  EXPECT_TRUE(platform::IsSingleInstanceRunning());

  EXPECT_EQ(StopService(), 0);
  EXPECT_EQ(Lines(Calls()), (std::vector<std::string>{"Start", "Stop(false) -> true"}));
  EXPECT_EQ(Count(Log(), "Service status set to Stopping"), 1);
  EXPECT_EQ(Count(Log(), "Service status set to Terminated"), 0);
  // Released, both programs started for the service end.
  EXPECT_TRUE(SpinUntil([&] { return DataClientPid() == 0 && SiblingPid() == 0; }));
  EXPECT_TRUE(SpinUntil([&] { return !platform::IsSingleInstanceRunning(); }));
  // Nothing but, where a check came before the stop, the line that the guardian rests.
  for (const std::string& line : Lines(Output())) EXPECT_NE(line.find(kGuardianRests), std::string::npos) << line;
}

TEST_F(GuardianProgramTest, StartingWhileTheDataClientRunsReachesItAndTheGuardianRests) {
  RegisterDataClient();
  RegisterSibling();
  ChildProcess byHand(Z5_DATA_CLIENT_PROGRAM, {});
  ASSERT_TRUE(SpinUntil([&] { return DataClientPid() == byHand.pid(); }));

  StartService("200,10");
  ASSERT_TRUE(ClientsStarted());
  EXPECT_EQ(DataClientPid(), byHand.pid());
  std::this_thread::sleep_for(700ms);  // several guardian intervals: the first check saw it running

  ::kill(byHand.pid(), SIGKILL);
  byHand.Wait();
  std::this_thread::sleep_for(1000ms);  // five more intervals, none of them checks any more
  EXPECT_EQ(DataClientPid(), 0);
  EXPECT_FALSE(platform::IsSingleInstanceRunning());
  EXPECT_EQ(Count(Calls(), "Start\n"), 1);
  // The journal says once that it rests, and what starts the data client again.
  EXPECT_EQ(Count(Output(), kGuardianRests), 1) << Output();
  EXPECT_EQ(StopService(), 0);
}

TEST_F(GuardianProgramTest, ADataClientKilledWhileTheGuardianWatchesIsStartedAgainAsTheSingleInstance) {
  RegisterDataClient();
  RegisterSibling();
  StartService("1500,10");
  ASSERT_TRUE(ClientsStarted());
  const pid_t first = DataClientPid();
  ::kill(first, SIGKILL);  // before the first check

  // The checks that find no lock leave none behind: the new data client takes it.
  ASSERT_TRUE(SpinUntil([&] { return DataClientPid() > 0 && DataClientPid() != first; }));
  EXPECT_TRUE(ClientsStarted(2));
  EXPECT_TRUE(platform::IsSingleInstanceRunning());
  EXPECT_EQ(Count(Log(), "Shown status"), 2) << Log();
  EXPECT_EQ(StopService(), 0);
  EXPECT_TRUE(SpinUntil([&] { return DataClientPid() == 0; }));
}

TEST_F(GuardianProgramTest, AnUnregisteredDataClientFailsTheStartWithOneLogEntry) {
  RegisterSibling();
  StartService();
  EXPECT_EQ(ServiceEnded(), 1);
  const std::string output = Output();
  EXPECT_EQ(Count(output, "Service failed on start: Class not registered: Z5DataClientAuto "
                          "{2197199B-E54F-43A5-830D-068A913C283B}"), 1) << output;
  EXPECT_EQ(Lines(output).size(), 1u) << output;
  EXPECT_NE(output.find("Z5DataClientWinService["), std::string::npos) << output;
  EXPECT_EQ(Calls(), "");  // the sibling is created after the data client
}

TEST_F(GuardianProgramTest, ASiblingThatIsNotRegisteredIsAbsentAndTheDataClientIsGuardedAlone) {
  const std::string warning =
      "The sibling client is not installed (Class not registered: W6ClientAuto "
      "{2A114A99-354B-444F-BF49-49C68CCC87AF}): the data client is guarded without it";
  RegisterDataClient();
  StartService("1000,10");
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Started") == 1; })) << Output();
  const pid_t first = DataClientPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);  // before the first check: the guardian starts it again

  ASSERT_TRUE(SpinUntil([&] { return DataClientPid() > 0 && DataClientPid() != first; }));
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Started") == 2; }));
  ::kill(service_->pid(), SIGUSR1);
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Paused") == 1; }));
  ::kill(service_->pid(), SIGUSR2);
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Started") == 3; }));
  EXPECT_EQ(StopService(), 0);
  EXPECT_TRUE(SpinUntil([&] { return DataClientPid() == 0; }));
  EXPECT_EQ(Count(Output(), warning), 1) << Output();
  EXPECT_EQ(Count(Output(), "Service failed"), 0) << Output();
}

TEST_F(GuardianProgramTest, AGuardianCheckThatFailsIsLoggedAndRepeated) {
  RegisterDataClient();
  RegisterSibling();
  StartService("1500,10");
  ASSERT_TRUE(ClientsStarted());
  // Both before the first check.
  ::kill(DataClientPid(), SIGKILL);
  ASSERT_EQ(Run(Z5_DATA_CLIENT_PROGRAM, {"/unregserver"}), 0);

  ASSERT_TRUE(SpinUntil([&] { return Count(Output(), "Class not registered") >= 2; })) << Output();
  EXPECT_EQ(Count(Output(), "Service failed on"), 0) << Output();
  RegisterDataClient();
  EXPECT_TRUE(SpinUntil([&] { return DataClientPid() > 0; }));
  EXPECT_EQ(StopService(), 0);
}

TEST_F(GuardianProgramTest, PauseAndContinueReachBothClients) {
  RegisterDataClient();
  RegisterSibling();
  StartService();
  ASSERT_TRUE(ClientsStarted());

  ::kill(service_->pid(), SIGUSR1);
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Paused") == 1 && Count(Calls(), "Pause") == 1; }));
  ::kill(service_->pid(), SIGUSR2);
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Started") == 2 && Count(Calls(), "Continue") == 1; }));
  EXPECT_EQ(StopService(), 0);
  EXPECT_EQ(Lines(Calls()), (std::vector<std::string>{"Start", "Pause", "Continue", "Stop(false) -> true"}));
}

TEST_F(GuardianProgramTest, ASiblingThatFailsAPauseOrContinueLeavesTheDataClientReachable) {
  // The data client has each control first; the service's state follows what it passed on, so the
  // next control still reaches the data client.
  for (const char* failing : {"Pause", "Continue"}) {
    SCOPED_TRACE(failing);
    std::filesystem::remove(calls_);
    std::filesystem::remove(output_);
    RegisterDataClient();
    RegisterSibling({"--fail", failing});
    StartService();
    ASSERT_TRUE(ClientsStarted());
    const int paused = Count(Log(), "Service status set to Paused");
    const int started = Count(Log(), "Service status set to Started");

    for (const int signal : {SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2}) {
      const std::string line = signal == SIGUSR1 ? "Service status set to Paused" : "Service status set to Started";
      const int before = Count(Log(), line);
      ::kill(service_->pid(), signal);
      ASSERT_TRUE(SpinUntil([&] { return Count(Log(), line) > before; })) << Output();
    }
    EXPECT_EQ(Count(Log(), "Service status set to Paused"), paused + 2);
    EXPECT_EQ(Count(Log(), "Service status set to Started"), started + 2);
    const std::string failure = std::string(failing) == "Pause" ? "Service failed on pause: W6ClientAuto.Pause failed"
                                                                : "Service failed on continue: W6ClientAuto.Continue failed";
    // The data client logs its new state before the guardian turns to the sibling, so the second
    // failure may still be on its way.
    EXPECT_TRUE(SpinUntil([&] { return Count(Output(), failure) == 2; })) << Output();
    EXPECT_EQ(StopService(), 0);
    EXPECT_EQ(Count(Output(), failure), 2) << Output();
    EXPECT_TRUE(ClientsGone());
  }
}

TEST_F(GuardianProgramTest, AClientThatNeverAnswersTrueIsAskedThirtyTimesThenOnceImmediately) {
  RegisterDataClient();
  RegisterSibling({"--stop-false", "1000"});
  StartService();
  ASSERT_TRUE(ClientsStarted());
  EXPECT_EQ(StopService(), 0);

  std::vector<std::string> expected{"Start"};
  expected.insert(expected.end(), 30, "Stop(false) -> false");
  expected.push_back("Stop(true) -> false");
  EXPECT_EQ(Lines(Calls()), expected);
  EXPECT_TRUE(SpinUntil([&] { return SiblingPid() == 0; }));
}

TEST_F(GuardianProgramTest, ASiblingStopThatFailsIsLoggedAndTheServiceStillStops) {
  RegisterDataClient();
  RegisterSibling({"--fail", "Stop"});
  StartService();
  ASSERT_TRUE(ClientsStarted());
  EXPECT_EQ(StopService(), 0);
  EXPECT_EQ(Count(Output(), "Service failed on stop: W6ClientAuto.Stop failed"), 1) << Output();
  EXPECT_EQ(Count(Log(), "Service status set to Stopping"), 1);
  EXPECT_TRUE(SpinUntil([&] { return SiblingPid() == 0 && DataClientPid() == 0; }));
}

// The user's bus ends and a new one starts at the same address: the data client serves its object
// there again, and the guardian, whose connection died too, reaches it there for its controls and
// its stop.
TEST_F(GuardianProgramTest, ABusThatRestartsIsFoundAgainByBothAndTheStopReachesTheDataClient) {
  pid_t client = 0;
  ASSERT_NO_FATAL_FAILURE(GuardTheDataClientAlone(client));

  bus_.Stop();
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "The data client is not on the session bus") == 1; })) << Log();
  bus_.Start();
  ASSERT_TRUE(SpinUntil([&] {
    return Count(Log(), "The session bus is there again: the automation object is served on it") == 1;
  })) << Log();
  EXPECT_EQ(DataClientPid(), client);

  ::kill(service_->pid(), SIGUSR1);
  ASSERT_TRUE(SpinUntil([&] { return Count(Log(), "Service status set to Paused") == 1; })) << Output();
  EXPECT_EQ(StopService(), 0) << Output();
  EXPECT_EQ(Count(Log(), "Service status set to Stopping"), 1) << Log();
  EXPECT_TRUE(SpinUntil([&] { return !platform::IsSingleInstanceRunning(); }));
  EXPECT_EQ(Count(Output(), "the data client is reached on it"), 1) << Output();
  EXPECT_EQ(Count(Output(), "could not be reached"), 0) << Output();
}

// The bus ends and stays away: the stop cannot reach the data client, says so, and fails rather than
// reading as done.
TEST_F(GuardianProgramTest, AStopThatCannotReachTheRunningDataClientSaysSoAndFails) {
  pid_t client = 0;
  ASSERT_NO_FATAL_FAILURE(GuardTheDataClientAlone(client));

  bus_.Stop();
  EXPECT_EQ(StopService(), 1) << Output();
  EXPECT_EQ(Count(Output(), "The data client could not be reached on the session bus and is still running: "
                            "it was not stopped"), 1) << Output();
  EXPECT_TRUE(platform::IsSingleInstanceRunning());
  EXPECT_EQ(Count(Log(), "Service status set to Stopping"), 0);
  ::kill(client, SIGKILL);  // off the bus, the fixture cannot find it
  EXPECT_TRUE(SpinUntil([&] { return !platform::IsSingleInstanceRunning(); }));
  bus_.Start();
}

TEST_F(GuardianProgramTest, AShutdownPassesTrueFromTheFirstCall) {
  // logind tells a shutdown apart: announced by its signal, or asked for when SIGTERM comes.
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "announced" : "asked for");
    std::filesystem::remove(calls_);
    RegisterDataClient();
    RegisterSibling({"--stop-false", "2"});
    FakeLogind logind(system_.Connection());
    StartService();
    ASSERT_TRUE(ClientsStarted());
    const int terminated = Count(Log(), "Service status set to Terminated");

    logind.StartShutdown(announce);
    EXPECT_EQ(announce ? ServiceEnded() : StopService(), 0);
    EXPECT_EQ(Lines(Calls()), (std::vector<std::string>{"Start", "Stop(true) -> false", "Stop(true) -> false",
                                                        "Stop(true) -> true"}));
    EXPECT_EQ(Count(Log(), "Service status set to Terminated"), terminated + 1);
    EXPECT_EQ(Count(Log(), "Service status set to Stopping"), 0);
    EXPECT_TRUE(ClientsGone());
  }
}

TEST_F(GuardianProgramTest, InstallThenUninstallAgainstTheUserManager) {
  FakeSystemdManager systemd(bus_.Connection());
  EXPECT_EQ(Run(Z5_SERVICE_PROGRAM, {"/INSTALL", "/SILENT"}, output_), 0);
  EXPECT_EQ(ReadWholeFile(UnitFile()), ServiceUnitText(Z5_SERVICE_PROGRAM));
  EXPECT_EQ(systemd.calls, (QStringList{QStringLiteral("EnableUnitFiles Z5Client.service false false"),
                                        QStringLiteral("Reload")}));

  EXPECT_EQ(Run(Z5_SERVICE_PROGRAM, {"-uninstall", "-silent"}, output_), 0);
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(systemd.calls.mid(2), (QStringList{QStringLiteral("DisableUnitFiles Z5Client.service false"),
                                               QStringLiteral("Reload")}));
  EXPECT_EQ(Output(), "");  // silent
}

TEST_F(GuardianProgramTest, WhatAPersonSeesAtTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool manager;
    int status;
    std::string output;  // a part of what it prints
  };
  const Case cases[] = {
      {{"/install"}, true, 0, "Service installed successfully\n"},
      {{"/uninstall"}, true, 0, "Service uninstalled successfully\n"},
      {{"/uninstall"}, true, 1, "Service \"Z5Client\" failed to uninstall with error: \"Z5Client.service is not installed\"\n"},
      {{"/INSTALL", "/SILENT"}, false, 1,
       "Service \"Z5Client\" failed to install with error: \"The systemd user manager is not on the session bus\"\n"},
      {{"/INSTALL", "/QUIET"}, true, 2, "Z5DataClientWinService: Unknown parameter \"/QUIET\"\n\nZ5 Data Client Service"},
      {{"/?"}, true, 0, "Usage: Z5DataClientWinService [/INSTALL | /UNINSTALL] [/SILENT]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::unique_ptr<FakeSystemdManager> systemd;
    if (c.manager) systemd = std::make_unique<FakeSystemdManager>(bus_.Connection());
    std::filesystem::remove(output_);
    EXPECT_EQ(Run(Z5_SERVICE_PROGRAM, c.args, output_), c.status);
    EXPECT_NE(Output().find(c.output), std::string::npos) << Output();
  }
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));  // nothing written without the manager
}

}  // namespace
}  // namespace z5::testing
