#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "client/shell/tray_status.h"
#include "client/workers/message_box_service.h"

namespace z5 {

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
// The application entry the notifications belong to (its file name without ".desktop").
inline constexpr char kApplicationEntry[] = "z5-data-client";

// The data client's voice on a desktop without a notification area (GNOME's default): desktop
// notifications through the freedesktop notification service. While active it tells that the client
// runs and where to find it, each time the client becomes paused or meets an error, and each box of
// the data service while it is open (a question waiting, a notice). Every notification carries the action
// "Open Z5 Data Client" (also its default action, a click on it), which calls `open`.
//
// Calls are asynchronous: a slow or missing notification server never holds up the main thread; the
// bus starts the desktop's server on the first call where it is activatable. Main thread only.
//
//   TDesktopNotices notices(QDBusConnection::sessionBus(), [&] { window.RzTrayIconRestoreApp(); });
//   notices.SetActive(true);          // no notification area here
//   notices.ShowStatus(status);       // from the tray's status
class TDesktopNotices : public QObject {
  Q_OBJECT

 public:
  using OpenHandler = std::function<void()>;

  TDesktopNotices(QDBusConnection bus, OpenHandler open, QObject* parent = nullptr);

  void SetActive(bool active);
  bool Active() const { return active_; }
  void ShowStatus(const TTrayStatus& status);
  // A box that is still open when the notices begin to speak is told then; a box's notification is
  // withdrawn when the box closes.
  void BoxOpened(const TMessageBoxRequest& request, QObject* box);

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  // Posts one notification; one of the same `slot` that is still shown is replaced.
  void Notify(const QString& summary, const QString& body, quint32* slot, bool urgent);
  void TellStatus();
  void TellBox();
  void Withdraw(quint32* slot);

  QDBusConnection bus_;
  OpenHandler open_;
  bool active_ = false;
  std::optional<TTrayStatus> status_;
  quint32 runningSlot_ = 0;
  quint32 statusSlot_ = 0;
  quint32 boxSlot_ = 0;
  // The newest box still open, and the box its notification tells.
  QPointer<QObject> box_;
  TMessageBoxRequest boxRequest_;
  std::set<quint32> ours_;
};

}  // namespace z5
