// z5ctl as a person and a script use it: the real data client, headless on a private session bus,
// polling a real z5-dataservice on loopback; z5ctl run as a program, its output and exit status read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/service/deployment_settings.h"
#include "client/settings/data_client_config.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

// err is filled from a file, because RunShell captures only standard output here.
struct CtlResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own folder with a practice deployment and a data service store. The data
// client starts only through StartClient, so the first test meets z5ctl with no client running.
class Z5CtlTest : public ::testing::Test {
 protected:
  // temp_ is declared before practice_ and store_, so its path exists when they are built from it.
  // The account created here uses the deployment's username and default service password, which
  // the client logs in with.
  Z5CtlTest() : practice_(temp_.path()), store_(temp_ / "store") {
    // A 200 ms main-loop tick keeps the client quick to react, so the WaitUntil loops finish soon.
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "200"}});
    EXPECT_EQ(RunDataServiceTool({"account", "--store", store_, "--username", DataClientDeployment::kUsername,
                                  "--password", TDeploymentSettings().ServicePasswordDefault})
                  .status,
              0);
  }

  // The client file with its next poll hours away, within the interval between polls (it polls when
  // told), and the data client started.
  void StartClient(const std::string& url) {
    practice_.WriteClient(url, {{"LoggingLevel", "4"}});
    platform::IniFile(practice_.ClientFile())
        .WriteString("Service", "NextConnection", SettingsDateTimeText(platform::Now() + 0.2));
    client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
    // An ASSERT in a helper returns only from the helper; the test records the failure and goes
    // on.
    ASSERT_TRUE(WaitUntil([&] { return Ctl("status").status == 0; })) << Ctl("status").err;
  }
  ~Z5CtlTest() override {
    // client_ is null when StartClient was never called, as in the first test.
    if (client_) {
      ::kill(client_->pid(), SIGTERM);
      client_->Wait();
    }
  }

  CtlResult Ctl(const std::string& arguments) const {
    CtlResult result;
    // Every call overwrites the same error file, so result.err holds only this call's standard
    // error.
    const std::string err = temp_ / "ctl.err";
    result.status = RunShell(ShellQuote(Z5CTL_PROGRAM) + " " + arguments + " 2>" + ShellQuote(err), &result.out);
    result.err = ReadWholeFile(err);
    return result;
  }
  QJsonDocument Json(const std::string& arguments) const {
    const CtlResult result = Ctl("--json " + arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    // Output that is not JSON gives a null document, so the lookups made by callers then fail.
    return QJsonDocument::fromJson(QByteArray::fromStdString(result.out));
  }
  QJsonObject Status() const { return Json("status").object(); }
  void Enqueue(int category, const std::string& title, const std::string& data = {}) const {
    EXPECT_EQ(RunDataServiceTool({"enqueue", "--store", store_, "--practice", DataClientDeployment::kPracticeCode,
                                  "--category", std::to_string(category), "--title", title, "--data", data})
                  .status,
              0);
  }
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = temp_ / name;
    std::ofstream(path) << text;
    return path;
  }

  TempFolder temp_;
  DataClientDeployment practice_;
  std::string store_;
  ClosedPort closed_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(Z5CtlTest, WhatItSaysWhenItCannotDoAnything) {
  struct Case {
    std::string arguments;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  } cases[] = {
      {"--help", 0, "Exit status: 0 done; 1 refused by the data client", ""},
      {"--version", 0, "z5ctl 1.", ""},
      {"", 2, "", "A subcommand is required"},
      {"restart", 2, "", "z5ctl: unknown command \"restart\" (z5ctl --help lists them)\n"},
      {"periods set", 2, "", "FILE is required"},
      {"status", 3, "", "z5ctl: the data client is not running in this session (com.corvidsoft.Z5DataClient is not "
                        "on the session bus)"},
      {"poll", 3, "", "the data client is not running"},
  };
  // An empty expected out or err always matches, since find("") is 0, so each case checks only the
  // stream it names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CtlResult result = Ctl(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + temp_ / "no-bus").c_str(), 1);
  const CtlResult result = Ctl("status");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err.rfind("z5ctl: no session bus (", 0), 0u) << result.err;
}

TEST_F(Z5CtlTest, StatusQueuePollPauseAndContinueAgainstARealDataService) {
  DataServiceProcess service(store_, 0);
  StartClient(service.Url());

  CtlResult status = Ctl("status");
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("State:             running\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Active host:       1 of 1: Practice 1 (P1)\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Last poll:         none since the client started\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Queue:             empty\n"), std::string::npos) << status.out;
  EXPECT_EQ(Ctl("queue").out, "The queue is empty.\n");

  // Paused, the client fetches what a poll brings and carries none of it out.
  const CtlResult paused = Ctl("pause");
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "The data client is paused.\n");
  EXPECT_EQ(Status()["State"].toString(), "paused");
  // The records go in while the client is paused, so the poll fetches them and leaves them queued.
  Enqueue(2, "SYSINFO");
  Enqueue(2, "GETREPOSITORY");
  Enqueue(1, "Diabetes audit", "A81001_7");
  const CtlResult poll = Ctl("poll");
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out, "The data client is polling.\n");
  // LastPoll stays empty until a poll has finished, so this waits for the poll's end.
  ASSERT_TRUE(WaitUntil([&] { return !Status()["LastPoll"].toString().isEmpty(); }));

  const QJsonObject after = Status();
  EXPECT_EQ(after["LastPollOutcome"].toString(), "logged in");
  EXPECT_EQ(after["State"].toString(), "paused");
  EXPECT_EQ(after["QueueLength"].toInt(), 3);
  // Category 2 is counted as Command and category 1 as Report.
  EXPECT_EQ(after["Queue"].toObject(), (QJsonObject{{"Command", 2}, {"Report", 1}}));
  const std::string queue = Ctl("queue").out;
  // The text groups the records by category but numbers them straight through: 1 and 2 are
  // commands, and 3 is the report.
  EXPECT_NE(queue.find("Command\n  1      Inbound   SYSINFO\n  2      Inbound   GETREPOSITORY\nReport\n  3      "
                       "Inbound   Diabetes audit  A81001_7\n"),
            std::string::npos)
      << queue;
  const QJsonArray groups = Json("queue").array();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0].toObject()["Category"].toString(), "Command");
  EXPECT_EQ(groups[0].toObject()["Records"].toArray().size(), 2);
  EXPECT_EQ(groups[1].toObject()["Records"].toArray()[0].toObject()["Title"].toString(), "Diabetes audit");

  // Continued, it carries the commands out: their answers wait for the next poll.
  EXPECT_EQ(Ctl("continue").out, "The data client is running.\n");
  // Once the commands are carried out, each leaves an answer, so at least two Response records
  // wait for the next poll.
  ASSERT_TRUE(WaitUntil([&] { return Status()["Queue"].toObject()["Command"].toInt() == 0; }));
  EXPECT_GE(Status()["Queue"].toObject()["Response"].toInt(), 2);
  // The log names z5ctl as the source of the pause.
  EXPECT_NE(practice_.Log().find("Service status set to Paused by z5ctl"), std::string::npos);
}

// The practice policy as the running client reads it, and a command of the data service that it
// refuses: answered 3 with the key's name, and an error in the client's log.
TEST_F(Z5CtlTest, StatusShowsThePolicyInForceAndTheClientAnswersWhatItRefuses) {
  // RunPrograms names an empty folder, so /bin/true lies outside it. EndProcesses and ConfigFiles
  // are left unwritten and show as "not set (no bound)".
  const std::string allowed = temp_ / "allowed";
  std::filesystem::create_directories(allowed);
  platform::IniFile deployment(practice_.WindowsFolder() + "Z5Deploy.INI");
  deployment.WriteString("Policy", "RunPrograms", allowed);
  deployment.WriteString("Policy", "WriteFolders", "");
  deployment.WriteString("Policy", "ReadFolders", "*");
  DataServiceProcess service(store_, 0);
  // The policy file is written before the client starts, so the running client reads it.
  StartClient(service.Url());

  const CtlResult status = Ctl("status");
  EXPECT_NE(status.out.find("Policy:            [Policy] of " + practice_.WindowsFolder() + "Z5Deploy.INI\n"
                            "  RunPrograms:     " + allowed + "\n"
                            "  EndProcesses:    not set (no bound)\n"
                            "  WriteFolders:    nothing\n"
                            "  ReadFolders:     * (everything)\n"
                            "  ConfigFiles:     not set (no bound)\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(Status()["Policy"].toObject()["RunPrograms"].toString().toStdString(), allowed);

  Enqueue(2, "SHELL", "/bin/true");
  EXPECT_EQ(Ctl("poll").status, 0);
  const std::string refusal = "The program /bin/true is refused by the practice policy: [Policy] RunPrograms in " +
                              practice_.WindowsFolder() + "Z5Deploy.INI does not allow it";
  // The log entry is in its comma-separated form, with the level padded to "ERROR ".
  ASSERT_TRUE(WaitUntil([&] { return practice_.Log().find("\"ERROR \",\"" + refusal + "\"") != std::string::npos; }))
      << practice_.Log();
  // The answer goes out with the next poll.
  ASSERT_TRUE(WaitUntil([&] { return Status()["Polling"].toBool() == false; }));
  EXPECT_EQ(Ctl("poll").status, 0);
  ASSERT_TRUE(WaitUntil([&] {
    // The refusal reaches the store only after the second poll delivers it.
    return RunDataServiceTool({"received", "--store", store_}).out.find("\t3\t" + refusal) != std::string::npos;
  })) << RunDataServiceTool({"received", "--store", store_}).out;
}

TEST_F(Z5CtlTest, APollWhileOneIsUnderWayIsRefusedAsBusy) {
  // Judging by what the test waits for, the stalled service keeps the client's poll open, leaving
  // the client "busy" until the service stops.
  DataServiceProcess service(store_, 0, {"--stall", "GetEvents"});
  StartClient(service.Url());
  EXPECT_EQ(Ctl("poll").status, 0);
  ASSERT_TRUE(WaitUntil([&] { return Status()["State"].toString() == "busy"; }));
  const CtlResult again = Ctl("poll");
  // Status 1 is a refusal by the data client; the reason is given in parentheses.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("z5ctl: The data client is busy ("), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("): no poll started"), std::string::npos) << again.err;
  EXPECT_TRUE(Status()["Polling"].toBool());
  service.Stop();
  // Stopping the service ends the stalled poll, and the state goes back to running.
  EXPECT_TRUE(WaitUntil([&] { return Status()["State"].toString() == "running"; }));
}

TEST_F(Z5CtlTest, PeriodsArePrintedAndSetWithTheDialogsCheck) {
  // Nothing listens at the closed port, so the periods are tested without any poll reaching a
  // service.
  StartClient(closed_.Origin() + "/soap");
  const std::string allDay =
      "Monday     00:00:00  23:59:59\nTuesday    00:00:00  23:59:59\nWednesday  00:00:00  23:59:59\n"
      "Thursday   00:00:00  23:59:59\nFriday     00:00:00  23:59:59\nSaturday   00:00:00  23:59:59\n"
      "Sunday     00:00:00  23:59:59\n";
  EXPECT_EQ(Ctl("periods").out, allDay);
  const std::string week = "Monday 08:00 18:00\nTuesday 08:00 18:00\nWednesday 08:00 18:00\nThursday 08:00 18:00\n"
                           "Friday 08:00 18:00\nSaturday 09:00 12:00\n";
  // A snapshot of the client file, so the refused cases can be shown to change nothing.
  const std::string before = ReadWholeFile(practice_.ClientFile());

  struct Case {
    std::string arguments;
    int status;
    std::string err;
  } refused[] = {
      {"periods set " + WriteFile("clash", "Sunday 22:00 02:00\n" + week), 1,
       "z5ctl: Time clash: The activity start time must be before the end time (Sunday 22:00:00 to 02:00:00)\n"},
      {"periods set " + WriteFile("short", week), 4, "short: Sunday is missing: every day needs a line\n"},
      {"periods set " + WriteFile("typo", "Sunday 10:00 1600\n" + week), 4,
       "typo: Line 1: \"1600\" is not a time of day (HH:MM or HH:MM:SS)\n"},
      {"periods set " + temp_ / "missing", 4, "z5ctl: cannot read " + temp_ / "missing"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments);
    const CtlResult result = Ctl(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadWholeFile(practice_.ClientFile()), before);

  // The argument "-" makes z5ctl read the periods from standard input.
  const CtlResult set = Ctl("periods set - < " + WriteFile("week", week + "Sunday 10:00 16:00\n"));
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "The data client is using the new periods.\n");
  const QJsonArray days = Json("periods").array();
  ASSERT_EQ(days.size(), 7);
  // Days run Monday to Sunday, so index 6 is Sunday.
  EXPECT_EQ(days[6].toObject(), (QJsonObject{{"Day", "Sunday"}, {"Start", "10:00:00"}, {"End", "16:00:00"}}));
  const platform::IniFile client(practice_.ClientFile());
  // The saved periods are "<Day> start" and "<Day> end" keys of ActivePeriods, with seconds added.
  EXPECT_EQ(client.ReadString("ActivePeriods", "Monday start", ""), "08:00:00");
  EXPECT_EQ(client.ReadString("ActivePeriods", "Saturday end", ""), "12:00:00");
}

// With several practices the active host changes at every tick: the periods are those of the host
// the command names by practice code, and a command that names none is refused, changing nothing.
TEST_F(Z5CtlTest, WithSeveralPracticesPeriodsNameTheirHostByPracticeCode) {
  // Both practices point Z5Dir at the folder two levels above the first practice's folder.
  const std::string z5 = std::filesystem::path(practice_.PracticeFolder()).parent_path().parent_path().string() + "/";
  std::ofstream(practice_.WindowsFolder() + "QKHosts.INI")
      << "[Practices]\nCount=2\n[Practice1]\nZ5Dir=" << z5 << "\nPractice_Code=P1\nPracticeName=Practice 1\n"
      << "[Practice2]\nZ5Dir=" << z5 << "\nPractice_Code=P2\nPracticeName=Practice 2\n";
  const std::string second = z5 + "Practice2/Z5DataClient.INI";
  std::filesystem::create_directories(z5 + "Practice2");
  StartClient(closed_.Origin() + "/soap");
  // The second client file is a copy of the first, made after start-up, so both begin with all-day
  // periods.
  std::filesystem::copy_file(practice_.ClientFile(), second, std::filesystem::copy_options::overwrite_existing);
  const std::string week = WriteFile("week", "Monday 08:00 18:00\nTuesday 08:00 18:00\nWednesday 08:00 18:00\n"
                                             "Thursday 08:00 18:00\nFriday 08:00 18:00\nSaturday 09:00 12:00\n"
                                             "Sunday 10:00 16:00\n");
  const auto mondayStart = [](const std::string& file) {
    return platform::IniFile(file).ReadString("ActivePeriods", "Monday start", "");
  };

  // Without --practice, both setting and printing the periods are refused with status 1.
  for (const std::string& arguments : {"periods set " + week, std::string("periods")}) {
    const CtlResult refused = Ctl(arguments);
    EXPECT_EQ(refused.status, 1) << arguments;
    EXPECT_NE(refused.err.find("This data client serves 2 practices (P1, P2): name one with --practice CODE"),
              std::string::npos)
        << refused.err;
  }
  const CtlResult unknown = Ctl("periods set " + week + " --practice X9");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("No practice of this data client has the code X9"), std::string::npos) << unknown.err;
  // The unknown code X9 changes neither file.
  EXPECT_EQ(mondayStart(practice_.ClientFile()), "00:00:00");
  EXPECT_EQ(mondayStart(second), "00:00:00");

  // The lower-case "p2" is accepted: the practice code is matched without regard to case.
  const CtlResult set = Ctl("periods set " + week + " --practice p2");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(mondayStart(second), "08:00:00");
  EXPECT_EQ(mondayStart(practice_.ClientFile()), "00:00:00");
  // The first 29 characters are the Monday line with its start and end columns.
  EXPECT_EQ(Ctl("periods --practice P2").out.substr(0, 29), "Monday     08:00:00  18:00:00");
  EXPECT_EQ(Ctl("periods --practice P1").out.substr(0, 29), "Monday     00:00:00  23:59:59");
  EXPECT_EQ(mondayStart(second), "08:00:00");
  EXPECT_NE(Ctl("periods --help").out.find("--practice"), std::string::npos);
}

}  // namespace
}  // namespace z5::testing
