/*
 * Gives the test a Qt connection, under a fresh name each time, to its own daemon; Stop drops it
 * and Start reconnects, and SpinUntil pumps Qt events while polling a condition.
 */
#include "tests/support/private_bus.h"

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <thread>

namespace z5::testing {

PrivateBus::PrivateBus() { Connect(); }

PrivateBus::~PrivateBus() {
  // The held connection is emptied before disconnectFromBus so the named one is not still
  // referenced here.
  connection_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name_);
}

void PrivateBus::Connect() {
  static int count = 0;
  // Each connect gets a new name (private-bus-1, then private-bus-2 after Start), so a dropped
  // name is never reused.
  name_ = QStringLiteral("private-bus-%1").arg(++count);
  connection_ = QDBusConnection::connectToBus(QString::fromStdString(daemon_.Address()), name_);
}

void PrivateBus::Stop() {
  daemon_.Stop();
  connection_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name_);
}

void PrivateBus::Start() {
  daemon_.Start();
  Connect();
}

bool SpinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace z5::testing
