#include "platform/network_drives.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

extern char** environ;

namespace z5::platform {
namespace {

// Any failure other than "not connected" that the operating system reports for a drive.
constexpr int kErrorDriveFailed = 1200;

struct Output {
  int status = -1;  // exit status, -1 when the program could not run
  std::string out;
  std::string err;
};

// Runs `gio` with the arguments (never through a shell) and collects what it prints.
Output RunGio(const std::vector<std::string>& args) {
  Output result;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.err = std::strerror(errno);
    return result;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  std::string program = "gio";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "gio", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
  };
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = std::string("gio: ") + std::strerror(rc);
    return result;
  }
  // gio prints little; reading stdout to its end first cannot fill the stderr pipe.
  drain(outPipe[0], result.out);
  drain(errPipe[0], result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

NetworkDriveResult Failure(const Output& o, const std::string& fallback) {
  const std::string message = Trimmed(o.err);
  return {kErrorDriveFailed, message.empty() ? fallback : message};
}

}  // namespace

TGioNetworkDrives::TGioNetworkDrives(std::string linkFolder) : linkFolder_(std::move(linkFolder)) {
  if (!linkFolder_.empty() && linkFolder_.back() != '/') linkFolder_ += '/';
}

std::string TGioNetworkDrives::LinkPath(const std::string& device) const {
  return linkFolder_ + device;
}

std::string TGioNetworkDrives::ShareUri(const std::string& remote) {
  if (remote.find("://") != std::string::npos) return remote;
  std::string path = remote;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  size_t start = path.find_first_not_of('/');
  return "smb://" + (start == std::string::npos ? std::string() : path.substr(start));
}

NetworkDriveResult TGioNetworkDrives::CancelConnection(const std::string& device) {
  namespace fs = std::filesystem;
  const fs::path link = LinkPath(device);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec))) {
    return {kErrorNotConnected, "This network connection does not exist."};
  }
  const fs::path target = fs::read_symlink(link, ec);
  if (!ec) {
    const Output o = RunGio({"mount", "--unmount", "--force", target.string()});
    // A mount that is already gone leaves only the link to remove.
    if (o.status != 0 && fs::exists(target, ec)) return Failure(o, "Unable to unmount " + device);
  }
  if (!fs::remove(link, ec) || ec) return {kErrorDriveFailed, ec.message()};
  return {};
}

NetworkDriveResult TGioNetworkDrives::AddConnection(const std::string& remote,
                                                    const std::string& device) {
  namespace fs = std::filesystem;
  const std::string uri = ShareUri(remote);
  // gio reports a share that is mounted already as a failure, so whether the share is reachable
  // is told by the info call; when it is not, the mount's own message says why.
  const Output mount = RunGio({"mount", uri});
  const Output o = RunGio({"info", uri});
  if (o.status != 0) {
    return Failure(mount.status != 0 ? mount : o, "The network path was not found: " + remote);
  }
  std::string localPath;
  const std::string marker = "local path: ";
  const size_t at = o.out.find(marker);
  if (at != std::string::npos) {
    const size_t end = o.out.find('\n', at);
    localPath = o.out.substr(at + marker.size(), end - at - marker.size());
  }
  if (localPath.empty()) return {kErrorDriveFailed, "The share has no local path: " + remote};
  std::error_code ec;
  const fs::path link = LinkPath(device);
  fs::remove(link, ec);
  fs::create_symlink(localPath, link, ec);
  if (ec) return {kErrorDriveFailed, ec.message()};
  return {};
}

}  // namespace z5::platform
