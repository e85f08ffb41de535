#include "client/shell/desktop/desktop_adaptor.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "dbus/z5_data_client_ids.h"

namespace z5 {

TDesktopAdaptor::TDesktopAdaptor(QObject* object, OfferHandler offer)
    : QDBusAbstractAdaptor(object), offer_(std::move(offer)) {}

bool TDesktopAdaptor::ShowOnDisplay(const QStringList& environment, const QDBusMessage& message) {
  // The session bus admits the user's own programs only; checked here all the same, since the
  // answer runs the program on the display named.
  auto* bus = QDBusConnection::sessionBus().interface();
  if (bus == nullptr || bus->serviceUid(message.service()).value() != ::getuid()) return false;
  std::vector<std::string> assignments;
  for (const QString& assignment : environment) assignments.push_back(assignment.toStdString());
  return offer_(TDisplayEnvironment::OfAssignments(assignments));
}

void OfferDisplayToRunningClient() {
  const TDisplayEnvironment display = TDisplayEnvironment::OfProcess();
  if (display.Empty()) return;
  QStringList environment;
  for (const auto& [name, value] : {std::pair{"DISPLAY", display.Display}, {"XAUTHORITY", display.XAuthority},
                                    {"WAYLAND_DISPLAY", display.WaylandDisplay},
                                    {"XDG_SESSION_TYPE", display.SessionType}}) {
    if (!value.empty()) environment << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromStdString(value);
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kZ5DataClientBusName),
                                             QString::fromLatin1(kZ5DataClientObjectPath),
                                             QString::fromLatin1(kDesktopInterface), QStringLiteral("ShowOnDisplay"));
  call << environment;
  bus.call(call, QDBus::Block, 5000);
}

}  // namespace z5
