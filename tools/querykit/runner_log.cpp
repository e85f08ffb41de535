#include "tools/querykit/runner_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/unique_fd.h"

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
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(fileName_).parent_path(), ec);
  z5::platform::UniqueFd fd(::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.valid()) {
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), line.data(), line.size());
  }
}

}  // namespace cvqk
