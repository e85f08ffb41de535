#include "client/shell/desktop/desktop_adaptor.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <thread>

#include "dbus/session_bus_keeper.h"
#include "dbus/z5_data_client_ids.h"

namespace z5 {

namespace {

// The session bus admits the user's own programs only; checked here all the same, since an answer
// runs the program on the display named or puts its window in front of the person.
bool FromOwnUser(const QDBusMessage& message) {
  auto* bus = localserver::TSessionBusKeeper::Current().interface();
  return bus != nullptr && bus->serviceUid(message.service()).value() == ::getuid();
}

QDBusMessage DesktopCall(const char* method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kZ5DataClientBusName),
                                        QString::fromLatin1(kZ5DataClientObjectPath),
                                        QString::fromLatin1(kDesktopInterface), QString::fromLatin1(method));
}

}  // namespace

TDesktopAdaptor::TDesktopAdaptor(QObject* object, OfferHandler offer, ShowHandler show)
    : QDBusAbstractAdaptor(object), offer_(std::move(offer)), show_(std::move(show)) {}

bool TDesktopAdaptor::ShowWindow(const QDBusMessage& message) {
  return FromOwnUser(message) && show_ && show_();
}

bool TDesktopAdaptor::ShowOnDisplay(const QStringList& environment, const QDBusMessage& message) {
  if (!FromOwnUser(message)) return false;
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
  auto call = DesktopCall("ShowOnDisplay");
  call << environment;
  bus.call(call, QDBus::Block, 5000);
}

bool ShowRunningClientWindow(std::chrono::milliseconds wait) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    // A client moving onto this desktop runs its program again and is off the bus for a moment.
    const QDBusMessage reply = bus.call(DesktopCall("ShowWindow"), QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace z5
