#pragma once

#include <QDBusConnection>
#include <string>

#include "platform/exception.h"

namespace z5 {

// Installing or removing the service failed; the message says why.
Z5_DECLARE_EXCEPTION(EServiceInstallError, platform::Exception);

// The systemd user unit of the guardian service.
inline constexpr char kServiceUnitName[] = "Z5Client.service";

// Where a user's own units live: $XDG_CONFIG_HOME/systemd/user/, or ~/.config/systemd/user/.
// Throws EServiceInstallError when neither XDG_CONFIG_HOME nor HOME is set.
std::string UserUnitFolder();

// The unit's text (the build's template) with `execCommandLine` as the program it starts.
std::string ServiceUnitText(const std::string& execCommandLine);

// Writes the unit for this very program into the user unit folder, enables it and has the user
// manager on `bus` reload; nothing is written when the manager is not there. Starts nothing.
void InstallService(QDBusConnection bus = QDBusConnection::sessionBus());
// Disables the unit, removes its file and has the manager reload. A running service runs on until
// it is stopped. Throws when the unit is not installed.
void UninstallService(QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace z5
