#include "client/settings/data_client_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client/service/date_texts.h"
#include "client/service/event_log_text.h"
#include "client/service/service_event.h"
#include "platform/shared_folder.h"

namespace z5 {
namespace {

std::string RunningProgram() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("Z5DataClient") : exe.string();
}

// Folder part (ending in '/') and name part of a path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string WithLogExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".LOG";
}

// Appends the line whole or not at all: a write that fails part-way (a full disk) is cut back, so
// that the next line does not run on from a fragment. Answers 0 or the error.
int AppendLine(int fd, const std::string& line) {
  struct stat st {};
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      if (before >= 0 && p != line.data()) {
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
      }
      return error;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

std::atomic<TDataClientLog*> g_clientLog{nullptr};
std::unique_ptr<TDataClientLog>& OwnedClientLog() {
  static std::unique_ptr<TDataClientLog> owned;
  return owned;
}

}  // namespace

const char* LogLevelName(int level) {
  switch (level) {
    case kLogError: return "ERROR ";
    case kLogInfo: return "Info  ";
    case kLogDetail: return "Detail";
    case kLogDebug: return "DEBUG ";
    default: return "      ";
  }
}

TDataClientLog::TDataClientLog(const std::string& fileName, int maxKb) {
  SetNames(fileName, maxKb);
  Write(kLogInfo, "Log started");
}

TDataClientLog::~TDataClientLog() {
  if (!retired_) Write(kLogInfo, "Log stopped");
}

void TDataClientLog::Reopen(const std::string& fileName, int maxKb) { SetNames(fileName, maxKb); }

void TDataClientLog::SetNames(const std::string& fileName, int maxKb) {
  auto [folder, name] = SplitPath(fileName);
  const auto [programFolder, programName] = SplitPath(RunningProgram());
  if (folder.empty()) folder = programFolder;
  if (name.empty()) name = programName;
  name = WithLogExtension(name);
  std::error_code ec;
  platform::MakeFolders(folder, ec);  // a failure only loses lines later
  std::lock_guard lock(mutex_);
  folder_ = folder;
  fileName_ = folder + name;
  backupName_ = folder + "Backup" + name;
  maxKb_ = maxKb;
  level_ = kLogInfo;
}

void TDataClientLog::Error(const std::string& prefix, const TServiceEvent& event) {
  Write(kLogError, prefix + EventLogText(event));
}
void TDataClientLog::Info(const std::string& prefix, const TServiceEvent& event) {
  Write(kLogInfo, prefix + EventLogText(event));
}
void TDataClientLog::Detail(const std::string& prefix, const TServiceEvent& event) {
  Write(kLogDetail, prefix + EventLogText(event));
}
void TDataClientLog::Debug(const std::string& prefix, const TServiceEvent& event) {
  Write(kLogDebug, prefix + EventLogText(event));
}

void TDataClientLog::ErrorIn(const std::string& className, const std::string& method,
                             const std::exception& e) {
  Write(kLogError, "(" + className + "." + method + ") " + e.what());
}

void TDataClientLog::SetLevel(int level) {
  const int clamped = std::clamp(level, kLogNone, kLogDebug);
  if (clamped == level_.load()) return;
  level_ = clamped;
  Write(kLogNone, std::string("Logging level ") + LogLevelName(clamped));
}

std::string TDataClientLog::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

std::string TDataClientLog::BackupName() const {
  std::lock_guard lock(mutex_);
  return backupName_;
}

std::string TDataClientLog::Folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

int TDataClientLog::MaxKb() const {
  std::lock_guard lock(mutex_);
  return maxKb_;
}

void TDataClientLog::SetClock(TClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

namespace {

std::string LogLine(TDateTime time, int level, const std::string& text) {
  std::string prepared = text;
  std::replace(prepared.begin(), prepared.end(), '\n', ' ');
  std::replace(prepared.begin(), prepared.end(), '\r', '|');
  std::string line;
  line.reserve(prepared.size() + 40);
  line += '"';
  line += DateTimeToText(time);
  line += "\",\"";
  line += LogLevelName(level);
  line += "\",\"";
  line += prepared;
  line += "\"\r\n";
  return line;
}

}  // namespace

void TDataClientLog::Write(int level, const std::string& text) {
  const int current = level_.load();
  if (current == kLogNone || current < level) return;
  try {
    std::lock_guard lock(mutex_);
    const TDateTime now = clock_ ? clock_() : platform::Now();
    int error = 0;
    const int fd = OpenForLine(error);
    if (fd < 0) {
      LineLost(error);
      return;
    }
    // What the log could not do before (rotate, take lines) is told first.
    if (!rotationNote_.empty() && AppendLine(fd, LogLine(now, kLogError, rotationNote_)) == 0) {
      rotationNote_.clear();
    }
    if (lostLines_ > 0 &&
        AppendLine(fd, LogLine(now, kLogError,
                               std::to_string(lostLines_) + (lostLines_ == 1 ? " log line" : " log lines") +
                                   " could not be written: " + std::strerror(lostError_))) == 0) {
      lostLines_ = 0;
    }
    error = AppendLine(fd, LogLine(now, level, text));
    ::close(fd);
    if (error != 0) LineLost(error);
  } catch (...) {
    // Logging never fails towards its caller; the line is lost.
  }
}

void TDataClientLog::LineLost(int error) {
  ++lostLines_;
  lostError_ = error;
}

int TDataClientLog::OpenForLine(int& error) {
  struct stat st {};
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  const long long limit = static_cast<long long>(maxKb_) * 1024;
  if (::stat(fileName_.c_str(), &st) == 0 && maxKb_ != 0 && limit < static_cast<long long>(st.st_size)) {
    // The rename replaces the older backup in one step, so a rename that fails (a failing disk)
    // leaves both files as they were; the full file is then kept and rotation tried again with the
    // next line. Only a file that has reached twice the limit so is started afresh regardless.
    if (std::rename(fileName_.c_str(), backupName_.c_str()) == 0) {
      flags |= O_TRUNC;
      rotationFailing_ = false;
    } else {
      const int error = errno;
      const bool restart = 2 * limit < static_cast<long long>(st.st_size);
      if (restart) flags |= O_TRUNC;
      if (restart || !rotationFailing_) {
        rotationNote_ = std::string("Log rotation failed, ") +
                        (restart ? "the log starts afresh: " : "the log goes on in the same file: ") +
                        std::strerror(error);
      }
      rotationFailing_ = !restart;
    }
  }
  const int fd = ::open(fileName_.c_str(), flags, 0600);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // In a practice folder shared by its group, every user of the group writes the same log (a mode
  // that cannot be set keeps the line; only the next user may find the log closed).
  platform::ShareLikeFolder(fd, folder_.c_str(), 0600);
  // Another program holding a lock on the log (copying or archiving it) keeps us out; the line
  // is lost rather than interleaved with what it does.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

TDataClientLog* ClientLog() { return g_clientLog.load(); }

std::unique_ptr<TDataClientLog> SetClientLog(std::unique_ptr<TDataClientLog> log) {
  std::unique_ptr<TDataClientLog> previous = std::move(OwnedClientLog());
  OwnedClientLog() = std::move(log);
  g_clientLog = OwnedClientLog().get();
  return previous;
}

}  // namespace z5
