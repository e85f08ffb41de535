#include "platform/processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <utility>

namespace z5::platform {
namespace {

std::string ReadLink(const std::string& path) {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/PID/stat, after the command name in parentheses (which may itself hold
// blanks and parentheses, hence the last ')').
char ProcessState(const std::string& procDir) {
  const std::string stat = FirstLine(procDir + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

std::string ExePathOf(const std::string& procDir) {
  std::string exe = ReadLink(procDir + "/exe");
  // A program file replaced or removed while it runs still names the process.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

std::string ExeNameOf(const std::string& procDir, const std::string& exePath) {
  if (!exePath.empty()) return exePath.substr(exePath.rfind('/') + 1);
  return FirstLine(procDir + "/comm");
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> processes;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return processes;
  while (const dirent* entry = readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string dir = "/proc/" + std::string(name);
    const char state = ProcessState(dir);
    if (state == '?' || state == 'Z' || state == 'X') continue;  // gone, or ended and not reaped
    std::string exePath = ExePathOf(dir);
    std::string exeName = ExeNameOf(dir, exePath);
    processes.push_back({static_cast<pid_t>(std::atol(entry->d_name)), std::move(exeName), std::move(exePath)});
  }
  return processes;
}

bool TerminateProcess(pid_t pid) { return pid > 0 && kill(pid, SIGKILL) == 0; }

}  // namespace z5::platform
