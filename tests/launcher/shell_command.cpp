/*
 * Runs one command line through /bin/sh in a given folder and collects the launcher's standard
 * output, standard error and exit status. Two close-on-exec pipes become the child's stdout and
 * stderr, the launcher's path goes in as an environment variable, and the parent closes its write
 * ends, drains both pipes together and then reaps the child.
 */
#include "tests/launcher/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

// The parent's environment, copied into the child's after the launcher variable.
extern char** environ;

namespace corvid::test {
namespace {

// The default argument reads errno at the call, before the throw can change it.
[[noreturn]] void ThrowErrno(const char* what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// Both ends are close-on-exec, so the child keeps only the copies dup2'd onto its stdout and
// stderr.
struct TPipe {
  int Read = -1;
  int Write = -1;
  TPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    Read = fds[0];
    Write = fds[1];
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  // Safe to call twice: the descriptor is set to -1 once closed.
  void CloseRead() {
    if (Read >= 0) close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) close(Write);
    Write = -1;
  }
};

// Reads both pipes to their end at once, so neither can fill up and stall the child.
void Drain(TPipe& out, std::string& output, TPipe& err, std::string& errors) {
  std::array<char, 4096> buffer;
  while (out.Read >= 0 || err.Read >= 0) {
    pollfd fds[2] = {{out.Read, POLLIN, 0}, {err.Read, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    const std::pair<TPipe*, std::string*> streams[2] = {{&out, &output}, {&err, &errors}};
    for (int i = 0; i < 2; ++i) {
      // A pipe closed earlier has fd -1, which poll ignores and leaves with no revents.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        streams[i].first->CloseRead();
      }
    }
  }
}

}  // namespace

TCommandResult RunShellCommand(const std::string& command_line, const std::string& folder) {
  TPipe out;
  TPipe err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.Write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Write, STDERR_FILENO);
  // The child starts in the test folder, so bare names such as app.exe resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  // The launcher variable comes first, and any inherited one is skipped, so "$CORVID_LAUNCHER"
  // always names the built program.
  std::vector<std::string> environment = {std::string("CORVID_LAUNCHER=") + CORVID_LAUNCHER_PROGRAM};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("CORVID_LAUNCHER=")) continue;
    environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string shell = "/bin/sh";
  std::string dash_c = "-c";
  // The command line is appended unquoted so the shell splits it; exec makes the exit status the
  // launcher's own, not the shell's.
  std::string script = "exec \"$CORVID_LAUNCHER\" " + command_line;
  char* argv[] = {shell.data(), dash_c.data(), script.data(), nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) ThrowErrno("posix_spawn", spawned);

  // Without closing the parent's write ends, the reads would never see end of file and Drain would
  // not return.
  out.CloseWrite();
  err.CloseWrite();
  TCommandResult result;
  Drain(out, result.Output, err, result.Errors);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A signal is stored negated, so -11 means killed by SIGSEGV and cannot be taken for an exit
    // code.
    result.ExitCode = -WTERMSIG(status);
  }
  return result;
}

}  // namespace corvid::test
