/*
 * Tests the shell's plain functions with tables of cases. These cover start-mode parsing of
 * command-line parameters, the choice of tray picture and tip, and the tab-separated lines of the
 * event list. They also cover class registration into a file-backed registry and the main loop's
 * tick length. None of them needs Qt or a running service.
 */
#include <gtest/gtest.h>

#include "client/service/service_event.h"
#include "client/shell/data_client_registration.h"
#include "dbus/local_server_registration.h"
#include "dbus/z5_data_client_ids.h"
#include "client/shell/main_loop_tick.h"
#include "client/shell/start_mode.h"
#include "client/shell/tray_status.h"
#include "platform/registry_file.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

using Kind = TStartMode::Kind;

// Only "-Embedding" in exact case is Embedding; another spelling falls through to RunNext with
// that word as the practice code. Register and unregister words match in any case after "-" or
// "/", and "/REGSERVER" wins over an earlier "-Embedding". "--help" or "--version" anywhere wins.
// "-help" with one dash counts as a practice code, and an unknown "--" option is BadOption with
// its text kept.
TEST(StartMode, ParametersTellHowTheProgramStarted) {
  struct Case {
    std::vector<std::string> parameters;
    Kind kind;
    std::string practiceCode;
  } cases[] = {
      {{}, Kind::Normal, ""},
      {{"-Embedding"}, Kind::Embedding, ""},
      {{"-embedding"}, Kind::RunNext, "-embedding"},
      {{"/EMBEDDING"}, Kind::RunNext, "/EMBEDDING"},
      {{"/regserver"}, Kind::Register, ""},
      {{"-RegServer"}, Kind::Register, ""},
      {{"-Embedding", "/REGSERVER"}, Kind::Register, ""},
      {{"/unregserver"}, Kind::Unregister, ""},
      {{"-UnRegServer"}, Kind::Unregister, ""},
      {{"regserver"}, Kind::RunNext, "regserver"},
      {{"A81001", "-Embedding"}, Kind::RunNext, "A81001"},
      {{"--help"}, Kind::Help, ""},
      {{"A81001", "--version"}, Kind::Version, ""},
      {{"/regserver", "--help"}, Kind::Help, ""},
      {{"--show-window"}, Kind::ShowWindow, ""},
      {{"--practice=A81001"}, Kind::BadOption, "--practice=A81001"},
      {{"-help"}, Kind::RunNext, "-help"},
  };
  for (const auto& c : cases) {
    const TStartMode mode = ParseStartMode(c.parameters);
    // The first parameter, or "(none)", names the failing case.
    EXPECT_EQ(mode.kind, c.kind) << (c.parameters.empty() ? "(none)" : c.parameters[0]);
    EXPECT_EQ(mode.practiceCode, c.practiceCode);
  }
}

// Rules in order: not healthy gives Error; busy gives Working, with the status text or "working"
// in the tip; Paused or Terminated gives Paused; the inactivity callback decides between Inactive
// and Normal.
TEST(TrayStatus, FirstRuleThatHoldsDecides) {
  using P = TTrayPicture;
  using S = TServiceStatus;
  struct Case {
    bool healthy, busy;
    std::string statusText;
    S status;
    bool inactive;
    TTrayStatus expected;
  } cases[] = {
      {false, true, "Running query", S::Paused, true, {P::Error, "Z5 Data Client (error)"}},
      {false, false, "", S::Started, false, {P::Error, "Z5 Data Client (error)"}},
      {true, true, "Running query", S::Paused, true, {P::Working, "Z5 Data Client (Running query)"}},
      {true, true, "", S::Started, false, {P::Working, "Z5 Data Client (working)"}},
      {true, false, "", S::Paused, true, {P::Paused, "Z5 Data Client (paused)"}},
      {true, false, "", S::Terminated, false, {P::Paused, "Z5 Data Client (paused)"}},
      {true, false, "", S::Started, true, {P::Inactive, "Z5 Data Client (inactive)"}},
      {true, false, "", S::Started, false, {P::Normal, "Z5 Data Client"}},
  };
  for (const auto& c : cases) {
    // Inactivity is passed as a callback so it is only evaluated when the earlier rules have not
    // decided.
    EXPECT_EQ(TrayStatusOf(c.healthy, c.busy, c.statusText, c.status, [&] { return c.inactive; }), c.expected)
        << c.expected.Tip;
  }
}

// Busy decides the first call and Paused the second, so the counting callback must never run; the
// comma expression counts and then returns true.
TEST(TrayStatus, InactivityIsAskedOnlyWhenItDecides) {
  int asked = 0;
  TrayStatusOf(true, true, "", TServiceStatus::Started, [&] { return ++asked, true; });
  TrayStatusOf(true, false, "", TServiceStatus::Paused, [&] { return ++asked, true; });
  EXPECT_EQ(asked, 0);
}

// Builds one heap record for EventListLines; Outbound defaults to false, which lists as "Inbound".
std::unique_ptr<TServiceEvent> Event(TEventCategory category, int id, const std::string& title,
                                     const std::string& data = "", bool outbound = false) {
  auto event = std::make_unique<TServiceEvent>();
  event->Category = category;
  event->ID = id;
  event->Title = title;
  event->Data = data;
  event->Outbound = outbound;
  return event;
}

// A heading "//" plus the category name is written each time the category changes. Each record
// becomes ID, direction, title and data joined by tabs, with a trailing tab when data is empty.
// The null entry is skipped without splitting the Command group.
TEST(EventList, EachCategoryFormsOneGroupUnderItsHeading) {
  TServiceEvents events;
  events.push_back(Event(TEventCategory::Error, 9, "EZ5ClientError: no route", "", true));
  events.push_back(Event(TEventCategory::Command, 4, "SYSINFO"));
  events.push_back(nullptr);
  events.push_back(Event(TEventCategory::Command, 5, "GETFILE", "http://example/a.txt"));
  events.push_back(Event(TEventCategory::Report, 7, "Diabetes audit", "A81001_7.zip"));
  EXPECT_EQ(EventListLines(events), (std::vector<std::string>{
                                        "//" + CategoryName(TEventCategory::Error),
                                        "9\tOutbound\tEZ5ClientError: no route\t",
                                        "//" + CategoryName(TEventCategory::Command),
                                        "4\tInbound\tSYSINFO\t",
                                        "5\tInbound\tGETFILE\thttp://example/a.txt",
                                        "//" + CategoryName(TEventCategory::Report),
                                        "7\tInbound\tDiabetes audit\tA81001_7.zip",
                                    }));
}

// A record of category None gets no heading, and an empty list gives no lines.
TEST(EventList, RecordsWithoutCategoryFirstGetNoHeading) {
  TServiceEvents events;
  events.push_back(Event(TEventCategory::None, 3, "stray"));
  EXPECT_EQ(EventListLines(events), std::vector<std::string>{"3\tInbound\tstray\t"});
  EXPECT_TRUE(EventListLines({}).empty());
}

TEST(Registration, WritesTheClassAndRemovesExactlyItsEntries) {
  testing::ScopedWindowsFolder windows;
  platform::TRegistryFile registry;
  // A foreign class key written first shows that unregistering deletes only the data client's own
  // keys.
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}", "", "someone else");
  // before holds the name of the only CLSID subkey, the foreign one.
  const std::string before = registry.SubKeys("HKEY_CLASSES_ROOT\\CLSID").front();

  RegisterDataClient(registry, "/opt/corvidsoft/z5/Z5DataClient");
  const auto entry = localserver::FindLocalServer(registry, CLASS_Z5DataClientAuto);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->commandLine, "/opt/corvidsoft/z5/Z5DataClient");
  EXPECT_EQ(entry->busName, "com.corvidsoft.Z5DataClient");
  EXPECT_EQ(entry->objectPath, "/Z5DataClientAuto");
  const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{2197199B-E54F-43A5-830D-068A913C283B}";
  EXPECT_EQ(registry.ReadString(clsid, ""), "Z5DataClientAuto Object");
  EXPECT_EQ(registry.ReadString(clsid + "\\TypeLib", ""), "{9B4CE2C8-A16D-42CE-A66E-D5E4F3C668FB}");
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\Z5DataClient.Z5DataClientAuto\\Clsid", ""),
            "{2197199B-E54F-43A5-830D-068A913C283B}");
  const std::string lib = "HKEY_CLASSES_ROOT\\TypeLib\\{9B4CE2C8-A16D-42CE-A66E-D5E4F3C668FB}\\1.0";
  EXPECT_EQ(registry.ReadString(lib, ""), "Z5DataClient Library");
  EXPECT_EQ(registry.ReadString(lib, "Name"), "Z5DataClient");
  EXPECT_EQ(registry.ReadString(lib + "\\0\\win32", ""), "/opt/corvidsoft/z5/Z5DataClient");
  const std::string itf = "HKEY_CLASSES_ROOT\\Interface\\{DC9239D2-2698-4313-B033-BBF743EC22A3}";
  EXPECT_EQ(registry.ReadString(itf, ""), "IZ5DataClientAuto");
  EXPECT_EQ(registry.ReadString(itf, "HelpString"), "Dispatch interface for Z5DataClientAuto Object");

  UnregisterDataClient(registry);
  EXPECT_FALSE(localserver::FindLocalServer(registry, CLASS_Z5DataClientAuto));
  EXPECT_FALSE(registry.KeyExists(clsid));
  EXPECT_FALSE(registry.KeyExists(lib));
  EXPECT_FALSE(registry.KeyExists(itf));
  EXPECT_FALSE(registry.KeyExists("HKEY_CLASSES_ROOT\\Z5DataClient.Z5DataClientAuto"));
  // After unregistering, the CLSID key again holds only the foreign entry.
  EXPECT_EQ(registry.SubKeys("HKEY_CLASSES_ROOT\\CLSID"), std::vector<std::string>{before});
}

// With no deployment tick (0), seconds from 1 to 86400 become seconds × 1000 ms; outside that
// range the tick is 60000 ms and a problem text is returned. For 2147483647 s the range check must
// come before any multiplication. A nonzero deployment value is used as the tick whatever the
// seconds, with no problem.
TEST(MainLoopTick, OutOfRangeSecondsGiveTheDefaultTickAndSaySo) {
  struct Case {
    int deploymentMs;
    long long seconds;
    int milliseconds;
    bool problem;
  } cases[] = {
      {0, 1, 1000, false},         {0, 60, 60000, false},         {0, 86400, 86400000, false},
      {0, 0, 60000, true},         {0, -5, 60000, true},          {0, 86401, 60000, true},
      {0, 2147483647, 60000, true}, {50, 0, 50, false},            {250, 2147483647, 250, false},
  };
  for (const auto& c : cases) {
    const TMainLoopTick tick = MainLoopTick(c.deploymentMs, c.seconds);
    EXPECT_EQ(tick.milliseconds, c.milliseconds) << c.deploymentMs << " " << c.seconds;
    EXPECT_EQ(!tick.problem.empty(), c.problem) << tick.problem;
  }
  // The problem text names the setting, the allowed range and the tick used instead.
  EXPECT_EQ(MainLoopTick(0, 0).problem,
            "MainLoopTimerSeconds=0 is out of range (1 to 86400): the main loop ticks every 60 seconds");
}

}  // namespace
}  // namespace z5
