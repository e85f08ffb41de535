#include "platform/crash_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/shared_folder.h"

namespace z5::platform {
namespace {

// Shared by both paths, so an exception's log and a signal's log never get the same name.
std::atomic<unsigned> crashLogCounter{0};

struct UtcFields {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm); gmtime_r is not on the list
// of functions a signal handler may call.
UtcFields SplitUtc(std::time_t time) {
  std::int64_t days = time / 86400;
  std::int64_t secs = time % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
          static_cast<unsigned>(secs % 60)};
}

void AppendYear(SignalSafeText& text, std::int64_t year) {
  if (year < 0) {
    text.AppendSigned(year);
  } else {
    text.AppendDecimal(static_cast<std::uintmax_t>(year), 4);
  }
}

}  // namespace

void AppendUtcTime(SignalSafeText& text, std::time_t time) {
  const UtcFields t = SplitUtc(time);
  AppendYear(text, t.year);
  text.Append("-").AppendDecimal(t.month, 2).Append("-").AppendDecimal(t.day, 2);
  text.Append(" ").AppendDecimal(t.hour, 2).Append(":").AppendDecimal(t.minute, 2);
  text.Append(":").AppendDecimal(t.second, 2).Append(" UTC");
}

int CreateCrashLogFile(const char* folder, const char* program, std::time_t time, SignalSafeText& path) {
  const UtcFields t = SplitUtc(time);
  // A clash means a process with the same id crashed in the same second: take the next number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    path.Clear();
    path.Append(folder);
    if (path.size() > 0 && path.view().back() != '/') path.Append("/");
    path.Append(program).Append("-crash-");
    AppendYear(path, t.year);
    path.AppendDecimal(t.month, 2).AppendDecimal(t.day, 2).Append("-");
    path.AppendDecimal(t.hour, 2).AppendDecimal(t.minute, 2).AppendDecimal(t.second, 2).Append("-");
    path.AppendDecimal(static_cast<std::uintmax_t>(getpid())).Append("-");
    path.AppendDecimal(crashLogCounter.fetch_add(1) + 1).Append(".log");
    if (path.Truncated()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ShareLikeFolder(fd, folder, 0600);  // the practice's group reads the crash logs of its users
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace z5::platform
