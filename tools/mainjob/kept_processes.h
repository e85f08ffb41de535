#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace z5::mainjob {

// A program a run left running, as the run's "kept" file lists it.
struct TKeptProcess {
  pid_t Pid = -1;
  std::string Program;  // the full file name it was started from
};

// Writes the list, replacing an earlier one.
void WriteKeptProcesses(const std::string& file, const std::vector<TKeptProcess>& processes);
// Those of the listed processes that still run the program listed (a process number the system
// has given to another program since does not count).
std::vector<TKeptProcess> RunningKeptProcesses(const std::string& file);
// Ends each with SIGTERM in list order, waiting for each in turn; answers those that would not end.
std::vector<TKeptProcess> StopKeptProcesses(const std::vector<TKeptProcess>& processes);

}  // namespace z5::mainjob
