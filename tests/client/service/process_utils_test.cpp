/*
 * Exercises KillProcessByName and KillProcess on real child processes: copies of /bin/sleep under
 * generated names, and a renamed copy of this test binary. Matching is by bare file name, so the
 * directory and letter case of the argument do not matter, and the call reports how many processes
 * it found and killed. The calling process is counted when it matches but is never killed. Running
 * polls /proc to wait until children have exec'd before any kill is tried.
 */
#include "client/service/process_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

using z5::testing::ChildProcess;
using z5::testing::TempFolder;

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Waits until `count` processes run `program` (a spawned child names its parent until it has
// exec'd).
bool Running(const std::string& program, int count) {
  // Polls through WaitUntil, counting /proc entries whose exe link equals program. The error_code
  // overload makes entries that are not processes, or cannot be read, simply not count instead of
  // throwing.
  return z5::testing::WaitUntil([&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program) ++n;
    }
    return n == count;
  });
}

TEST(KillProcessByName, EndsEveryInstanceMatchedByBareNameInAnyCase) {
  TempFolder temp;
  // The test's own pid in the name keeps parallel runs from killing each other's children.
  const std::string name = "z5Victim_" + std::to_string(getpid());
  const std::string program = z5::testing::CopyProgram("/bin/sleep", temp / name);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 3; ++i) children.push_back(std::make_unique<ChildProcess>(program, std::vector<std::string>{"60"}));
  // Killing before the children exec would find the parent's name instead, so this waits for all
  // three.
  ASSERT_TRUE(Running(program, 3));

  // A full path elsewhere, with Windows separators and in another letter case.
  const TKillCount count = KillProcessByName("C:\\Program Files\\Other\\" + Upper(name));
  EXPECT_EQ(count.Found, 3);
  EXPECT_EQ(count.Killed, 3);
  // Every child must have ended by SIGKILL.
  for (auto& child : children) EXPECT_EQ(child->WaitSignal(), SIGKILL);

  // Once all three have ended, the same bare name matches nothing.
  const TKillCount none = KillProcessByName("/somewhere/" + name);
  EXPECT_EQ(none.Found, 0);
  EXPECT_EQ(none.Killed, 0);
}

// Runs inside a renamed copy of this test program (see the next test): kills by its own name.
TEST(KillProcessByName, HelperKillsByItsOwnName) {
  // The helper is skipped in a normal run. It proceeds only when the parent test sets the variable
  // before spawning it.
  const char* expected = std::getenv("Z5_KILL_SELF_HELPER");
  if (expected == nullptr) GTEST_SKIP() << "runs only as the helper of NeverKillsTheCallingProcess";
  // The uppercased full path must still match by name. On failure the exit status encodes the
  // counts: for example, Found 2 and Killed 2 give 10 + 6 + 2 = 18.
  const TKillCount count = KillProcessByName(Upper(std::filesystem::read_symlink("/proc/self/exe").string()));
  // Found: itself and the stand-in; killed: only the stand-in.
  std::exit(count.Found == 2 && count.Killed == 1 ? 0 : 10 + count.Found * 3 + count.Killed);
}

TEST(KillProcessByName, NeverKillsTheCallingProcess) {
  TempFolder temp;
  const std::string name = "z5Self_" + std::to_string(getpid());
  std::filesystem::create_directory(temp / "self");
  std::filesystem::create_directory(temp / "other");
  const std::string helper = z5::testing::CopyProgram("/proc/self/exe", temp / ("self/" + name));
  const std::string standIn = z5::testing::CopyProgram("/bin/sleep", temp / ("other/" + name));
  ChildProcess sleeper(standIn, {"60"});
  ASSERT_TRUE(Running(standIn, 1));

  // The variable is set only around the spawn, so just the helper inherits it.
  setenv("Z5_KILL_SELF_HELPER", "1", 1);
  ChildProcess self(helper, {"--gtest_filter=KillProcessByName.HelperKillsByItsOwnName"});
  unsetenv("Z5_KILL_SELF_HELPER");
  const int status = self.Wait();
  // If the helper had killed itself, it would have ended by signal, not exited.
  ASSERT_TRUE(WIFEXITED(status)) << "the helper was killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sleeper.WaitSignal(), SIGKILL);
}

TEST(KillProcess, AnswersWhetherTheProcessWasEnded) {
  ChildProcess child("/bin/sleep", {"60"});
  EXPECT_TRUE(KillProcess(child.pid()));
  EXPECT_EQ(child.WaitSignal(), SIGKILL);
  EXPECT_FALSE(KillProcess(child.pid()));
  // KillProcess must answer false for a process that has already been ended and for pid 0.
  EXPECT_FALSE(KillProcess(0));
}

}  // namespace
}  // namespace z5
