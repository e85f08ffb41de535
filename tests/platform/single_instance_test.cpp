#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

using Outcome = SingleInstanceLock::Outcome;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  const std::string name_ = "3652EC2AE6794606964E11B85FDCBA1F-test";
  z5::testing::TempFolder runtime_;
};

// A forked process that takes the lock, reports the outcome and holds on until told to end.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int report[2];
    int release[2];
    if (pipe(report) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(release[1]);
      SingleInstanceLock lock(name);
      const char outcome = static_cast<char>(lock.Result());
      (void)!write(report[1], &outcome, 1);
      char ignored;
      (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end
      _exit(0);
    }
    close(report[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char outcome = -1;
    if (read(report[0], &outcome, 1) == 1) outcome_ = static_cast<Outcome>(outcome);
    close(report[0]);
  }
  ~Holder() { End(); }

  Outcome outcome() const { return outcome_; }
  void End() {
    if (releaseFd_ < 0) return;
    close(releaseFd_);
    releaseFd_ = -1;
    waitpid(pid_, nullptr, 0);
  }
  void Kill() {
    kill(pid_, SIGKILL);
    End();
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  Outcome outcome_ = Outcome::kFailed;
};

TEST_F(SingleInstanceTest, AnotherProcessHoldingTheLockKeepsUsOut) {
  EXPECT_FALSE(IsSingleInstanceRunning(name_));
  {
    Holder other(name_);
    ASSERT_EQ(other.outcome(), Outcome::kAcquired);
    EXPECT_TRUE(IsSingleInstanceRunning(name_));
    SingleInstanceLock mine(name_);
    EXPECT_EQ(mine.Result(), Outcome::kAlreadyRunning);
    EXPECT_EQ(mine.ErrorCode(), 0);
    // A killed holder leaves nothing behind that keeps the lock.
    other.Kill();
    EXPECT_FALSE(IsSingleInstanceRunning(name_));
  }
  SingleInstanceLock mine(name_);
  ASSERT_TRUE(mine.Acquired());
  Holder second(name_);
  EXPECT_EQ(second.outcome(), Outcome::kAlreadyRunning);
}

TEST_F(SingleInstanceTest, TheLockIsHeldForTheLifeOfTheObject) {
  {
    SingleInstanceLock first(name_);
    ASSERT_TRUE(first.Acquired());
    SingleInstanceLock second(name_);  // same process, still refused
    EXPECT_EQ(second.Result(), Outcome::kAlreadyRunning);
    EXPECT_TRUE(IsSingleInstanceRunning(name_));
    EXPECT_TRUE(IsSingleInstanceRunning(name_));  // probing twice takes nothing
  }
  EXPECT_FALSE(IsSingleInstanceRunning(name_));
  SingleInstanceLock again(name_);
  EXPECT_TRUE(again.Acquired());
  EXPECT_EQ(std::filesystem::status(runtime_ / name_).permissions(), std::filesystem::perms(0600));
}

TEST_F(SingleInstanceTest, AProbeCreatesNothing) {
  EXPECT_FALSE(IsSingleInstanceRunning(name_));
  EXPECT_FALSE(std::filesystem::exists(runtime_ / name_));
}

TEST_F(SingleInstanceTest, ProgramsStartedByTheHolderDoNotInheritTheLock) {
  auto lock = std::make_unique<SingleInstanceLock>(name_);
  ASSERT_TRUE(lock->Acquired());
  z5::testing::ChildProcess sleeper("/bin/sleep", {"30"});
  ASSERT_GT(sleeper.pid(), 0);
  lock.reset();
  EXPECT_FALSE(IsSingleInstanceRunning(name_));
}

// The program run again in place takes over the lock its image before left open; nothing else
// passes for it.
TEST_F(SingleInstanceTest, ALockLeftOpenAcrossExecIsTakenOverAndNothingElsePassesForIt) {
  auto first = std::make_unique<SingleInstanceLock>(name_);
  ASSERT_TRUE(first->Acquired());
  const int kept = first->KeepAcrossExec();
  EXPECT_EQ(fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
  // What exec keeps: the same open description under the number handed over.
  const int inherited = dup(kept);
  first.reset();
  ASSERT_TRUE(IsSingleInstanceRunning(name_));
  {
    SingleInstanceLock adopted(inherited, name_);
    EXPECT_TRUE(adopted.Acquired());
    EXPECT_NE(fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);  // not handed on to programs it starts
    EXPECT_EQ(SingleInstanceLock(name_).Result(), Outcome::kAlreadyRunning);
  }
  EXPECT_FALSE(IsSingleInstanceRunning(name_));

  const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Holder holder(name_);
  ASSERT_EQ(holder.outcome(), Outcome::kAcquired);
  const int sameFileUnlocked = open((runtime_ / name_).c_str(), O_RDWR | O_CLOEXEC);
  struct Case {
    const char* what;
    int fd;
    Outcome outcome;
  };
  for (const Case& c : {Case{"no descriptor", -1, Outcome::kFailed}, Case{"another file", other, Outcome::kFailed},
                        Case{"the lock file, held by another", sameFileUnlocked, Outcome::kAlreadyRunning}}) {
    SCOPED_TRACE(c.what);
    SingleInstanceLock adopted(c.fd, name_);
    EXPECT_EQ(adopted.Result(), c.outcome);
    EXPECT_FALSE(adopted.Acquired());
  }
  close(other);
  close(sameFileUnlocked);
}

TEST_F(SingleInstanceTest, AMissingRuntimeFolderIsAFailureWithItsCode) {
  setenv("XDG_RUNTIME_DIR", (runtime_ / "missing").c_str(), 1);
  SingleInstanceLock lock(name_);
  EXPECT_EQ(lock.Result(), Outcome::kFailed);
  EXPECT_EQ(lock.ErrorCode(), ENOENT);
  EXPECT_FALSE(IsSingleInstanceRunning(name_));
}

TEST_F(SingleInstanceTest, FallbackFolderIsPrivate) {
  unsetenv("XDG_RUNTIME_DIR");
  namespace fs = std::filesystem;
  const std::string parent = runtime_.path();
  const std::string expected = parent + "/z5-" + std::to_string(geteuid());

  EXPECT_EQ(RuntimeFolder(parent), expected + "/");
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms(0700));
  EXPECT_EQ(RuntimeFolder(parent), expected + "/");  // an existing private folder is fine

  auto refused = [&] {
    try {
      RuntimeFolder(parent);
    } catch (const std::system_error& e) {
      return e.code().value() == EPERM;
    }
    return false;
  };
  fs::permissions(expected, fs::perms(0770));
  EXPECT_TRUE(refused()) << "group-writable";
  fs::permissions(expected, fs::perms(0703));
  EXPECT_TRUE(refused()) << "world-writable";
  fs::remove(expected);
  fs::create_directory(parent + "/elsewhere");
  fs::create_directory_symlink(parent + "/elsewhere", expected);
  EXPECT_TRUE(refused()) << "symbolic link";
  fs::remove(expected);
  if (geteuid() == 0) {
    fs::create_directory(expected);
    fs::permissions(expected, fs::perms(0700));
    ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(refused()) << "someone else's";
  }
}

}  // namespace
}  // namespace z5::platform
