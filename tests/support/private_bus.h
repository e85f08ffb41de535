#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/session_bus_daemon.h"

namespace z5::testing {

// A bus of the test's own: a real dbus-daemon on a socket in a temporary folder, gone with the
// object. Programs the test starts find it through DBUS_SESSION_BUS_ADDRESS (or, standing in for
// the system bus, DBUS_SYSTEM_BUS_ADDRESS).
//
//   PrivateBus bus;
//   ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
//   ASSERT_TRUE(SpinUntil([&] { return bus.Connection().interface()->isServiceRegistered(name); }));
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();

  QDBusConnection& Connection() { return connection_; }
  std::string Address() const { return daemon_.Address(); }
  // Ends the daemon (every client loses the bus); Start runs a new one at the same address, and
  // Connection() is then one to it.
  void Stop();
  void Start();

 private:
  SessionBusDaemon daemon_;
  void Connect();

  QString name_;
  QDBusConnection connection_{QString()};
};

// Runs the Qt event loop of the test process until `done` holds or 30 seconds pass.
bool SpinUntil(const std::function<bool()>& done);

}  // namespace z5::testing
