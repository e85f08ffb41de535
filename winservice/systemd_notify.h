#pragma once

#include <string>

namespace z5 {

// Tells the service manager that started this program how it stands ("READY=1", "STOPPING=1",
// "STATUS=..."), through the datagram socket named in NOTIFY_SOCKET. Does nothing when the program
// was not started by a manager that listens; never throws.
void NotifyServiceManager(const std::string& state) noexcept;

}  // namespace z5
