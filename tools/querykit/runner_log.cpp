#include "tools/querykit/runner_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/unique_fd.h"
#include "tools/querykit/shared_folder.h"

namespace cvqk {

TRunnerLog::TRunnerLog(std::string fileName, int level) : fileName_(std::move(fileName)) { SetLevel(level); }

void TRunnerLog::SetLevel(int level) { level_ = std::clamp(level, static_cast<int>(kError), static_cast<int>(kDebug)); }

void TRunnerLog::Write(TLevel level, const std::string& text) const {
  static const char* const kNames[] = {"", "ERROR", "INFO", "DETAIL", "DEBUG"};
  if (level > level_ || fileName_.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + "," + kNames[level] + ",";
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  try {
    MakeSharedFolder(std::filesystem::path(fileName_).parent_path());
  } catch (const std::exception&) {
    return;
  }
  // Every user of the practice's group appends to the one log: a new log gets its group's write
  // access here, past the umask; an existing one keeps the mode its owner gave it.
  z5::platform::UniqueFd fd(::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) {
    ::fchmod(fd.get(), kSharedLogFileMode);
  } else if (errno == EEXIST) {
    fd = z5::platform::UniqueFd(::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  }
  if (fd.valid()) {
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), line.data(), line.size());
  }
}

}  // namespace cvqk
