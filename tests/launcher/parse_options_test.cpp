// What the parser keeps from a command line: values that never reach the output.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "launcher/corvid_launcher.h"
#include "launcher/launcher_error.h"

namespace {

using corvid::ELauncherError;
using corvid::TCorvidLauncher;

// Expected parser state for one argument vector.
struct Case {
  std::vector<std::string> arguments;
  std::string target_file;
  bool silent;
  int kill_wait;
  int quit_timeout;
};

TEST(ParseOptions, KeepsTheFileAndTheLastValueOfEachSwitch) {
  // Each case shows one rule: a later switch overrides an earlier one, a bare or empty value sets
  // 0, a longer name such as /QUITE: or /killer: counts as the switch it begins with, only an
  // exact /SILENT sets Silent, and leading zeros are allowed (012 is 12).
  const Case cases[] = {
      {{"My App.exe"}, "My App.exe", false, 0, 0},
      {{"app.exe", "/KILL:5", "/kill:7"}, "app.exe", false, 7, 0},
      {{"app.exe", "/QUIT:9", "/QUIT"}, "app.exe", false, 0, 0},
      {{"app.exe", "/QUIT:9", "/QUITE:"}, "app.exe", false, 0, 0},
      {{"app.exe", "/Silent", "/killer:-2147483648", "/QUIT:+2147483647"},
       "app.exe", true, -2147483647 - 1, 2147483647},
      {{"app.exe", "-SILENT", "/SILENT:", "SILENT", "/KILL:012"}, "app.exe", false, 12, 0},
  };
  for (const auto& c : cases) {
    std::ostringstream output;
    TCorvidLauncher launcher(c.arguments, output);
    launcher.ParseCommandLine();
    const auto& state = launcher.State();
    // The last argument is enough to tell the cases apart in a failure message.
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(state.TargetFile, c.target_file);
    EXPECT_EQ(state.Silent, c.silent);
    EXPECT_EQ(state.KillWait, c.kill_wait);
    EXPECT_EQ(state.QuitTimeout, c.quit_timeout);
    // A successful parse writes nothing to the output.
    EXPECT_EQ(output.str(), "");
  }
}

TEST(ParseOptions, StopsAtTheFirstInvalidValue) {
  std::ostringstream output;
  // /KILL:5 and /SILENT come before the bad value, /KILL:6 after it.
  TCorvidLauncher launcher({"app.exe", "/KILL:5", "/SILENT", "/quit:x", "/KILL:6"}, output);
  try {
    launcher.ParseCommandLine();
    FAIL() << "accepted an invalid value";
  } catch (const ELauncherError& e) {
    EXPECT_STREQ(e.ClassName(), "ELauncherError");
    // The switch is shown upper-cased, followed by a blank line and the usage text.
    EXPECT_TRUE(std::string(e.what()).starts_with("Error: Invalid argument /QUIT:X\n\r\n\rRuns "));
  }
  // State from before the failure stays: Silent is set and KillWait is still 5, because /KILL:6 is
  // never read.
  EXPECT_TRUE(launcher.State().Silent);
  EXPECT_EQ(launcher.State().KillWait, 5);
}

}  // namespace
