#pragma once
// Runs the reference data service program for tests: a real z5-dataservice process on loopback
// with its own store in a fresh temporary folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

#ifndef Z5_DATASERVICE_PROGRAM
#error "Z5_DATASERVICE_PROGRAM must name the z5-dataservice program"
#endif

extern char** environ;

namespace z5::testing {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
};

namespace detail {

inline pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<char*> argv;
  std::string program = Z5_DATASERVICE_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

inline int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// Runs one command of the program to its end and collects its standard output.
inline ToolResult RunDataServiceTool(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = detail::Spawn(args, fds[1]);
  close(fds[1]);
  ToolResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  result.status = detail::WaitFor(pid);
  return result;
}

// `z5-dataservice serve` on loopback, stopped with SIGTERM when the object ends. By default on a
// free port with a store of its own; given a store and a port, it serves that store there, so that
// a test can stop one service and start another in its place (a restart, or a cure of a fault).
class DataServiceProcess {
 public:
  explicit DataServiceProcess(const std::vector<std::string>& extraArgs = {})
      : DataServiceProcess(std::string(), 0, extraArgs) {}
  DataServiceProcess(std::string store, int port, const std::vector<std::string>& extraArgs = {})
      : store_(store.empty() ? folder_ / "store" : std::move(store)) {
    std::vector<std::string> args = {"serve", "--store", store_, "--port", std::to_string(port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = detail::Spawn(args, fds[1]);
    close(fds[1]);
    out_ = fds[0];
    url_ = ReadLine();
    if (url_.rfind("http://", 0) != 0 && url_.rfind("https://", 0) != 0) {
      Stop();
      throw std::runtime_error("z5-dataservice did not start: '" + url_ + "'");
    }
  }

  ~DataServiceProcess() { Stop(); }
  DataServiceProcess(const DataServiceProcess&) = delete;
  DataServiceProcess& operator=(const DataServiceProcess&) = delete;

  const std::string& Url() const { return url_; }
  // "http://127.0.0.1:PORT" (or https://), without the service path.
  std::string Origin() const { return url_.substr(0, url_.find('/', url_.find("://") + 3)); }
  const std::string& Store() const { return store_; }
  int Port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }

  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = detail::WaitFor(pid_);
    pid_ = -1;
    close(out_);
    return status_;
  }

 private:
  std::string ReadLine() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
      const ssize_t n = read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line += c;
    }
    return line;
  }

  TempFolder folder_;
  std::string store_;
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string url_;
};

}  // namespace z5::testing
