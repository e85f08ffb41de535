#pragma once

#include <string>

namespace z5 {

// The service's event log: syslog under the program's name ("Z5DataClientWinService"), which the
// journal collects. When standard error is not already the journal (a person at a terminal, a test),
// each entry is written there as well, so that nothing the service reports goes unseen.
//
// One per process, made on the main thread before the first entry; closes the log when it goes.
//
//   TServiceEventLog log;
//   log.Error("Service failed on start: Class not registered");
class TServiceEventLog {
 public:
  TServiceEventLog();
  ~TServiceEventLog();
  TServiceEventLog(const TServiceEventLog&) = delete;
  TServiceEventLog& operator=(const TServiceEventLog&) = delete;

  void Error(const std::string& text);
  void Warning(const std::string& text);
  void Info(const std::string& text);
};

// The name the program logs under and the systemd unit runs.
inline constexpr char kServiceProgramName[] = "Z5DataClientWinService";

}  // namespace z5
