#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/processes.h"

namespace z5 {

// Ends the process at once; answers whether that worked.
bool KillProcess(pid_t processId);

struct TKillCount {
  int Found = 0;
  int Killed = 0;
};

// The running processes whose program file has the bare file name of `program` (any folder part,
// with '/' or '\', removed), compared in upper case.
std::vector<platform::ProcessEntry> ProcessesNamed(const std::string& program);

// Ends each of `processes`; the calling process counts as found but is never killed.
TKillCount KillProcesses(const std::vector<platform::ProcessEntry>& processes);

// Ends every running process whose program file has the bare file name of `program` (any folder
// part, with '/' or '\', removed), compared in upper case. The calling process itself counts as
// found when it matches but is never killed, so the caller learns that not every instance ended.
TKillCount KillProcessByName(const std::string& program);

}  // namespace z5
