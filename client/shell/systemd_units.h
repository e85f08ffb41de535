#pragma once

#include <QDBusConnection>
#include <string>

namespace z5 {

// Stops the systemd user unit "<name>.service" through the user manager on `bus`
// (org.freedesktop.systemd1, Manager.StopUnit with mode "replace"). A manager that is not on the bus,
// does not answer, or does not know the unit leaves things as they are; any other refusal throws
// EZ5ClientError with the manager's message.
void StopWindowsService(const std::string& name, QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace z5
