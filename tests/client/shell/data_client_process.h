#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/session_bus_daemon.h"

namespace z5::testing {

// A session bus of the test's own: a real dbus-daemon on a socket in a temporary folder, gone with
// the object. Programs the test starts find it through DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();

  QDBusConnection& Connection() { return connection_; }
  std::string Address() const { return daemon_.Address(); }

 private:
  SessionBusDaemon daemon_;
  QString name_;
  QDBusConnection connection_{QString()};
};

// Stands in for the systemd user manager on a bus: records each StopUnit and answers with a job.
class FakeSystemdManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

 public:
  explicit FakeSystemdManager(QDBusConnection bus);
  ~FakeSystemdManager() override;

  QStringList stops;  // "<unit> <mode>"

 public slots:
  Q_SCRIPTABLE QDBusObjectPath StopUnit(const QString& name, const QString& mode);

 private:
  QDBusConnection bus_;
};

// Runs the Qt event loop of the test process until `done` holds or 30 seconds pass.
bool SpinUntil(const std::function<bool()>& done);

}  // namespace z5::testing
