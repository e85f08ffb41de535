#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "client/settings/week_periods.h"

namespace z5 {

class TServiceEvent;

// Log levels: 0 switches the log off (and marks the level-change notice), then errors, information,
// detail and debugging traces.
inline constexpr int kLogNone = 0;
inline constexpr int kLogError = 1;
inline constexpr int kLogInfo = 2;
inline constexpr int kLogDetail = 3;
inline constexpr int kLogDebug = 4;

// The six-character name written into every line of that level.
const char* LogLevelName(int level);

// The data client's log: one line per record, "time","LEVEL ","text" ending in CR LF, a level
// filter, a size limit with one backup generation. Any thread may write; one lock serialises every
// write, rotation included. The file is opened and closed for each line, so other programs may read,
// copy or delete it at any time. Logging never fails towards the caller: a line that cannot be
// written is lost whole (a line cut short by a full disk is cut back out), and the next line that
// can be written is preceded by an ERROR line that counts the lost ones and gives the last reason.
// A rotation whose rename fails keeps both files and the log goes on in the full one, which says so,
// until that reaches twice the limit and starts afresh.
class TDataClientLog {
 public:
  // Builds the names, creates the folder, starts at level 2 and writes "Log started".
  TDataClientLog(const std::string& fileName, int maxKb);
  // Writes "Log stopped", unless the log was handed over with Retire.
  ~TDataClientLog();
  TDataClientLog(const TDataClientLog&) = delete;
  TDataClientLog& operator=(const TDataClientLog&) = delete;

  // Another log object takes over while logging goes on: this one ends without "Log stopped".
  void Retire() { retired_ = true; }

  // Switches to another file without a "Log started" line; the level goes back to 2.
  void Reopen(const std::string& fileName, int maxKb);

  void Error(const std::string& text) { Write(kLogError, text); }
  void Info(const std::string& text) { Write(kLogInfo, text); }
  void Detail(const std::string& text) { Write(kLogDetail, text); }
  void Debug(const std::string& text) { Write(kLogDebug, text); }

  // `prefix` followed by the event's text form with its password parameters masked.
  void Error(const std::string& prefix, const TServiceEvent& event);
  void Info(const std::string& prefix, const TServiceEvent& event);
  void Detail(const std::string& prefix, const TServiceEvent& event);
  void Debug(const std::string& prefix, const TServiceEvent& event);

  // "(<className>.<method>) <message>" at level 1.
  void ErrorIn(const std::string& className, const std::string& method, const std::exception& e);

  // Clamps to 0..4; a change is noted with "Logging level <name>" at level 0.
  void SetLevel(int level);
  int Level() const { return level_.load(); }

  std::string FileName() const;
  std::string BackupName() const;
  std::string Folder() const;
  int MaxKb() const;

  void Write(int level, const std::string& text);

  // Where the time stamps come from; the system clock unless set (tests fix it).
  void SetClock(TClock clock);

 private:
  void SetNames(const std::string& fileName, int maxKb);
  // Opens the file for one line, rotating it first when it is over the limit; -1 (and the error)
  // when it cannot be opened. Called under the lock.
  int OpenForLine(int& error);
  // Counts a line that could not be written, for the note the next line that can be puts before
  // itself. Called under the lock.
  void LineLost(int error);

  mutable std::mutex mutex_;
  std::string folder_;
  std::string fileName_;
  std::string backupName_;
  int maxKb_ = 0;
  // What the log could not do, told by the next line that can be written.
  int lostLines_ = 0;
  int lostError_ = 0;
  std::string rotationNote_;
  bool rotationFailing_ = false;
  std::atomic<int> level_{kLogInfo};
  bool retired_ = false;
  TClock clock_;
};

// The program's one open log; null until the job manager makes the first one.
TDataClientLog* ClientLog();
// Makes `log` the program's log and hands back the previous one, which the caller may keep or drop.
std::unique_ptr<TDataClientLog> SetClientLog(std::unique_ptr<TDataClientLog> log);

}  // namespace z5
