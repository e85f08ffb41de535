#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "platform/signal_safe_text.h"

namespace z5::platform {

// The pieces that the exception hook and the fatal-signal handler share. All of them are
// async-signal-safe: no allocation, no locks, no time zone, only system calls that a signal handler
// may make.

// "YYYY-MM-DD HH:MM:SS UTC"
void AppendUtcTime(SignalSafeText& text, std::time_t time);

// Creates a new crash log "<folder>/<program>-crash-YYYYMMDD-HHMMSS-<pid>-<n>.log" (UTC time, n a
// process-wide counter), mode 0600 (0660 in a shared folder, shared_folder.h), never opening an
// existing file or following a link. Answers the open descriptor and the file's full path in
// `path`, or -1 with errno set (ENAMETOOLONG when the path does not fit).
int CreateCrashLogFile(const char* folder, const char* program, std::time_t time, SignalSafeText& path);

// Writes all `size` bytes, through short writes and interruptions; false on an error.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace z5::platform
