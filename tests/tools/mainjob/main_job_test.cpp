// `./z5 run` end to end: the program lays out its deployment in the user's data folder, and the
// real data service, data client and query suite carry a whole batch through; --keep leaves the
// programs running until --stop.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int status = -1;
  std::string out;
};

class MainJobTest : public ::testing::Test {
 protected:
  MainJobTest() {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  }
  ~MainJobTest() override {
    Run("--stop");  // whatever a failed test left running
    ::unsetenv("XDG_DATA_HOME");
  }

  // Runs the program with `args` (through the shell, output captured); a generous limit, no timing.
  static Outcome Run(const std::string& args) {
    Outcome outcome;
    FILE* pipe = ::popen((std::string(Z5_MAINJOB_PROGRAM) + " --limit 240 " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  std::string Root() const { return data_.path() + "/z5/run/"; }

  // The pids in the run's list of kept programs.
  std::vector<pid_t> Kept() const {
    std::vector<pid_t> pids;
    std::ifstream in(Root() + "kept");
    std::string line;
    while (std::getline(in, line)) pids.push_back(std::stoi(line));
    return pids;
  }

  TempFolder data_;
};

// A process that runs (an ended one that nobody has reaped yet does not).
bool Runs(pid_t pid) {
  std::error_code error;
  return !std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).empty() && !error;
}

TEST_F(MainJobTest, ARunCarriesTheWholeBatchThroughAndStopsEverything) {
  const Outcome run = Run("");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Summary: 6 of 6 jobs answered"));
  EXPECT_THAT(run.out, Not(HasSubstr("FAILED")));
  EXPECT_THAT(run.out, Not(HasSubstr("MISSING")));
  EXPECT_THAT(run.out, HasSubstr("System Information: "));
  EXPECT_THAT(run.out, HasSubstr("Repository Info: "));
  // The report's CSV, read back from the archive the data service received.
  EXPECT_THAT(run.out, HasSubstr("  age_band,female,male,total\n"));
  EXPECT_THAT(run.out, HasSubstr("Stopped the data client and the data service."));
  // Not a spinner in sight: the output is a pipe.
  EXPECT_THAT(run.out, Not(HasSubstr("\r")));

  // Everything lies in the user's data folder, the fetched and uploaded files included.
  EXPECT_TRUE(std::filesystem::exists(Root() + "windows/QKHosts.INI"));
  EXPECT_TRUE(std::filesystem::exists(Root() + "windows/registry.ini"));
  EXPECT_TRUE(std::filesystem::exists(Root() + "z5/Practice1/audit-calendar.txt"));
  EXPECT_TRUE(std::filesystem::exists(Root() + "dataservice/uploads/A81001/Z5DataClient.LOG"));
  EXPECT_TRUE(Kept().empty());
}

TEST_F(MainJobTest, AKeptRunStaysUntilStoppedAndANewRunWaitsForThat) {
  const Outcome kept = Run("--keep");
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_THAT(kept.out, HasSubstr("stop them:        ./z5 run --stop"));
  const std::vector<pid_t> pids = Kept();
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t pid : pids) EXPECT_TRUE(Runs(pid)) << pid;
  // What it tells the person names the processes it kept.
  EXPECT_THAT(kept.out, HasSubstr("the data client (pid " + std::to_string(pids[0]) + ";"));
  EXPECT_THAT(kept.out, HasSubstr("the data service (pid " + std::to_string(pids[1]) + ")"));

  const Outcome refused = Run("");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("Stop it first with: ./z5 run --stop"));

  const Outcome stopped = Run("--stop");
  EXPECT_EQ(stopped.status, 0) << stopped.out;
  EXPECT_THAT(stopped.out, HasSubstr("stopped Z5DataClient"));
  for (pid_t pid : pids) EXPECT_FALSE(Runs(pid)) << pid;
}

}  // namespace
}  // namespace z5::testing
