#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace z5::localserver {

// Keeps a program on the session bus across a restart of the bus. Every `interval` it looks whether
// its connection still stands; once the bus has gone (its dbus-daemon ended and closed the socket)
// it says so (Lost, once), and from then on tries a new connection to the session bus at each look,
// found as libdbus finds the session bus: DBUS_SESSION_BUS_ADDRESS, else the user's bus at
// $XDG_RUNTIME_DIR/bus. A bus started again at the same address is found within one interval; the
// new connection is handed over (Found), and the program serves its objects on it again.
//
// Ownership: the connections it opens are its own and closed with it; the one it was given stays
// the giver's. Main thread only (the timer runs on the event loop of the thread that made it).
//
//   TSessionBusKeeper keeper(QDBusConnection::sessionBus(), std::chrono::seconds(1));
//   QObject::connect(&keeper, &TSessionBusKeeper::Found, &host, &TLocalServerHost::ServeOn);
class TSessionBusKeeper : public QObject {
  Q_OBJECT

 public:
  TSessionBusKeeper(QDBusConnection bus, std::chrono::milliseconds interval, QObject* parent = nullptr);
  ~TSessionBusKeeper() override;
  TSessionBusKeeper(const TSessionBusKeeper&) = delete;
  TSessionBusKeeper& operator=(const TSessionBusKeeper&) = delete;

  const QDBusConnection& Connection() const { return bus_; }

  // The connection of the keeper alive now (the last one made), else the program's session bus: for
  // code that reaches the bus now and then rather than holding a connection.
  static QDBusConnection Current();

 signals:
  void Lost(const QString& reason);
  void Found(const QDBusConnection& bus);

 private:
  void Look();

  QDBusConnection bus_;
  QTimer timer_;
  bool lost_ = false;
  QString ownName_;  // the name of the connection this object opened, empty while it uses the given one
  int attempts_ = 0;
};

}  // namespace z5::localserver
