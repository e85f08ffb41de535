/*
 * Offer is fed from two sources: the timer's periodic read of the user manager's Environment
 * property over D-Bus, and direct calls from outside. It screens each display against the one last
 * rejected and passes a listening display to the handler. Only one read is in flight at a time.
 */
#include "client/shell/desktop/desktop_watch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "dbus/systemd_manager.h"

namespace z5 {

TDesktopWatch::TDesktopWatch(QDBusConnection bus, std::chrono::milliseconds interval, DesktopHandler onDesktop,
                             QObject* parent)
    : QObject(parent), bus_(std::move(bus)), onDesktop_(std::move(onDesktop)) {
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] { ReadManagerEnvironment(); });
}

void TDesktopWatch::Reject(const TDisplayEnvironment& display) {
  if (!display.Empty()) rejected_ = display;
}

bool TDesktopWatch::Offer(const TDisplayEnvironment& display) {
  if (display.Empty()) return false;
  const bool listens = DisplayServerListens(display);
  // For example, a rejected ":1" that still listens is refused on every look. Once nothing listens
  // on ":1" the rejection is dropped, so the next server there is offered.
  if (rejected_ && *rejected_ == display) {
    if (listens) return false;
    rejected_.reset();  // its server went away: a new one there is a new session
  }
  if (!listens) return false;
  onDesktop_(display);
  return true;
}

void TDesktopWatch::ReadManagerEnvironment() {
  // The flag keeps a slow reply from stacking further calls at each interval; a disconnected bus
  // skips the look.
  if (reading_ || !bus_.isConnected()) return;
  auto message = QDBusMessage::createMethodCall(QString::fromLatin1(systemd::kManagerName),
                                                QString::fromLatin1(systemd::kManagerPath),
                                                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  message << QString::fromLatin1(systemd::kManagerInterface) << QStringLiteral("Environment");
  // Only a manager that runs: the bus is not to try starting one every few seconds.
  message.setAutoStartService(false);
  reading_ = true;
  // The call has a 5000 ms timeout; the watcher is parented to this object and deleted after its
  // reply arrives.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    reading_ = false;
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) return;  // no user manager here: only offers count
    std::vector<std::string> assignments;
    for (const QString& assignment : reply.value().variant().toStringList()) {
      assignments.push_back(assignment.toStdString());
    }
    Offer(TDisplayEnvironment::OfAssignments(assignments));
  });
}

}  // namespace z5
