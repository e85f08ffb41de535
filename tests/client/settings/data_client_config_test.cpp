/*
 * Exercises the client configuration object built by the fixture's MakeConfig. The tests cover
 * defaults with empty files, the deployment file, the hosts list and each host's client file, and
 * setters that write only changes. They also cover password sealing, the connection schedule and
 * clock steps, active periods, service Config events, resets, the installer folder and mapped
 * drives. The tests control the current time through now_ and the files through WriteFile,
 * WriteHosts and ClientFileOf, so each expected date or path follows from values set in the test
 * itself.
 */
#include "client/settings/data_client_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/service/date_texts.h"
#include "client/service/z5_errors.h"
#include "client/settings/data_client_log.h"
#include "client/settings/password_protection.h"
#include "platform/fake_network_drives.h"
#include "platform/ini_profile.h"
#include "settings_fixture.h"

namespace z5 {
namespace {

using platform::EncodeTime;
using platform::IniFile;
using testing::At;
using testing::SettingsTest;

using ConfigDefaults = SettingsTest;

TEST_F(ConfigDefaults, FromEmptyFiles) {
  auto config = MakeConfig();
  // Even with no hosts file there is one host, host 1, whose section and folder are both
  // Practice1.
  EXPECT_EQ(config->HostCount(), 1);
  EXPECT_EQ(config->ActiveHost(), 1);
  EXPECT_FALSE(config->EnterpriseMode());
  EXPECT_EQ(config->HostSection(), "Practice1");
  EXPECT_EQ(config->PracticeName(), "Unknown");
  EXPECT_EQ(config->PracticeCode(), "Unknown");
  EXPECT_EQ(config->AlternativePracticeCode(), "UnknownAlt");
  EXPECT_EQ(config->Alias(), "Unknown");
  EXPECT_EQ(config->ClinicalSystemsid(), 0);
  EXPECT_EQ(config->Z5Dir(), "/opt/corvidsoft/z5/");
  EXPECT_EQ(config->IniFileName(), "/opt/corvidsoft/z5/Practice1/Z5DataClient.INI");
  // With a single host the caption is just name and code in brackets; several hosts add a Host n/m
  // prefix, as shown further down.
  EXPECT_EQ(config->HostCaption(), "Unknown (Unknown)");
  EXPECT_EQ(config->WindowsFolder(), win_);

  EXPECT_EQ(config->LogFileName(), "/opt/corvidsoft/z5/Practice1/LogFiles/Z5DataClient.log");
  EXPECT_EQ(config->ArchiveFolder(), "/opt/corvidsoft/z5/Practice1/Z5Archive/");
  EXPECT_EQ(config->TrashFolder(), "/opt/corvidsoft/z5/Practice1/Temp/");
  EXPECT_EQ(config->OutputFolder(), "/opt/corvidsoft/z5/Practice1/Z5Output/");
  EXPECT_EQ(config->LogMaxKb(), 256u);
  EXPECT_EQ(config->LoggingLevel(), 2);
  EXPECT_FALSE(config->ManualMode());
  EXPECT_FALSE(config->ClientActive());
  EXPECT_EQ(config->MainLoopTimerSeconds(), 60);
  EXPECT_FALSE(config->AutoSendErrorLogs());
  EXPECT_EQ(config->MaxReportRetries(), 3);
  EXPECT_TRUE(platform::SameDateTime(config->MaxReportTime(), EncodeTime(5, 0, 0, 0)));
  EXPECT_EQ(config->FailedReportRetry(), 0);
  EXPECT_EQ(config->ServerURL(), "https://localhost:8099/z5/z5dataclientservice.dll/soap");
  EXPECT_EQ(config->PollServerMinutes(), 360);
  // With no stored NextConnection the next call is now, so a connection is due at once.
  EXPECT_EQ(config->NextConnection(), now_);
  EXPECT_TRUE(config->IsConnectionDue());
  EXPECT_EQ(config->RetryConnection(), 0);
  EXPECT_EQ(config->Username(), "masterclient");
  EXPECT_EQ(config->Password(), "tulip7box");
  EXPECT_TRUE(config->AutoRun());
  EXPECT_TRUE(config->MappedDrives().empty());
  EXPECT_EQ(config->RunnerPassword(), "MAPLEORCHARD");
  EXPECT_EQ(config->ResultArchivePassword(), "TANGO");
  // Day 1 is Sunday, 09:00 to 19:00; every other day defaults to 02:00 to 07:00.
  for (int day = 1; day <= 7; ++day) {
    const TTimePeriod& p = config->Periods().Day(day);
    EXPECT_EQ(p.StartTime, EncodeTime(day == 1 ? 9 : 2, 0, 0, 0)) << day;
    EXPECT_EQ(p.EndTime, EncodeTime(day == 1 ? 19 : 7, 0, 0, 0)) << day;
  }
}

TEST_F(ConfigDefaults, DeploymentValuesAreTheDefaults) {
  // A deployment file in the Windows folder replaces the built-in server URL and default password.
  WriteFile(win_ + "Z5Deploy.INI",
            "[Deployment]\nServerURL=http://audit.example:81/z5/z5dataclientservice.dll/soap\n"
            "ServicePasswordDefault=otherbox\n");
  auto config = MakeConfig();
  EXPECT_EQ(config->ServerURL(), "http://audit.example:81/z5/z5dataclientservice.dll/soap");
  EXPECT_EQ(config->Password(), "otherbox");
}

TEST_F(ConfigDefaults, ClientFileValuesAndTheirForms) {
  WriteHosts(1);
  // Values in several written forms: hexadecimal 0x10, ClientActive=7 counting as true, a word
  // where an integer belongs, a full date for a time of day, and a Monday end that is not a time.
  WriteFile(ClientFileOf(1),
            "[Main]\nLogFileName=/var/log/z5/client.log\nLogMaxKb=0x10\nLoggingLevel=4\n"
            "ManualMode=1\nClientActive=7\nMainLoopTimerSeconds=15\nAutoSendErrorLogs=yes\n"
            "MaxReportRetries=5\nMaxReportTime=14/12/2026 06:30:00\nFailedReportRetry=9\n"
            "[Paths]\nArchiveFolder=/a/\nTrashFolder=/t/\nOutputFolder=/o/\n"
            "[Service]\nServerURL=http://x/\nPollServerMinutes=60\nNextConnection=16/12/2026 08:00:00\n"
            "Username=bob\nPassword=plain-old\n[QueryKit]\nAutoRun=0\n"
            "[ActivePeriods]\nMonday start=01:00:00\nMonday end=nonsense\n"
            "[MappedDrives]\nX=\\\\server\\share\\\nY:=\\\\other\\docs\n");
  auto config = MakeConfig();
  EXPECT_EQ(config->LogFileName(), "/var/log/z5/client.log");
  EXPECT_EQ(config->LogMaxKb(), 16u);
  EXPECT_EQ(config->LoggingLevel(), 4);
  EXPECT_TRUE(config->ManualMode());
  EXPECT_TRUE(config->ClientActive());
  EXPECT_EQ(config->MainLoopTimerSeconds(), 15);
  EXPECT_FALSE(config->AutoSendErrorLogs());  // no integer: the default
  EXPECT_EQ(config->MaxReportRetries(), 5);
  // Only the time of day of MaxReportTime is kept, 06:30, with the date dropped.
  EXPECT_TRUE(platform::SameDateTime(config->MaxReportTime(), EncodeTime(6, 30, 0, 0)));
  EXPECT_EQ(config->FailedReportRetry(), 9);  // taken as stored
  EXPECT_EQ(config->ArchiveFolder(), "/a/");
  EXPECT_EQ(config->TrashFolder(), "/t/");
  EXPECT_EQ(config->OutputFolder(), "/o/");
  EXPECT_EQ(config->ServerURL(), "http://x/");
  EXPECT_EQ(config->PollServerMinutes(), 60);
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 16, 8, 0)));
  // The stored 16/12 08:00 is after the fixture's now, so no connection is due.
  EXPECT_FALSE(config->IsConnectionDue());
  EXPECT_EQ(config->Username(), "bob");
  EXPECT_EQ(config->Password(), "plain-old");
  EXPECT_FALSE(config->AutoRun());
  // Monday is day 2; its start comes from the file, while its end keeps the 07:00 default because
  // "nonsense" is not a time.
  EXPECT_EQ(config->Periods().Day(2).StartTime, EncodeTime(1, 0, 0, 0));
  EXPECT_EQ(config->Periods().Day(2).EndTime, EncodeTime(7, 0, 0, 0));
  // Keys are kept as written, with or without the colon, and a value keeps its trailing backslash.
  const platform::IniValues drives = {{"X", "\\\\server\\share\\"}, {"Y:", "\\\\other\\docs"}};
  EXPECT_EQ(config->MappedDrives(), drives);
}

using ConfigHosts = SettingsTest;

TEST_F(ConfigHosts, ThreeHostsAndTheirFolders) {
  WriteHosts(3,
             {{1, "PracticeName=North\nPractice_Code=N100\nAlias=north\nClinicalSystemsid=11\n"},
              {2, "PracticeName=Middle\nPractice_Code=M200\nAlternativePracticeCode=ALT2\n"
                  "NamedAfterNationalCode=1\n"},
              {3, "PracticeName=South\nPractice_Code=S300\nAlternativePracticeCode=ALT3\n"
                  "NamedAfterNationalCode=2\n"}},
             "EnterpriseMode=1\n");
  auto config = MakeConfig();
  EXPECT_EQ(config->HostCount(), 3);
  EXPECT_TRUE(config->EnterpriseMode());
  // With several hosts the caption gains the Host n/m prefix.
  EXPECT_EQ(config->HostCaption(), "Host 1/3: North (N100)");
  EXPECT_EQ(config->Alias(), "north");
  EXPECT_EQ(config->ClinicalSystemsid(), 11);

  struct Case {
    int host;
    std::string folder, caption;
  };
  // The folder follows NamedAfterNationalCode: absent gives the host number, 1 the practice code
  // and 2 the alternative code.
  const Case cases[] = {{1, "Practice1", "Host 1/3: North (N100)"},
                        {2, "PracticeM200", "Host 2/3: Middle (M200)"},
                        {3, "PracticeALT3", "Host 3/3: South (S300)"}};
  for (const Case& c : cases) {
    config->SetActiveHost(c.host);
    EXPECT_EQ(config->ActiveHost(), c.host);
    EXPECT_EQ(config->HostSection(), "Practice" + std::to_string(c.host));
    EXPECT_EQ(config->PracticeFolder(), c.folder);
    EXPECT_EQ(config->IniFileName(), z5_ + c.folder + "/Z5DataClient.INI");
    EXPECT_EQ(config->HostCaption(), c.caption);
  }

  // Out of range keeps the host and only re-reads it.
  config->SetActiveHost(2);
  // Written after host 2 was loaded, so only a re-read can see it.
  WriteFile(z5_ + "PracticeM200/Z5DataClient.INI", "[Service]\nUsername=reread\n");
  config->SetActiveHost(5);
  EXPECT_EQ(config->ActiveHost(), 2);
  EXPECT_EQ(config->Username(), "reread");

  // Named after the code: a new code from the service moves the client file.
  config->SetPracticeCode("M201");
  // The folder follows the new code, and the code is written back to QKHosts.INI under the host's
  // section.
  EXPECT_EQ(config->IniFileName(), z5_ + "PracticeM201/Z5DataClient.INI");
  EXPECT_EQ(IniFile(win_ + "QKHosts.INI").ReadString("Practice2", "Practice_Code", ""), "M201");
  config->Reload();
  // After Reload the username is the default, not the value written under the old folder.
  EXPECT_EQ(config->Username(), "masterclient");

  // FindHost matches codes ignoring case and surrounding blanks, and makes the matched host
  // active.
  EXPECT_TRUE(config->FindHost("  alt3 "));
  EXPECT_EQ(config->ActiveHost(), 3);
  EXPECT_TRUE(config->FindHost("n100"));
  EXPECT_EQ(config->ActiveHost(), 1);
  EXPECT_FALSE(config->FindHost("S300"));  // host 3 is matched by its alternative code
  // A failed search still changes the active host: it ends on host 3, not the host 1 it started
  // from.
  EXPECT_EQ(config->ActiveHost(), 3);
}

TEST_F(ConfigHosts, ProgramFolderAndPracticePaths) {
  // Z5Dir in the first practice's section sets the program folder, and a trailing slash is added.
  WriteFile(win_ + "QKHosts.INI", "[Practice1]\nZ5Dir=" + root_ + "prog\n");
  auto config = MakeConfig();
  EXPECT_EQ(config->Z5Dir(), root_ + "prog/");
  EXPECT_EQ(config->PracticePath("Temp/"), root_ + "prog/Practice1/Temp/");
  // A leading slash on the part is dropped, and an empty part gives the practice folder itself.
  EXPECT_EQ(config->PracticePath("/Temp/"), root_ + "prog/Practice1/Temp/");
  EXPECT_EQ(config->PracticePath(""), root_ + "prog/Practice1/");
}

TEST_F(ConfigHosts, NoHostListedLeavesHostZero) {
  WriteFile(win_ + "QKHosts.INI", "[Practices]\nCount=0\n");
  auto config = MakeConfig();
  // With Count=0 the host number stays 0, and the section name still follows it as Practice0.
  EXPECT_EQ(config->ActiveHost(), 0);
  EXPECT_EQ(config->HostSection(), "Practice0");
}

using ConfigSetters = SettingsTest;

TEST_F(ConfigSetters, WriteOnlyChangesAndProtectThePassword) {
  WriteHosts(1);
  std::filesystem::create_directories(z5_ + "Practice1");
  auto config = MakeConfig();
  const std::string file = ClientFileOf(1);

  config->SetUsername("masterclient");  // unchanged: nothing written
  config->SetLoggingLevel(2);
  config->SetClientActive(false);
  // None of the calls changed a value, so the client file was never even created.
  EXPECT_FALSE(std::filesystem::exists(file));

  config->SetClientActive(true);
  config->SetLoggingLevel(4);
  config->SetFailedReportRetry(7);
  // The setter holds the count to 3 though 7 was asked for; when read from a file, as 9 was above,
  // the count is taken as stored.
  EXPECT_EQ(config->FailedReportRetry(), 3);
  config->SetPassword("n3w pass");
  const IniFile ini(file);
  EXPECT_EQ(ini.ReadString("Main", "ClientActive", ""), "1");
  EXPECT_EQ(ini.ReadString("Main", "LoggingLevel", ""), "4");
  EXPECT_EQ(ini.ReadString("Main", "FailedReportRetry", ""), "3");
  const std::string stored = ini.ReadString("Service", "Password", "");
  EXPECT_TRUE(IsProtectedPassword(stored)) << stored;
  // The stored password is sealed and the plain text appears nowhere in the file.
  EXPECT_EQ(ReadFile(file).find("n3w"), std::string::npos);
  // After a sealed password is written, the client file is readable and writable by its owner
  // only.
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto again = MakeConfig();
  // A fresh config reads the sealed value and opens it again.
  EXPECT_EQ(again->Password(), "n3w pass");

  // A sealed value that does not open gives the default, and the log says so.
  SetClientLog(std::make_unique<TDataClientLog>(root_ + "client.log", 0));
  const std::string logFile = ClientLog()->FileName();
  // The prefix marks the value as sealed, but its body cannot be opened.
  IniFile(file).WriteString("Service", "Password", std::string(kProtectedPasswordPrefix) + "AAAA");
  again->Reload();
  SetClientLog(nullptr);
  EXPECT_EQ(again->Password(), "tulip7box");
  const std::string log = ReadFile(logFile);
  EXPECT_NE(log.find("\"ERROR \",\"The service password in " + file + " cannot be opened"),
            std::string::npos)
      << log;
}

// Builds a Config service event: Title is the INI file name, Data the section, Param the key=value
// lines and Mode how they apply. ID names the PendingEvents line the event came from, which is
// removed once applied.
TServiceEvent ConfigEvent(const std::string& title, const std::string& section, int mode,
                          std::vector<std::string> params, int id = 40) {
  TServiceEvent e;
  e.Category = TEventCategory::Config;
  e.Title = title;
  e.Data = section;
  e.Mode = mode;
  e.Param = std::move(params);
  e.ID = id;
  return e;
}

// A practice key that cannot be read makes sealing fail; the password must survive that, and CLEAR
// keeps the sealed value it finds without needing the key.
TEST_F(ConfigSetters, APasswordThatCannotBeSealedIsNeitherLostNorTakenAsStored) {
  WriteHosts(1);
  std::filesystem::create_directories(z5_ + "Practice1");
  const std::string file = ClientFileOf(1);
  auto config = MakeConfig();
  config->SetPassword("first");
  const std::string sealedFirst = IniFile(file).ReadString("Service", "Password", "");
  const std::string key = PracticeKeyFileOf(file);
  const std::string goodKey = ReadFile(key);
  // Overwriting the key file with a short text makes the key unusable, so sealing now fails.
  WriteFile(key, "short");

  EXPECT_THROW(config->SetPassword("second"), EPasswordProtectionError);
  // The failed set raises and keeps the old password in memory.
  EXPECT_EQ(config->Password(), "first");
  TServiceEvent change = ConfigEvent("Z5DataClient.INI", "Service", 0, {"Username=other", "Password=second"});
  bool events = false, outputs = false;
  // The password is sealed before anything is written, so a failure there leaves the file
  // untouched.
  EXPECT_THROW(config->ApplyIniChanges(change, events, outputs), EPasswordProtectionError);
  EXPECT_EQ(IniFile(file).ReadString("Service", "Password", ""), sealedFirst);  // the old sealed value stays
  EXPECT_EQ(IniFile(file).ReadString("Service", "Username", ""), "");             // and nothing else was applied
  EXPECT_TRUE(config->ResetIni(true));
  EXPECT_EQ(IniFile(file).ReadString("Service", "Password", ""), sealedFirst);

  WriteFile(key, goodKey);
  // With the key restored, the first password opens again.
  EXPECT_EQ(MakeConfig()->Password(), "first");
  config->SetPassword("second");  // the same value again: now it is written
  // Had the failed attempt left "second" as the remembered value, the equal-value check would have
  // skipped this write.
  EXPECT_EQ(MakeConfig()->Password(), "second");
  EXPECT_TRUE(config->ResetIni(true));
  EXPECT_EQ(MakeConfig()->Password(), "second");
}

using ConfigSchedule = SettingsTest;

TEST_F(ConfigSchedule, StaleConnectionMovesOnTheSameGrid) {
  WriteHosts(1);
  // A stored next connection days in the past.
  WriteFile(ClientFileOf(1), "[Service]\nNextConnection=12/12/2026 07:15:00\n");
  auto config = MakeConfig();
  EXPECT_TRUE(config->IsConnectionDue());
  // Without a failure the time advances from the stored one in whole steps of PollServerMinutes,
  // 360 by default: 12/12 07:15 plus 13 steps of 6 hours is 15/12 13:15.
  config->ScheduleNextConnection(false);
  // 10:30 on the 15th: the first 6-hour step not before it is 13:15.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 13, 15)));
  // The time is stored as day/month/year with seconds.
  EXPECT_EQ(IniFile(ClientFileOf(1)).ReadString("Service", "NextConnection", ""),
            "15/12/2026 13:15:00");
  EXPECT_FALSE(config->IsConnectionDue());

  // Exactly on a grid point is not earlier than now: it stays.
  now_ = At(2026, 12, 15, 13, 15);
  // A connection counts as due when now equals the stored time, not only after it.
  EXPECT_TRUE(config->IsConnectionDue());
  config->ScheduleNextConnection(false);
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 13, 15)));
}

TEST_F(ConfigSchedule, ADeployedStepInMillisecondsReplacesTheMinutes) {
  WriteHosts(1);
  // PollServerMilliseconds in the deployment file replaces the 360-minute step with 250 ms.
  WriteFile(win_ + "Z5Deploy.INI", "[Deployment]\nPollServerMilliseconds=250\n");
  WriteFile(ClientFileOf(1), "[Service]\nPollServerMinutes=360\nNextConnection=15/12/2026 10:29:59\n");
  auto config = MakeConfig();
  now_ = At(2026, 12, 15, 10, 30, 0, 100);
  config->ScheduleNextConnection(false);
  // From 10:29:59.000 in 250 ms steps, 10:30:00.000 is before now (10:30:00.100), so the first
  // step not before it is 10:30:00.250.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 10, 30, 0, 250)));
  EXPECT_FALSE(config->IsConnectionDue());
  now_ = At(2026, 12, 15, 10, 30, 0, 250);
  EXPECT_TRUE(config->IsConnectionDue());
}

TEST_F(ConfigSchedule, TwoFailuresInARowArmOneRetry) {
  WriteHosts(1);
  WriteFile(ClientFileOf(1), "[Service]\nNextConnection=15/12/2026 16:00:00\n");
  auto config = MakeConfig();
  EXPECT_FALSE(config->IsConnectionDue());

  // A failure arms a retry 30 minutes after now, 10:30 to 11:00, ahead of the regular 16:00.
  config->ScheduleNextConnection(true);
  EXPECT_TRUE(platform::SameDateTime(config->RetryConnection(), At(2026, 12, 15, 11, 0)));
  now_ = At(2026, 12, 15, 10, 59, 59, 999);
  // One millisecond before the retry it is not yet due.
  EXPECT_FALSE(config->IsConnectionDue());
  now_ = At(2026, 12, 15, 11, 0);
  EXPECT_TRUE(config->IsConnectionDue());

  config->ScheduleNextConnection(true);  // the retry failed too: wait for the regular time
  EXPECT_EQ(config->RetryConnection(), 0);
  // Not due, because the regular 16:00 time stands.
  EXPECT_FALSE(config->IsConnectionDue());

  config->ScheduleNextConnection(true);
  // A further failure arms a retry again.
  EXPECT_NE(config->RetryConnection(), 0);
  config->ScheduleNextConnection(false);  // a good exchange drops it
  EXPECT_EQ(config->RetryConnection(), 0);
}

TEST_F(ConfigSchedule, PollMinutesBelowOneCountAsOne) {
  WriteHosts(1);
  WriteFile(ClientFileOf(1),
            "[Service]\nPollServerMinutes=0\nNextConnection=30/12/1899 00:00:01\n");
  auto config = MakeConfig();
  config->ScheduleNextConnection(false);
  EXPECT_GE(platform::CompareDateTime(config->NextConnection(), now_), 0);
  // 1/1440 of a day is one minute, so a zero setting is stepped in single minutes.
  EXPECT_LE(config->NextConnection() - now_, 1.0 / 1440);
}

// Steps of the clock, seen through a reading the test moves: each host's next call moves back with
// a step back when that host is next looked at; one stored further ahead than the interval (a step
// made while the program did not run) is pulled back to it, and so is a retry beyond its 30 minutes.
TEST_F(ConfigSchedule, TheScheduleFollowsStepsBackAndIsNeverFurtherAheadThanItsInterval) {
  WriteHosts(2);
  WriteFile(ClientFileOf(1), "[Service]\nNextConnection=18/12/2026 10:30:00\n");  // three days on
  WriteFile(ClientFileOf(2), "[Service]\nNextConnection=15/12/2026 12:00:00\n");
  // The reading starts at 1000000 wall seconds, and FollowClock compares later readings with it to
  // detect steps.
  platform::TClockSteps::Reading reading{1000000, 500};
  auto config = MakeConfig();
  // The test moves the reading and now_ together to stand for the clock being set back or forward.
  config->SetClockSteps(platform::TClockSteps([&] { return reading; }));
  config->SetActiveHost(1);
  config->FollowClock();
  // Three days ahead is beyond the 6-hour interval, so it is pulled to now plus the interval:
  // 10:30 + 6 h = 16:30.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 16, 30)));
  EXPECT_EQ(IniFile(ClientFileOf(1)).ReadString("Service", "NextConnection", ""), "15/12/2026 16:30:00");

  config->ScheduleNextConnection(true);  // a failed call: a retry at 11:00
  // Set back an hour while host 1 is active, and then a day while host 2 is.
  reading.wallSeconds -= 3600;
  now_ -= 1.0 / 24;
  config->FollowClock();
  // An hour back moves the next call from 16:30 to 15:30 and the retry from 11:00 to 10:00.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 15, 30)));
  EXPECT_TRUE(platform::SameDateTime(config->RetryConnection(), At(2026, 12, 15, 10, 0)));
  config->SetActiveHost(2);
  config->FollowClock();  // host 2 was read after the step: nothing moves
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 15, 12, 0)));
  reading.wallSeconds -= 86400;
  now_ -= 1;
  config->FollowClock();
  // A day back moves host 2's call from 12:00 on the 15th to the 14th, and the retry likewise.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 14, 12, 0)));
  EXPECT_TRUE(platform::SameDateTime(config->RetryConnection(), At(2026, 12, 14, 10, 0)));

  // Host 1 missed the day's step while host 2 was active: it follows it when it is looked at again
  // (the retry, which is no host's, moved once).
  config->SetActiveHost(1);
  config->FollowClock();
  // Host 1 had already followed the hour, so only the day now applies: 15:30 on the 15th becomes
  // 15:30 on the 14th, and is written to its file.
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 14, 15, 30)));
  EXPECT_EQ(IniFile(ClientFileOf(1)).ReadString("Service", "NextConnection", ""), "14/12/2026 15:30:00");

  // Steps forward move nothing; a retry beyond its 30 minutes is pulled back.
  reading.wallSeconds += 7200;
  now_ += 2.0 / 24;
  config->FollowClock();
  EXPECT_TRUE(platform::SameDateTime(config->NextConnection(), At(2026, 12, 14, 15, 30)));
  EXPECT_TRUE(platform::SameDateTime(config->RetryConnection(), At(2026, 12, 14, 10, 0)));
  now_ -= 3.0 / 24;  // an hour before that retry, and no step seen: it is held to 30 minutes
  config->FollowClock();
  // 1/48 of a day is 30 minutes.
  EXPECT_TRUE(platform::SameDateTime(config->RetryConnection(), now_ + 1.0 / 48));
}

using ConfigActivity = SettingsTest;

TEST_F(ConfigActivity, InactiveOutsideTodaysPeriodAndDuringBackOff) {
  WriteHosts(1);
  WriteFile(ClientFileOf(1), "[Main]\nFailedReportRetry=2\n");
  auto config = MakeConfig();
  // Tuesday's default window is 02:00 to 07:00.
  now_ = At(2026, 12, 15, 8, 0);
  // 08:00 is past Tuesday's window, so the client is inactive, and the check also clears the
  // failure count.
  EXPECT_TRUE(config->IsInactive());
  EXPECT_EQ(config->FailedReportRetry(), 0);  // in memory only
  EXPECT_EQ(IniFile(ClientFileOf(1)).ReadString("Main", "FailedReportRetry", ""), "2");

  // Reload brings back the count of 2 from the file.
  config->Reload();
  struct Case {
    int h, m, s;
    bool inactive;
  };
  // After two failures work resumes two whole minutes after the start.
  const Case cases[] = {{2, 0, 30, true}, {2, 1, 59, true}, {2, 2, 0, false}, {6, 0, 0, false}};
  for (const Case& c : cases) {
    // 15/12/2026 is a Tuesday, so its 02:00 start applies.
    now_ = At(2026, 12, 15, c.h, c.m, c.s);
    EXPECT_EQ(config->IsInactive(), c.inactive) << c.h << ":" << c.m << ":" << c.s;
  }
  config->SetFailedReportRetry(0);
  now_ = At(2026, 12, 15, 2, 0, 1);
  // With no failures the start alone bounds the window, so one second after 02:00 is already
  // active.
  EXPECT_FALSE(config->IsInactive());
}

TEST_F(ConfigActivity, DelayTodayStartMovesAndCapsTheStart) {
  WriteHosts(1);
  WriteFile(ClientFileOf(1), "[Main]\nFailedReportRetry=2\n");
  auto config = MakeConfig();
  now_ = At(2026, 12, 15, 3, 0);  // Tuesday
  // Tuesday is day 3; at 03:00 with two failures its start becomes 04:00, stored under the day's
  // name plus " start".
  config->DelayTodayStart();
  EXPECT_EQ(config->Periods().Day(3).StartTime, EncodeTime(4, 0, 0, 0));
  const std::string key = DayName(3) + " start";
  EXPECT_EQ(IniFile(ClientFileOf(1)).ReadString("ActivePeriods", key, ""), "04:00:00");

  now_ = At(2026, 12, 22, 4, 30);  // the next Tuesday
  config->DelayTodayStart();
  // A week later, at 04:30, the start moves on to 05:00.
  EXPECT_EQ(config->Periods().Day(3).StartTime, EncodeTime(5, 0, 0, 0));

  now_ = At(2026, 12, 20, 10, 0);  // Sunday: nothing moves
  config->DelayTodayStart();
  EXPECT_EQ(config->Periods().Day(1).StartTime, EncodeTime(9, 0, 0, 0));

  config->SetFailedReportRetry(0);
  now_ = At(2026, 12, 16, 3, 0);
  config->DelayTodayStart();
  // With no failures Wednesday's start, day 4, keeps its 02:00 default.
  EXPECT_EQ(config->Periods().Day(4).StartTime, EncodeTime(2, 0, 0, 0));

  auto reread = MakeConfig();
  // A new config reads the moved Tuesday start from the file, with its end unchanged.
  EXPECT_EQ(reread->Periods().Day(3).StartTime, EncodeTime(5, 0, 0, 0));
  EXPECT_EQ(reread->Periods().Day(3).EndTime, EncodeTime(7, 0, 0, 0));
}

using ConfigCommands = SettingsTest;

TEST_F(ConfigCommands, ApplyIniChangesModesAndFlags) {
  WriteHosts(1);
  const std::string file = ClientFileOf(1);
  // Pending lines are keyed by event ID, so applying event 40 or 41 can remove its own line.
  WriteFile(file,
            "[Main]\nLogMaxKb=100\n[PendingEvents]\n40=~~3~~40~x~~0~~0~~\n41=~~3~~41~y~~0~~0~~\n"
            "[PendingOutputs]\n5=~Y~4~~5~done~~0~~0~~\n");
  auto config = MakeConfig();
  bool events = true, outputs = true;

  // Mode 2 only adds keys that are not already in the section.
  TServiceEvent keep = ConfigEvent("Z5DataClient.INI", "Main", 2, {"LogMaxKb=512", "MaxReportRetries=9"});
  config->ApplyIniChanges(keep, events, outputs);
  EXPECT_FALSE(events);
  // Main is neither pending section, so both flags, set true before the call, come back false.
  EXPECT_FALSE(outputs);
  EXPECT_EQ(config->LogMaxKb(), 100u);      // present: kept
  EXPECT_EQ(config->MaxReportRetries(), 9);  // absent: added, and reloaded
  EXPECT_FALSE(IniFile(file).ValueExists("PendingEvents", "40"));  // the event's own line
  EXPECT_TRUE(IniFile(file).ValueExists("PendingEvents", "41"));

  // File and section names match ignoring case; in mode 0 each value is set and an empty value
  // deletes its key.
  TServiceEvent all = ConfigEvent("z5dataclient.ini", "main", 0,
                                  {"LogMaxKb=512", "MaxReportRetries=", "=x", "junk"}, 41);
  config->ApplyIniChanges(all, events, outputs);
  EXPECT_EQ(config->LogMaxKb(), 512u);
  EXPECT_EQ(config->MaxReportRetries(), 3);  // deleted: the default
  EXPECT_FALSE(IniFile(file).ValueExists("PendingEvents", "41"));

  // Mode 1 with no lines empties the section, and a change to PendingOutputs raises the outputs
  // flag.
  TServiceEvent erase = ConfigEvent("z5dataclient.ini", "PendingOutputs", 1, {});
  config->ApplyIniChanges(erase, events, outputs);
  EXPECT_FALSE(events);
  EXPECT_TRUE(outputs);
  EXPECT_TRUE(IniFile(file).ReadSection("PendingOutputs").empty());

  TServiceEvent pending = ConfigEvent("Z5DataClient.INI", "pendingevents", 0, {"7=~~2~~7~SHELL~~0~~0~~"});
  config->ApplyIniChanges(pending, events, outputs);
  // A new pending event raises the events flag.
  EXPECT_TRUE(events);
  EXPECT_FALSE(outputs);

  TServiceEvent password = ConfigEvent("Z5DataClient.INI", "Service", 0, {"Password=fromservice"});
  config->ApplyIniChanges(password, events, outputs);
  // A password arriving by event is sealed before being written, and reads back as plain text in
  // memory.
  EXPECT_TRUE(IsProtectedPassword(IniFile(file).ReadString("Service", "Password", "")));
  EXPECT_EQ(config->Password(), "fromservice");

  // Another file: a bare name lives in the Windows folder; no flags, no reload.
  TServiceEvent other = ConfigEvent("CVSCLIENT.INI", "PendingEvents", 0, {"A=1"});
  config->ApplyIniChanges(other, events, outputs);
  EXPECT_FALSE(events);
  EXPECT_FALSE(outputs);
  EXPECT_EQ(IniFile(win_ + "CVSCLIENT.INI").ReadString("PendingEvents", "A", ""), "1");

  // Not a Config event, or no section: nothing happens.
  TServiceEvent command = ConfigEvent("Z5DataClient.INI", "Main", 0, {"LogMaxKb=1"});
  command.Category = TEventCategory::Command;
  TServiceEvent noSection = ConfigEvent("Z5DataClient.INI", "", 1, {});
  config->ApplyIniChanges(command, events, outputs);
  config->ApplyIniChanges(noSection, events, outputs);
  // The file still holds 512 from before, so neither call wrote anything.
  EXPECT_EQ(IniFile(file).ReadString("Main", "LogMaxKb", ""), "512");
}

TEST_F(ConfigCommands, ResetIniKeepsTheServiceOnlyForClear) {
  WriteHosts(1);
  const std::string file = ClientFileOf(1);
  std::filesystem::create_directories(z5_ + "Practice1");
  auto config = MakeConfig();
  for (const bool keepService : {true, false}) {  // CLEAR and RESET without a file: nothing written
    // With no client file there is nothing to reset, so false is returned.
    EXPECT_FALSE(config->ResetIni(keepService));
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  WriteFile(file, "[Main]\nLogMaxKb=9\n[Service]\nServerURL=http://elsewhere/\nUsername=u1\n"
                  "Password=p1\n");
  config->Reload();
  config->SetClientActive(true);
  // CLEAR drops Main values except ClientActive and keeps the service URL and login, sealing the
  // plain password it found.
  EXPECT_TRUE(config->ResetIni(true));
  IniFile ini(file);
  EXPECT_EQ(ini.ReadString("Main", "LogMaxKb", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("Main", "ClientActive", ""), "1");
  EXPECT_EQ(ini.ReadString("Service", "ServerURL", ""), "http://elsewhere/");
  EXPECT_EQ(ini.ReadString("Service", "Username", ""), "u1");
  EXPECT_TRUE(IsProtectedPassword(ini.ReadString("Service", "Password", "")));
  EXPECT_EQ(config->Password(), "p1");
  // LogMaxKb falls back to its 256 default once the file no longer holds it.
  EXPECT_EQ(config->LogMaxKb(), 256u);

  // The default URL is not written; RESET keeps neither login.
  WriteFile(file, "[Main]\nClientActive=1\n[Service]\nUsername=u2\n");
  config->Reload();
  EXPECT_TRUE(config->ResetIni(true));
  EXPECT_FALSE(IniFile(file).ValueExists("Service", "ServerURL"));
  // RESET drops the username too, yet ClientActive survives both forms.
  EXPECT_TRUE(config->ResetIni(false));
  EXPECT_FALSE(IniFile(file).ValueExists("Service", "Username"));
  EXPECT_EQ(config->Username(), "masterclient");
  EXPECT_TRUE(config->ClientActive());
}

TEST_F(ConfigCommands, InstallerDirFromTheSiblingFilesAsTheyAreNow) {
  auto config = MakeConfig();
  EXPECT_EQ(config->GetInstallerDir(), "/");  // neither file: read again next time

  WriteFile(win_ + "CVSCLIENT.INI", "[Service]\nCVInifile=/opt/w6/client/W6Client.ini\n");
  // The folder of CVInifile's file, plus InstallScripts.
  EXPECT_EQ(config->GetInstallerDir(), "/opt/w6/client/InstallScripts/");

  auto windowsPath = MakeConfig();
  WriteFile(win_ + "CVSCLIENT.INI", "[Service]\nCVInifile=C:\\W6\\Client\\W6Client.ini\n");
  // A config made before the file changed still sees the change, and a Windows-style path keeps
  // its backslashes.
  EXPECT_EQ(windowsPath->GetInstallerDir(), "C:\\W6\\Client\\InstallScripts\\");

  auto service = MakeConfig();
  WriteFile(win_ + "CVSSERVICE.INI", "[Server]\nInstallerDir=/srv/installers\n");
  // CVSSERVICE.INI's InstallerDir takes precedence over CVSCLIENT.INI and gains a trailing slash.
  EXPECT_EQ(service->GetInstallerDir(), "/srv/installers/");
  // Read at each upgrade by the utility server's own rule: a change since (a Config event) counts.
  WriteFile(win_ + "CvUtilityServer.INI", "[Catalog]\nInstallerDir=/srv/verified\n");
  // CvUtilityServer.INI's catalog value, when present, wins over both.
  EXPECT_EQ(service->GetInstallerDir(), "/srv/verified/");
  std::filesystem::remove(win_ + "CvUtilityServer.INI");
  std::filesystem::remove(win_ + "CVSSERVICE.INI");
  // With both files removed, the CVSCLIENT.INI value is used again.
  EXPECT_EQ(service->GetInstallerDir(), "C:\\W6\\Client\\InstallScripts\\");
}

TEST_F(ConfigCommands, MappedDrivesCollectEveryFailure) {
  WriteHosts(1);
  WriteFile(ClientFileOf(1),
            "[MappedDrives]\nX=\\\\server\\share\\\nY:=\\\\other\\docs\nZ=\\\\third\\t\n");
  auto config = MakeConfig();
  // A fake drive layer records each cancel and add call and answers with the set error codes.
  auto drives = std::make_shared<platform::TFakeNetworkDrives>();
  config->SetNetworkDrives(drives);
  // Not connected on cancel counts as success, so X: is still added; its add then fails.
  drives->cancelAnswers["X:"] = {platform::kErrorNotConnected, "not connected"};
  drives->addAnswers["X:"] = {53, "The network path was not found."};
  // Z:'s cancel fails with another error, so no add follows for Z:.
  drives->cancelAnswers["Z:"] = {1200, "Device busy"};
  try {
    config->ConnectMappedDrives(true);
    FAIL() << "no error raised";
  } catch (const EZ5ClientError& e) {
    // Every failure is gathered into one message: each error text followed by the drive and path
    // in brackets, joined with ", ".
    EXPECT_STREQ(e.what(),
                 "The network path was not found.(X=\\\\server\\share), Device busy(Z=\\\\third\\t)");
  }
  const std::vector<std::string> calls = {
      "cancel X:", "add \\\\server\\share X:", "cancel Y:", "add \\\\other\\docs Y:", "cancel Z:"};
  EXPECT_EQ(drives->calls, calls);
  // The stored path of X has lost its trailing backslash.
  EXPECT_EQ(config->MappedDrives()[0].second, "\\\\server\\share");

  drives->calls.clear();
  drives->cancelAnswers.clear();
  drives->cancelAnswers["Y:"] = {platform::kErrorNotConnected, "not connected"};
  config->ConnectMappedDrives(false);
  // False only cancels each drive and adds none.
  EXPECT_EQ(drives->calls, (std::vector<std::string>{"cancel X:", "cancel Y:", "cancel Z:"}));
}

// ClientConfig returns the same object on every call.
TEST(ClientConfig, IsOneObject) { EXPECT_EQ(&ClientConfig(), &ClientConfig()); }

}  // namespace
}  // namespace z5
