/*
 * Starts programs with posix_spawn in their own session, with stdin from /dev/null and stdout and
 * stderr optionally redirected. TChildProgram keeps the command, environment changes and log file.
 * Spawn opens the log, starts the process and closes the parent's copy of the log. Running,
 * ExitStatus and Stop reap the child with waitpid and keep its exit code. RunProgram runs one
 * program to completion, optionally collecting its standard output.
 */
#include "tools/mainjob/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace z5::mainjob {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `changes` applied.
std::vector<std::string> ChangedEnvironment(const TChildProgram::Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // A variable named in changes is left out of the inherited set, whether the change sets or
    // removes it.
    if (!changes.contains(text.substr(0, text.find('=')))) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    // A change with an empty value removes the variable instead of setting it empty.
    if (!value.empty()) result.push_back(name + "=" + value);
  }
  return result;
}

// The pointers point into texts, so that vector must stay unchanged until the spawn; the trailing
// null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t SpawnProcess(const std::string& program, std::vector<std::string> args,
                   const TChildProgram::Environment& environment, int stdoutFd, int stderrFd) {
  // The program path also serves as argv[0].
  args.insert(args.begin(), program);
  std::vector<std::string> env = ChangedEnvironment(environment);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file at once instead of sharing this process's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Puts the child in its own session, apart from this process's terminal and process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  return pid;
}

int OpenLog(const std::string& logFile) {
  if (logFile.empty()) return -1;
  // O_APPEND lets successive runs add to the same log; O_CLOEXEC keeps it from other children,
  // while the dup2 copy in this child stays open across exec.
  const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + logFile + ": " + std::strerror(errno));
  return fd;
}

// A child ended by a signal reports -1.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TChildProgram::TChildProgram(std::string program, std::vector<std::string> args, Environment environment,
                             std::string logFile)
    : program_(std::move(program)),
      args_(std::move(args)),
      environment_(std::move(environment)),
      logFile_(std::move(logFile)) {}

TChildProgram::~TChildProgram() {
  // Destroying a live child stops it, allowing 5 seconds before SIGKILL.
  if (pid_ > 0) Stop(std::chrono::seconds(5));
}

void TChildProgram::Spawn(int stdoutFd) {
  const int log = OpenLog(logFile_);
  try {
    // Without a given descriptor, stdout also goes to the log; with no log file both are -1 and
    // the child inherits this process's streams.
    pid_ = SpawnProcess(program_, args_, environment_, stdoutFd >= 0 ? stdoutFd : log, log);
  } catch (...) {
    if (log >= 0) ::close(log);
    throw;
  }
  // The child holds its own copy, so the parent closes its copy on success as on failure.
  if (log >= 0) ::close(log);
  exitStatus_.reset();
}

void TChildProgram::Start() { Spawn(-1); }

std::string TChildProgram::StartAndReadFirstLine(std::chrono::milliseconds timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  try {
    Spawn(fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // The write end was closed just above so that read sees end-of-file once the child exits or
  // closes its output.
  std::string line;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd wanted{fds[0], POLLIN, 0};
    // The remaining time is recomputed each pass. A timeout, poll error, end-of-file or newline
    // ends the line, returning whatever was read.
    if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    // Reads one byte at a time, so nothing past the newline is taken from the pipe.
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  // The program may write more later; with the reading end closed those writes fail quietly.
  ::close(fds[0]);
  return line;
}

void TChildProgram::Reap(int status) {
  exitStatus_ = ExitCode(status);
  pid_ = -1;
}

bool TChildProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG checks without blocking; once reaped, the pid is dropped and the exit code kept.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
  return pid_ > 0;
}

std::optional<int> TChildProgram::ExitStatus() {
  Running();
  return exitStatus_;
}

bool TChildProgram::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return true;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + grace;
  // Polls every 20 ms until the grace period ends, then sends SIGKILL and waits blocking; false
  // tells the caller the child had to be killed.
  while (Clock::now() < deadline) {
    if (!Running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Retries the wait when a signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reap(status);
  return false;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const TChildProgram::Environment& environment, std::string* output) {
  int fds[2] = {-1, -1};
  // Without an output string no pipe is made, and stdout goes to /dev/null like stderr.
  if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = -1;
  try {
    pid = SpawnProcess(program, args, environment, output != nullptr ? fds[1] : devNull, devNull);
  } catch (...) {
    for (int fd : {fds[0], fds[1], devNull}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  ::close(devNull);
  if (output != nullptr) {
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n;
    // Reads to end-of-file before waiting, so a child that fills the pipe is not left blocked
    // while this process waits for it.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        // Other read errors stop the collecting; the child is still waited for below.
        break;
      }
      output->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCode(status);
}

}  // namespace z5::mainjob
