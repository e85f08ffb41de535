#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace z5 {

// Tells a system shutdown apart from a plain stop through logind on the system bus
// (org.freedesktop.login1): its PrepareForShutdown(true) signal calls `onShutdown` from the event
// loop, and ShuttingDown() asks for its PreparingForShutdown property when a SIGTERM needs telling
// apart. Without logind on the system bus (no system bus, a container) nothing is a shutdown.
//
// Main thread only; ShuttingDown() blocks for at most two seconds.
//
//   TLogindShutdown logind(QDBusConnection::systemBus(), [&] { service.ServiceShutdown(); });
//   if (logind.ShuttingDown()) ... else ...
class TLogindShutdown : public QObject {
  Q_OBJECT

 public:
  TLogindShutdown(QDBusConnection systemBus, std::function<void()> onShutdown);

  // Whether logind announced or is preparing a shutdown.
  bool ShuttingDown();

 private slots:
  void PrepareForShutdown(bool start);

 private:
  QDBusConnection bus_;
  std::function<void()> onShutdown_;
  bool announced_ = false;
};

}  // namespace z5
