#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace z5::testing {

// Faults injected into this process's file writing by the disk-fault shim (disk_fault_shim.cpp),
// when the process was started with it preloaded. A rule names a folder: the calls that create,
// write, flush, close or rename files under it fail with the chosen error; everything else passes.
//
//   Z5_UNDER_DISK_FAULTS();                      // first line of a test: runs it in a child with the shim
//   DiskFaults::FailAll(folder, ENOSPC);  ...  DiskFaults::Clear();
class DiskFaults {
 public:
  static bool Loaded() { return Function<void (*)(const char*, int, int, int)>("z5_disk_faults_set") != nullptr; }

  // Every matching call fails; with `partial`, the first failing write() first writes half its data.
  static void FailAll(const std::string& folder, int error, bool partial = false) { Set(folder, error, 0, partial); }
  // Only the nth matching call (counted from now, 1-based) fails.
  static void FailCall(const std::string& folder, int error, int nth) { Set(folder, error, nth, false); }
  // As FailAll, and removing a file under the folder fails too.
  static void RefuseRemoval(const std::string& folder, int error) {
    Set(folder, error, 0, false);
    Function<void (*)()>("z5_disk_faults_refuse_removal")();
  }
  // As FailAll, but only the flushes to disk (fsync, fdatasync) fail: a write that is never
  // flushed passes unnoticed, one that is flushed fails.
  static void FailFlushes(const std::string& folder, int error) {
    Set(folder, error, 0, false);
    Function<void (*)()>("z5_disk_faults_flushes_only")();
  }
  static void Clear() { Function<void (*)()>("z5_disk_faults_clear")(); }
  // Faults injected since the rule was set.
  static int Injected() { return Function<int (*)()>("z5_disk_faults_injected")(); }

 private:
  template <typename F>
  static F Function(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  static void Set(const std::string& folder, int error, int nth, bool partial) {
    Function<void (*)(const char*, int, int, int)>("z5_disk_faults_set")(folder.c_str(), error, nth, partial ? 1 : 0);
  }
};

// Runs the current test again in a child process of this test program with the shim preloaded, and
// turns the child's failure (or its skip) into this test's.
inline void RunCurrentTestUnderDiskFaults() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string output = std::filesystem::temp_directory_path() / ("z5_disk_faults_" + std::to_string(getpid()) + ".out");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The child's report goes to the parent only, not into the parent's report file.
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0 &&
        entry.rfind("GTEST_OUTPUT=", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back(std::string("LD_PRELOAD=") + Z5_DISK_FAULT_SHIM);
  // The sanitizers' runtime is then not first among the libraries, which is fine for the shim.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(output);
  const std::string report((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(output);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "under the disk-fault shim:\n" << report;
  if (report.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << report;
}

// Runs the rest of the test in a child with the shim preloaded, unless this process already has it.
#define Z5_UNDER_DISK_FAULTS()                                  \
  do {                                                          \
    if (!::z5::testing::DiskFaults::Loaded()) {                 \
      ::z5::testing::RunCurrentTestUnderDiskFaults();           \
      return;                                                   \
    }                                                           \
  } while (false)

// A small file system of its own (tmpfs) mounted on `folder`, so that a test can fill it up;
// unmounted again at the end. Mounting needs the right to mount, which a CI runner may lack:
// Mounted() then answers false and the test skips.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

  // Fills the file system up with a file of that name, to its last byte.
  void Fill(const std::string& name = "filler") {
    const int fd = ::open((folder_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // Makes room again.
  void Free(const std::string& name = "filler") { std::filesystem::remove(folder_ + "/" + name); }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace z5::testing
