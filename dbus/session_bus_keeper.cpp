/*
 * Watches a session-bus connection on a timer and reconnects once it drops. While connected a look
 * does nothing; the first look that finds it down emits Lost, and it and every later look try a
 * new named connection. The first one that connects replaces bus_ and is announced with Found.
 */
#include "dbus/session_bus_keeper.h"

#include <QDBusError>

namespace z5::localserver {
namespace {

TSessionBusKeeper* gKeeper = nullptr;  // main thread only

}  // namespace

QDBusConnection TSessionBusKeeper::Current() {
  return gKeeper != nullptr ? gKeeper->bus_ : QDBusConnection::sessionBus();
}

TSessionBusKeeper::TSessionBusKeeper(QDBusConnection bus, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
  timer_.start();
  gKeeper = this;
}

TSessionBusKeeper::~TSessionBusKeeper() {
  if (gKeeper == this) gKeeper = nullptr;
  if (ownName_.isEmpty()) return;
  // bus_ is replaced first, so this object keeps no copy of the connection it is about to close.
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(ownName_);
}

void TSessionBusKeeper::Look() {
  if (!lost_) {
    if (bus_.isConnected()) return;
    lost_ = true;
    const QString reason = bus_.lastError().isValid() ? bus_.lastError().message() : QStringLiteral("disconnected");
    emit Lost(reason);
  }
  // Each try gets a new name ("z5-session-bus-1", "-2", ...); a try that fails is closed at once.
  const QString name = QStringLiteral("z5-session-bus-%1").arg(++attempts_);
  QDBusConnection next = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (!next.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return;
  }
  const QString previous = ownName_;
  bus_ = next;
  ownName_ = name;
  lost_ = false;
  emit Found(bus_);
  // The old connection is closed only after Found, so receivers move first; the given one (empty
  // ownName_) is never closed.
  if (!previous.isEmpty()) QDBusConnection::disconnectFromBus(previous);
}

}  // namespace z5::localserver
