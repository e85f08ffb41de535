#pragma once

#include <fmt/printf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace w6 {

// The library's small logging layer: messages are filtered by a process-wide threshold taken from
// "CorvidLogging.INI" in the Windows folder ([Logging] Level) and handed to a sink that knows six
// message types.

enum TLogKind : uint8_t { lkDebug = 0, lkInfo = 1, lkWarning = 2, lkError = 3 };

enum class TLogMessageType { Note, Info, Warning, Error, EnterMethod, ExitMethod };

const char* LogMessageTypeName(TLogMessageType type);

// Where passing messages go. The default sink writes to syslog, and to standard error as well when
// the environment variable W6_LOG_STDERR is set.
class ILogSink {
 public:
  virtual void Send(TLogMessageType type, const std::string& text) = 0;

 protected:
  ~ILogSink() = default;
};

// Installs `sink` (nullptr: the default sink) and answers the one it replaces.
ILogSink* SetLogSink(ILogSink* sink);

// A message of kind k passes when k >= LogThreshold. 3 (errors only) until InitLogging runs.
uint8_t LogThreshold();

// Reads the level file now: LogThreshold := low eight bits of (4 - Level), Level 2 by default.
void InitLogging();

// A kind outside lkDebug..lkError raises EAssertionFailed.
void LogMessage(const std::string& text, TLogKind kind);

// printf-style formatting ("%s", "%d", ...) of a typed argument list.
template <class... Args>
void LogFormat(std::string_view format, const std::tuple<Args...>& args, TLogKind kind) {
  LogMessage(std::apply([&](const auto&... a) { return fmt::sprintf(format, a...); }, args), kind);
}

// Method entry and exit, sent when debug messages pass.
void LogEnter(const std::string& name);
void LogExit(const std::string& name);

// Frames a routine with LogEnter and LogExit, the exit on every way out.
class TLogScope {
 public:
  explicit TLogScope(std::string name) : name_(std::move(name)) { LogEnter(name_); }
  ~TLogScope() { LogExit(name_); }
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;

 private:
  std::string name_;
};

}  // namespace w6
