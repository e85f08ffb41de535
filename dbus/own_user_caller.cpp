/*
 * Checks a caller's user against the bus daemon: FromOwnUser asks for the sender's uid and
 * compares it with geteuid, an invalid reply counting as another user. RefuseOtherUsers marks the
 * call as answered later, so Qt adds no reply, then sends the error.
 */
#include "dbus/own_user_caller.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace z5::localserver {

bool FromOwnUser(const QDBusConnection& bus, const QDBusMessage& message) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (daemon == nullptr) return false;
  const QDBusReply<uint> uid = daemon->serviceUid(message.service());
  return uid.isValid() && uid.value() == ::geteuid();
}

bool RefuseOtherUsers(const QDBusConnection& bus, const QDBusMessage& message) {
  if (FromOwnUser(bus, message)) return false;
  message.setDelayedReply(true);
  QDBusConnection(bus).send(message.createErrorReply(
      QString::fromLatin1(kAccessDeniedError),
      QStringLiteral("Only the user this program runs as may call it")));
  return true;
}

}  // namespace z5::localserver
