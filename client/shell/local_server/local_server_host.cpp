/*
 * Exports one object on a D-Bus path and bus name, together with this host's own holder interface
 * on the same path, and counts the holds each calling client makes. Hold and Release arrive over
 * the bus, and message() gives the caller's unique name. A client that leaves the bus loses all
 * its holds through the watcher, and emptying the map emits LastHolderGone.
 */
#include "client/shell/local_server/local_server_host.h"

#include <QDBusConnectionInterface>

#include "client/shell/local_server/local_server_client.h"

namespace z5::localserver {

TLocalServerHost::TLocalServerHost(QDBusConnection bus, QString busName, QString path, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), busName_(std::move(busName)), path_(std::move(path)) {
  watcher_.setConnection(bus_);
  watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
          [this](const QString& client) { Drop(client, true); });
}

TLocalServerHost::~TLocalServerHost() {
  if (!registered_) return;
  bus_.unregisterService(busName_);
  bus_.unregisterObject(path_);
}

bool TLocalServerHost::Serve(QObject* object, const QString& interfaceName) {
  if (!bus_.isConnected()) {
    error_ = bus_.lastError().message();
    return false;
  }
  // If either export fails, the path is unregistered again.
  if (!bus_.registerObject(path_, interfaceName, object, QDBusConnection::ExportScriptableSlots) ||
      !bus_.registerObject(path_, QString::fromLatin1(kHolderInterface), this,
                           QDBusConnection::ExportScriptableSlots)) {
    error_ = QStringLiteral("The object path %1 is already served").arg(path_);
    bus_.unregisterObject(path_);
    return false;
  }
  // Set before the name is claimed, so the destructor also unregisters the objects when
  // registerService fails.
  registered_ = true;
  if (!bus_.registerService(busName_)) {
    error_ = bus_.lastError().message();
    return false;
  }
  return true;
}

int TLocalServerHost::HolderCount() const {
  // Example: client A holding twice and client B once gives 3.
  int count = 0;
  for (const int holds : holds_) count += holds;
  return count;
}

void TLocalServerHost::Hold() {
  const QString client = message().service();
  if (!holds_.contains(client)) watcher_.addWatchedService(client);
  ++holds_[client];
  // A holder that left between its call and this line is never announced again: check now.
  if (bus_.interface() != nullptr && !bus_.interface()->isServiceRegistered(client).value()) Drop(client, true);
}

void TLocalServerHost::Release() { Drop(message().service(), false); }

void TLocalServerHost::Drop(const QString& client, bool all) {
  auto it = holds_.find(client);
  if (it == holds_.end()) return;
  // A departure (all) removes the client whatever its count, while Release takes off one hold. For
  // example, two holds and one Release leave one hold and emit no signal. Unknown clients change
  // nothing.
  if (all || --it.value() <= 0) {
    holds_.erase(it);
    watcher_.removeWatchedService(client);
  }
  if (holds_.isEmpty()) emit LastHolderGone();
}

}  // namespace z5::localserver
