/*
 * Stops a systemd user unit through the manager on a D-Bus connection. Errors meaning the manager
 * or unit cannot be reached count as nothing to do; only other refusals become an exception.
 */
#include "client/shell/systemd_units.h"

#include <QDBusMessage>

#include "client/service/z5_errors.h"
#include "dbus/systemd_manager.h"

namespace z5 {
namespace {

// Errors that mean the manager or the unit cannot be reached, not that the stop was refused.
bool Unreachable(const QString& error) {
  return error == QLatin1String("org.freedesktop.systemd1.NoSuchUnit") ||
         error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         error == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

}  // namespace

void StopWindowsService(const std::string& name, QDBusConnection bus) {
  // With no manager on the bus there is nothing to stop, so it returns quietly without sending a
  // call.
  if (!systemd::ManagerOnBus(bus)) return;
  const QDBusMessage reply = systemd::CallManager(
      bus, QStringLiteral("StopUnit"), {QString::fromStdString(name + ".service"), QStringLiteral("replace")});
  // A normal reply, or an error that Unreachable lists, returns without throwing.
  if (reply.type() == QDBusMessage::ErrorMessage && !Unreachable(reply.errorName())) {
    throw EZ5ClientError(reply.errorMessage().toStdString());
  }
}

}  // namespace z5
