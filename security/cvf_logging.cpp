/*
 * Filters messages by a process-wide threshold and forwards those that pass to a replaceable sink,
 * which by default writes to syslog. LogMessage maps a kind to a message type and raises for an
 * unknown kind before any filtering. LogEnter and LogExit send only when the debug kind passes,
 * that is, when the threshold is 0. Every message reads the threshold and the sink as atomics, so
 * neither read takes a lock.
 */
#include "security/cvf_logging.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "security/security_errors.h"

namespace w6 {

// A single byte read without a lock by every message; a concurrent InitLogging only decides which
// lines pass for a moment.
std::atomic<uint8_t> gLogThreshold{3};

namespace {


class TDefaultSink final : public ILogSink {
 public:
  void Send(TLogMessageType type, const std::string& text) override {
    ::syslog(LOG_USER | Priority(type), "W6SecurityLib %s: %s", LogMessageTypeName(type), text.c_str());
    if (std::getenv("W6_LOG_STDERR") != nullptr) {
      std::fprintf(stderr, "%s: %s\n", LogMessageTypeName(type), text.c_str());
    }
  }

 private:
  static int Priority(TLogMessageType type) {
    switch (type) {
      case TLogMessageType::Info: return LOG_INFO;
      case TLogMessageType::Warning: return LOG_WARNING;
      case TLogMessageType::Error: return LOG_ERR;
      // Note, EnterMethod and ExitMethod all go to syslog at debug priority.
      default: return LOG_DEBUG;
    }
  }
};

TDefaultSink gDefaultSink;
// Never null: SetLogSink puts the default sink back when it is given nullptr.
std::atomic<ILogSink*> gSink{&gDefaultSink};

bool Passes(uint8_t kind) { return kind >= gLogThreshold.load(std::memory_order_relaxed); }

}  // namespace

const char* LogMessageTypeName(TLogMessageType type) {
  switch (type) {
    case TLogMessageType::Note: return "Note";
    case TLogMessageType::Info: return "Info";
    case TLogMessageType::Warning: return "Warning";
    case TLogMessageType::Error: return "Error";
    case TLogMessageType::EnterMethod: return "EnterMethod";
    case TLogMessageType::ExitMethod: return "ExitMethod";
  }
  // Reached only for a value outside the enumerators.
  return "Note";
}

ILogSink* SetLogSink(ILogSink* sink) {
  ILogSink* previous = gSink.exchange(sink != nullptr ? sink : &gDefaultSink);
  // Because the default sink is answered as nullptr, a caller can restore the earlier state by
  // passing the answer straight back.
  return previous == &gDefaultSink ? nullptr : previous;
}

uint8_t LogThreshold() { return gLogThreshold.load(std::memory_order_relaxed); }

void LogMessage(const std::string& text, TLogKind kind) {
  TLogMessageType type;
  switch (kind) {
    case lkDebug: type = TLogMessageType::Note; break;
    case lkInfo: type = TLogMessageType::Info; break;
    case lkWarning: type = TLogMessageType::Warning; break;
    case lkError: type = TLogMessageType::Error; break;
    default: throw EAssertionFailed("Reached unexpected location in code (CVFLogging)");
  }
  if (Passes(kind)) gSink.load()->Send(type, text);
}

void LogEnter(const std::string& name) {
  if (Passes(lkDebug)) gSink.load()->Send(TLogMessageType::EnterMethod, name);
}

void LogExit(const std::string& name) {
  if (Passes(lkDebug)) gSink.load()->Send(TLogMessageType::ExitMethod, name);
}

}  // namespace w6
