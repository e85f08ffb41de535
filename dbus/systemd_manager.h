#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

namespace z5::systemd {

// The systemd user manager on the session bus: its well-known name, object and interface.
inline constexpr char kManagerName[] = "org.freedesktop.systemd1";
inline constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
inline constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

// True when the user manager owns its name on `bus`.
bool ManagerOnBus(QDBusConnection& bus);

// Calls `method` of the user manager on `bus` and returns its reply, an error reply included; the
// caller decides which errors matter.
//   QDBusMessage reply = systemd::CallManager(bus, "StopUnit", {unit, "replace"});
//   if (reply.type() == QDBusMessage::ErrorMessage) ...
QDBusMessage CallManager(QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments);

}  // namespace z5::systemd
