#include "client/shell/systemd_units.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "client/service/z5_errors.h"

namespace z5 {
namespace {

constexpr char kManagerName[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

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
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(QString::fromLatin1(kManagerName)).value()) {
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kManagerName), QString::fromLatin1(kManagerPath),
                                                     QString::fromLatin1(kManagerInterface), QStringLiteral("StopUnit"));
  call.setArguments({QString::fromStdString(name + ".service"), QStringLiteral("replace")});
  const QDBusMessage reply = bus.call(call);
  if (reply.type() == QDBusMessage::ErrorMessage && !Unreachable(reply.errorName())) {
    throw EZ5ClientError(reply.errorMessage().toStdString());
  }
}

}  // namespace z5
