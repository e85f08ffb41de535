/*
 * Tests SnapshotProcesses and TerminateProcess against real child processes. Each test copies
 * /bin/sleep under a name made unique by this process's id, so its children can be picked out of a
 * snapshot by ExeName alone. The process table changes asynchronously, so every check on it polls
 * through WaitUntil.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

using z5::testing::ChildProcess;
using z5::testing::TempFolder;

// Sorting makes the result comparable with an expected list whatever order the snapshot lists
// processes in.
std::vector<pid_t> PidsNamed(const std::string& name) {
  std::vector<pid_t> pids;
  for (const auto& p : SnapshotProcesses()) {
    if (p.ExeName == name) pids.push_back(p.ProcessID);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The command name in /proc/pid/stat is in parentheses and may itself contain spaces or ')', so
// the last ')' is found and the state letter sits two characters after it. For example, "1234
// (sleep) S 1" gives 'S'. An unreadable or short file gives '?'.
char StateOf(pid_t pid) {
  const std::string stat = z5::testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(Processes, SnapshotNamesProcessesByTheirProgramFile) {
  TempFolder temp;
  // The pid suffix keeps the name from matching processes of other test runs.
  const std::string name = "z5snap_" + std::to_string(getpid());
  const std::string program = z5::testing::CopyProgram("/bin/sleep", temp / name);
  ChildProcess a(program, {"30"});
  ChildProcess b(program, {"30"});
  ASSERT_GT(a.pid(), 0);
  ASSERT_GT(b.pid(), 0);
  std::vector<pid_t> expected{a.pid(), b.pid()};
  std::sort(expected.begin(), expected.end());
  // A spawned child shows the spawning program until its exec has happened.
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return PidsNamed(name) == expected; }));

  const auto self = SnapshotProcesses();
  const auto me = std::find_if(self.begin(), self.end(), [](const auto& p) { return p.ProcessID == getpid(); });
  ASSERT_NE(me, self.end());
  // The test's own entry carries its program file's name.
  EXPECT_EQ(me->ExeName, "test_platform");
}

TEST(Processes, TerminateKillsAndTheEndedProcessLeavesTheSnapshot) {
  TempFolder temp;
  const std::string name = "z5kill_" + std::to_string(getpid());
  const std::string program = z5::testing::CopyProgram("/bin/sleep", temp / name);
  ChildProcess child(program, {"30"});
  // Waiting for the new name ensures the child has exec'd the copy before it is killed.
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return PidsNamed(name).size() == 1; }));

  EXPECT_TRUE(TerminateProcess(child.pid()));
  // Ended but not yet reaped: no longer a running process.
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return StateOf(child.pid()) == 'Z'; }));
  EXPECT_TRUE(PidsNamed(name).empty());
  // WaitSignal reaps the child and reports the signal that ended it.
  EXPECT_EQ(child.WaitSignal(), SIGKILL);

  EXPECT_FALSE(TerminateProcess(child.pid()));  // gone
  EXPECT_FALSE(TerminateProcess(0));            // never our own process group
  EXPECT_FALSE(TerminateProcess(-1));           // never every process
}

}  // namespace
}  // namespace z5::platform
