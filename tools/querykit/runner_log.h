#pragma once

#include <atomic>
#include <string>

namespace cvqk {

// The runner's own log: one line a record, "YYYY-MM-DD HH:MM:SS,<level>,<text>", appended to a file
// with one write each, so runners in several threads or processes never tear each other's lines.
// Levels: 1 errors, 2 information, 3 detail, 4 debug; a record is written when its level is at most
// the log's level. A log that cannot be written is silently skipped: logging never fails a call.
class TRunnerLog {
 public:
  enum TLevel { kError = 1, kInfo = 2, kDetail = 3, kDebug = 4 };

  TRunnerLog() = default;
  TRunnerLog(std::string fileName, int level);

  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }
  // Levels outside 1..4 are brought to the nearest one.
  void SetLevel(int level);
  int Level() const { return level_; }

  void Write(TLevel level, const std::string& text) const;

 private:
  std::string fileName_;
  std::atomic<int> level_{kError};
};

}  // namespace cvqk
