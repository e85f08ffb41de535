#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace z5::platform {

struct ProcessEntry {
  pid_t ProcessID = 0;
  // The final part of the executable's path (/proc/PID/exe), or the kernel's short command name when
  // the executable cannot be read (another user's process, a kernel thread).
  std::string ExeName;
  // The executable's full path, its links resolved by the kernel; empty when it cannot be read.
  std::string ExePath;
};

// Every live process at this moment; processes that have ended but not been reaped are left out.
std::vector<ProcessEntry> SnapshotProcesses();

// Ends the process at once (SIGKILL); answers whether the signal was delivered.
bool TerminateProcess(pid_t pid);

}  // namespace z5::platform
