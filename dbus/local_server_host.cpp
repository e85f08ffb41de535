/*
 * Counts the holds that bus clients take on a served object and signals when none remain. Serve
 * attaches a holder adaptor whose Hold and Release slots pass the caller's unique bus name to the
 * host. The host keeps a count per name and watches each name, so a client that leaves the bus
 * loses all its holds at once. Register exports the object before taking the bus name; ServeOn
 * drops the old counts and repeats this on a new connection.
 */
#include "dbus/local_server_host.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>

#include "dbus/local_server_client.h"

namespace z5::localserver {

// The holder interface on the served object; the calling client is read from each call's message.
class THolderAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.corvidsoft.LocalServer")

 public:
  THolderAdaptor(QObject* object, TLocalServerHost* host) : QDBusAbstractAdaptor(object), host_(host) {}

 public slots:
  void Hold(const QDBusMessage& message) {
    if (host_) host_->Hold(message.service());
  }
  void Release(const QDBusMessage& message) {
    if (host_) host_->Release(message.service());
  }

 private:
  // A QPointer, so an adaptor that outlives its host ignores holder calls instead of reaching a
  // deleted host.
  QPointer<TLocalServerHost> host_;
};

TLocalServerHost::TLocalServerHost(QDBusConnection bus, QString busName, QString path, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), busName_(std::move(busName)), path_(std::move(path)) {
  watcher_.setConnection(bus_);
  // Only a name's disappearance matters: that is when a holder has left the bus.
  watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
          [this](const QString& client) { Drop(client, true); });
}

TLocalServerHost::~TLocalServerHost() {
  // registered_ is set as soon as the path is taken, so the path is given back even when taking
  // the name failed.
  if (!registered_) return;
  bus_.unregisterService(busName_);
  bus_.unregisterObject(path_);
}

bool TLocalServerHost::Serve(QObject* object) {
  // Kept for ServeOn also when there is no bus yet.
  object_ = object;
  new THolderAdaptor(object, this);
  if (!bus_.isConnected()) {
    error_ = bus_.lastError().message();
    return false;
  }
  return Register();
}

bool TLocalServerHost::ServeOn(const QDBusConnection& bus) {
  // erase returns the next entry; each dropped client stops being watched, and no LastHolderGone
  // is emitted.
  for (auto it = holds_.begin(); it != holds_.end(); it = holds_.erase(it)) watcher_.removeWatchedService(it.key());
  if (registered_) {
    bus_.unregisterService(busName_);
    bus_.unregisterObject(path_);
    registered_ = false;
  }
  bus_ = bus;
  watcher_.setConnection(bus_);
  if (object_ == nullptr) return false;
  if (!bus_.isConnected()) {
    error_ = bus_.lastError().message();
    return false;
  }
  return Register();
}

bool TLocalServerHost::Register() {
  // ExportAdaptors brings in the holder interface, ExportScriptableSlots the object's own
  // interface.
  if (!bus_.registerObject(path_, object_, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors)) {
    error_ = QStringLiteral("The object path %1 is already served").arg(path_);
    return false;
  }
  registered_ = true;
  if (!bus_.registerService(busName_)) {
    error_ = bus_.lastError().message();
    return false;
  }
  return true;
}

int TLocalServerHost::HolderCount() const {
  int count = 0;
  // Sums over clients: two clients holding twice and once give 3.
  for (const int holds : holds_) count += holds;
  return count;
}

void TLocalServerHost::Hold(const QString& client) {
  if (!holds_.contains(client)) watcher_.addWatchedService(client);
  // A client's first Hold starts its count at zero and adds one.
  ++holds_[client];
  // A holder that left between its call and this line is never announced again: check now.
  if (bus_.interface() != nullptr && !bus_.interface()->isServiceRegistered(client).value()) Drop(client, true);
}

void TLocalServerHost::Release(const QString& client) { Drop(client, false); }

void TLocalServerHost::Drop(const QString& client, bool all) {
  auto it = holds_.find(client);
  if (it == holds_.end()) return;
  // A Release takes away one hold and removes the client at zero; a leaving client loses every
  // hold. A Release from a name without holds changes nothing and emits nothing.
  if (all || --it.value() <= 0) {
    holds_.erase(it);
    watcher_.removeWatchedService(client);
  }
  if (holds_.isEmpty()) emit LastHolderGone();
}

}  // namespace z5::localserver

#include "local_server_host.moc"
