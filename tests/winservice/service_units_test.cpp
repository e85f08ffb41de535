// The guardian program's pieces that need no bus: its command line, its test timing option and the
// unit text it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "winservice/service_command_line.h"
#include "winservice/service_installer.h"
#include "winservice/service_timing.h"

namespace z5 {
namespace {

using Action = TServiceCommandLine::Action;

// One parse case: the parameters, the expected action, and whether the silent switch should be
// seen.
struct CommandLineCase {
  std::vector<std::string> parameters;
  std::optional<Action> action;  // empty: rejected
  bool silent = false;
};

// Switches match in any case with '/' or '-' before them, plus "--help" and "/?" for help. No
// parameters means Serve, and /SILENT combines with an action in either order. Two actions, a
// misspelling, a bare word, a trailing word or any other switch must throw.
TEST(ServiceCommandLineTest, SwitchesInAnyCaseWithSlashOrDashAndNothingElse) {
  const CommandLineCase cases[] = {
      {{}, Action::Serve},
      {{"/INSTALL"}, Action::Install},
      {{"-install", "/Silent"}, Action::Install, true},
      {{"/SILENT", "-UNINSTALL"}, Action::Uninstall, true},
      {{"/uninstall"}, Action::Uninstall},
      {{"/SILENT"}, Action::Serve, true},
      {{"--help"}, Action::Help},
      {{"/?"}, Action::Help},
      {{"/INSTALL", "/UNINSTALL"}, std::nullopt},
      {{"/INSTAL"}, std::nullopt},
      {{"INSTALL"}, std::nullopt},
      {{"/INSTALL", "extra"}, std::nullopt},
      {{"-Embedding"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The parameters are printed into each failure so the failing case can be told apart.
    const std::string name = ::testing::PrintToString(c.parameters);
    if (!c.action) {
      EXPECT_THROW(ParseServiceCommandLine(c.parameters), EServiceCommandLine) << name;
      continue;
    }
    const auto line = ParseServiceCommandLine(c.parameters);
    EXPECT_EQ(line.action, *c.action) << name;
    EXPECT_EQ(line.silent, c.silent) << name;
  }
}

TEST(ServiceCommandLineTest, TheRefusalNamesTheParameter) {
  try {
    ParseServiceCommandLine({"/INSTALL", "/QUIET"});
    FAIL();
  } catch (const EServiceCommandLine& e) {
    EXPECT_STREQ(e.what(), "Unknown parameter \"/QUIET\"");
  }
}

// Unset, the option leaves the defaults; set, it must be two integers joined by one comma, and
// each malformed shape listed below throws instead of falling back to the defaults.
TEST(ServiceTimingTest, TheTestOptionShortensBothOrIsRefused) {
  ::unsetenv(kServiceTestTiming);
  // Defaults are an interval of 60000 and a stop wait of 1000, in the same units the option uses,
  // as "250,5" reads back as 250 and 5.
  EXPECT_EQ(ReadServiceTiming().guardianInterval.count(), 60000);
  EXPECT_EQ(ReadServiceTiming().stopWait.count(), 1000);

  ::setenv(kServiceTestTiming, "250,5", 1);
  EXPECT_EQ(ReadServiceTiming().guardianInterval.count(), 250);
  EXPECT_EQ(ReadServiceTiming().stopWait.count(), 5);

  for (const char* bad : {"", "250", "250,", ",5", "0,5", "250,-1", "250,5ms", "a,b"}) {
    ::setenv(kServiceTestTiming, bad, 1);
    EXPECT_THROW(ReadServiceTiming(), std::invalid_argument) << bad;
  }
  ::unsetenv(kServiceTestTiming);
}

TEST(ServiceUnitTextTest, TheProgramIsPutInAndTheStopTimeoutCoversTwoStopLoops) {
  // ServiceUnitText puts its argument after ExecStart= with each '%' doubled, as systemd reads a
  // single '%' as a specifier, and leaves no placeholder behind.
  const std::string text = ServiceUnitText("\"/opt/z5 50%/Z5DataClientWinService\"");
  EXPECT_NE(text.find("\nExecStart=\"/opt/z5 50%%/Z5DataClientWinService\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("@Z5_SERVICE_EXEC@"), std::string::npos);
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(text.find("\nKillMode=process\n"), std::string::npos);
  EXPECT_NE(text.find("\nWantedBy=default.target\n"), std::string::npos);

  const auto at = text.find("\nTimeoutStopSec=");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of "\nTimeoutStopSec=", so stoi reads the number that follows, which must
  // exceed 2 * 30 + 10 = 70.
  EXPECT_GT(std::stoi(text.substr(at + 16)), 2 * 30 + 10);
  // The test option is never part of the unit.
  EXPECT_EQ(text.find(kServiceTestTiming), std::string::npos);
}

// The folder is "systemd/user/" under $XDG_CONFIG_HOME when that is set, else under $HOME/.config.
TEST(ServiceUnitTextTest, TheUserUnitFolderFollowsXdgConfigHomeThenHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
  EXPECT_EQ(UserUnitFolder(), "/tmp/config/systemd/user/");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // The HOME case is only checked when HOME is set to an absolute path.
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(UserUnitFolder(), std::string(home) + "/.config/systemd/user/");
  }
}

}  // namespace
}  // namespace z5
