#pragma once

#include <exception>
#include <string>

#include "client/service/event_log_text.h"
#include "client/settings/data_client_log.h"

namespace z5::manager_log {

// The job manager writes through the program's log, which may be absent (before the first host's
// log exists, after destruction): a line with nowhere to go is dropped.
inline void Write(int level, const std::string& text) {
  if (TDataClientLog* log = ClientLog()) log->Write(level, text);
}
inline void Error(const std::string& text) { Write(kLogError, text); }
inline void Info(const std::string& text) { Write(kLogInfo, text); }
inline void Detail(const std::string& text) { Write(kLogDetail, text); }
inline void Debug(const std::string& text) { Write(kLogDebug, text); }

// "(TDataClientManager.<method>) <message>" at Error level.
inline void ErrorIn(const char* method, const std::exception& e) {
  if (TDataClientLog* log = ClientLog()) log->ErrorIn("TDataClientManager", method, e);
}

// The prefix and the event's text form with passwords masked.
inline void Event(int level, const std::string& prefix, const TServiceEvent& event) {
  if (ClientLog()) Write(level, prefix + EventLogText(event));
}

}  // namespace z5::manager_log
