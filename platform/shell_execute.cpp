/*
 * Starts a file's program without a shell. ShellOpenTarget turns the name into an absolute path,
 * searching PATH for a bare name that does not exist here. ShellExecuteOpen spawns an executable
 * directly, and passes anything else, or a URL, to xdg-open. Every spawn goes through SpawnSetup,
 * which sets the working folder, closes descriptors from 3 up, clears the signal mask, restores
 * default handlers and starts a new session. ReapLater then waits for the child on a detached
 * thread.
 */
#include "platform/shell_execute.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/command_line.h"

extern char** environ;

namespace z5::platform {
namespace {

namespace fs = std::filesystem;

bool IsExecutableFile(const fs::path& path) {
  struct stat st {};
  // Only regular files count, and access checks X_OK with the real user and group, so a directory
  // with x bits is never taken for a program.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool LooksLikeUrl(std::string_view name) {
  const auto colon = name.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

std::optional<fs::path> SearchPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // An empty PATH entry, as in "/bin::/usr/bin" or a trailing ':', is searched as the current
    // folder.
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    if (IsExecutableFile(candidate)) return fs::absolute(candidate);
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

// Waits for the child in the background, so that it never lingers as a zombie.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      // Only EINTR is retried; any other error, such as ECHILD, ends the thread.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: reap it now if it has already ended; a zombie is the lesser harm.
    int status = 0;
    waitpid(pid, &status, WNOHANG);
  }
}

// Owns the file actions and attributes for posix_spawn calls: the constructor fills them and the
// destructor frees them, so copies are forbidden.
class SpawnSetup {
 public:
  explicit SpawnSetup(const std::optional<fs::path>& workingDir) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (workingDir) posix_spawn_file_actions_addchdir_np(&actions_, workingDir->c_str());
    // The program must not inherit our sockets or the single-instance lock.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // SETSIGMASK with an empty set and SETSIGDEF with all signals give the program no blocked
    // signals and default handlers, whatever this process has set. SETSID puts it in a session of
    // its own.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into `args`, which outlives the spawn call, and ends with the nullptr that exec
    // requires.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name such as "xdg-open", while an executable target is
    // already absolute.
    const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
                              : posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    // A nonzero result is the error number: no child was started, so there is nothing to reap.
    if (rc != 0) return false;
    ReapLater(pid);
    return true;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::optional<std::string> ShellOpenTarget(const std::string& file) {
  if (file.empty()) return std::nullopt;
  std::error_code ec;
  fs::path path(file);
  if (!fs::exists(path, ec)) {
    // A missing path that contains a slash, or a URL, is never looked up in PATH; only a bare name
    // such as "gedit" is.
    if (file.find('/') != std::string::npos || LooksLikeUrl(file)) return std::nullopt;
    auto found = SearchPath(file);
    if (!found) return std::nullopt;
    path = *found;
  }
  path = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  return path.string();
}

bool ShellExecuteOpen(const std::string& file, const std::string& parameters) {
  if (file.empty()) return false;
  const std::optional<std::string> target = ShellOpenTarget(file);
  if (!target) {
    std::error_code ec;
    // A URL goes to xdg-open as given, unless a file of that very name exists.
    if (LooksLikeUrl(file) && !fs::exists(file, ec)) {
      return SpawnSetup(std::nullopt).Spawn("xdg-open", {"xdg-open", file}, true);
    }
    return false;
  }
  const fs::path path(*target);
  const fs::path folder = path.parent_path();

  if (IsExecutableFile(path)) {
    std::vector<std::string> args{path.string()};
    // The split parameters follow argv[0], which is the program's own absolute path.
    for (auto& a : SplitCommandLine(parameters)) args.push_back(std::move(a));
    return SpawnSetup(folder).Spawn(path.string(), args, false);
  }
  return SpawnSetup(folder).Spawn("xdg-open", {"xdg-open", path.string()}, true);
}

}  // namespace z5::platform
