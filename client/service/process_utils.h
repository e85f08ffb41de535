#pragma once

#include <sys/types.h>

#include <string>

namespace z5 {

// Ends the process at once; answers whether that worked.
bool KillProcess(pid_t processId);

struct TKillCount {
  int Found = 0;
  int Killed = 0;
};

// Ends every running process whose program file has the bare file name of `program` (any folder
// part, with '/' or '\', removed), compared in upper case. The calling process itself counts as
// found when it matches but is never killed, so the caller learns that not every instance ended.
TKillCount KillProcessByName(const std::string& program);

}  // namespace z5
