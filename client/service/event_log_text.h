#pragma once

#include <string>

#include "client/service/service_event.h"

namespace z5 {

// True when a parameter key names a password ("Password", "ServicePassword", "pwd", ...),
// compared case-insensitively.
bool IsPasswordKey(const std::string& key);

// The text form of an event for the log: every key=value parameter whose key names a password has
// its value replaced by "********". Use this, never AsText, wherever an event reaches the log.
std::string EventLogText(const TServiceEvent& event);

}  // namespace z5
