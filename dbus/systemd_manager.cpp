/*
 * Reaches the systemd user manager over D-Bus: one helper tests that its name is owned on a
 * connected bus, the other sends a method call and blocks until the reply, returned as it came.
 */
#include "dbus/systemd_manager.h"

#include <QDBusConnectionInterface>

namespace z5::systemd {

bool ManagerOnBus(QDBusConnection& bus) {
  return bus.isConnected() && bus.interface() != nullptr &&
         bus.interface()->isServiceRegistered(QString::fromLatin1(kManagerName)).value();
}

QDBusMessage CallManager(QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kManagerName), QString::fromLatin1(kManagerPath),
                                                     QString::fromLatin1(kManagerInterface), method);
  call.setArguments(arguments);
  return bus.call(call);
}

}  // namespace z5::systemd
