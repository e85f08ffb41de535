/*
 * Detects a system shutdown through systemd-logind on the D-Bus system bus. The constructor
 * subscribes to the manager's PrepareForShutdown signal, whose handler runs the callback once.
 * ShuttingDown also asks logind directly, for a shutdown that began before the signal was
 * subscribed to.
 */
#include "winservice/logind_shutdown.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace z5 {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr int kPropertyTimeoutMs = 2000;

}  // namespace

TLogindShutdown::TLogindShutdown(QDBusConnection systemBus, std::function<void()> onShutdown)
    : bus_(std::move(systemBus)), onShutdown_(std::move(onShutdown)) {
  // Without a connected bus there is no subscription, the callback never fires, and ShuttingDown
  // answers false.
  if (bus_.isConnected()) {
    bus_.connect(QString::fromLatin1(kLogind), QString::fromLatin1(kLogindPath), QString::fromLatin1(kLogindManager),
                 QStringLiteral("PrepareForShutdown"), this, SLOT(PrepareForShutdown(bool)));
  }
}

bool TLogindShutdown::ShuttingDown() {
  if (announced_) return true;
  if (!bus_.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kLogind), QString::fromLatin1(kLogindPath),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get.setArguments({QString::fromLatin1(kLogindManager), QStringLiteral("PreparingForShutdown")});
  // A blocking call of up to two seconds; a timeout or an error reply counts as not shutting down.
  const QDBusMessage reply = bus_.call(get, QDBus::Block, kPropertyTimeoutMs);
  // Properties.Get answers with a variant that wraps the value, so it is unwrapped twice before
  // being read as a bool.
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

void TLogindShutdown::PrepareForShutdown(bool start) {
  // logind sends false when a shutdown is called off. That is ignored, and announced_ keeps the
  // callback to one run.
  if (!start || announced_) return;
  announced_ = true;
  if (onShutdown_) onShutdown_();
}

}  // namespace z5
