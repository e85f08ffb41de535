#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "security/cvf_logging.h"
#include "test_folder.h"

namespace w6::testing {

// Collects what the logging layer sends, as "<type>: <text>" lines, while it lives.
class TLogCapture final : public ILogSink {
 public:
  TLogCapture() { previous_ = SetLogSink(this); }
  ~TLogCapture() { SetLogSink(previous_); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  void Send(TLogMessageType type, const std::string& text) override {
    lines.push_back(std::string(LogMessageTypeName(type)) + ": " + text);
  }

  std::vector<std::string> lines;

 private:
  ILogSink* previous_ = nullptr;
};

// A Windows folder of its own for one test, with the logging level file when `level` is given.
class TWindowsFolder {
 public:
  TWindowsFolder() { ::setenv("windir", folder_.Path().c_str(), 1); }
  ~TWindowsFolder() { ::unsetenv("windir"); }

  void SetLevel(const std::string& level) {
    WriteFile(folder_ / "CorvidLogging.INI", "[Logging]\r\nLevel=" + level + "\r\n");
  }
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  TTestFolder folder_;
};

}  // namespace w6::testing
