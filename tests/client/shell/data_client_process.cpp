/*
 * Test helpers for running the data client against a bus of the test's own. PrivateBus opens a
 * named Qt connection to its daemon's address. FakeSystemdManager exports itself on such a
 * connection under the systemd service name and records the stop requests it gets. SpinUntil keeps
 * the Qt event loop turning while a test waits for a condition.
 */
#include "tests/client/shell/data_client_process.h"

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <thread>

namespace z5::testing {

PrivateBus::PrivateBus() {
  // The counter gives each PrivateBus its own connection name (private-bus-1, private-bus-2, ...),
  // because Qt keys named connections by name and would hand back an earlier connection for a
  // reused one.
  static int count = 0;
  name_ = QStringLiteral("private-bus-%1").arg(++count);
  connection_ = QDBusConnection::connectToBus(QString::fromStdString(daemon_.Address()), name_);
}

PrivateBus::~PrivateBus() {
  // The member's handle is dropped before disconnectFromBus, so the named connection is no longer
  // referenced when it is closed.
  connection_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name_);
}

FakeSystemdManager::FakeSystemdManager(QDBusConnection bus) : bus_(std::move(bus)) {
  bus_.registerObject(QStringLiteral("/org/freedesktop/systemd1"), this, QDBusConnection::ExportScriptableSlots);
  bus_.registerService(QStringLiteral("org.freedesktop.systemd1"));
}

FakeSystemdManager::~FakeSystemdManager() {
  bus_.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
}

QDBusObjectPath FakeSystemdManager::StopUnit(const QString& name, const QString& mode) {
  stops << name + " " + mode;
  return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
}

bool SpinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Events are handled between checks so replies on the test's own connections can arrive; once
    // the 30-second deadline passes, false is returned.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace z5::testing
