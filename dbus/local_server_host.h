#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace z5::localserver {

// The server side of a local-server object: serves `object` under its own interface at `path` on
// the bus, beside the holder interface (kHolderInterface: Hold, Release, an adaptor that Serve gives
// the object), and owns the bus name. Every
// Hold of a bus client counts until that client calls Release or leaves the bus; LastHolderGone is
// emitted when the count drops to zero. The program decides what that means (a server started with
// "-Embedding" ends).
//
// Ownership: `object` stays the caller's and must outlive this host. Main thread only: the bus
// delivers holder calls through the event loop of the thread that created the host.
//
//   TLocalServerHost host(bus, "com.corvidsoft.Z5DataClient", "/Z5DataClientAuto");
//   host.Serve(&automation);  // its class info names its D-Bus interface
//   QObject::connect(&host, &TLocalServerHost::LastHolderGone, qApp, &QCoreApplication::quit);
class TLocalServerHost : public QObject {
  Q_OBJECT

 public:
  TLocalServerHost(QDBusConnection bus, QString busName, QString path, QObject* parent = nullptr);
  ~TLocalServerHost() override;

  // Registers the object (its scriptable slots and the holder adaptor) at the path, then takes the
  // bus name. Answers false, with the reason in Error(), when the bus is not there, the path is
  // taken or the name has another owner.
  bool Serve(QObject* object);
  // Serves the object again on `bus`, a new connection after the old bus went away (see
  // TSessionBusKeeper). The holds counted on the old bus are dropped without LastHolderGone: their
  // names meant nothing beyond it, and a holder that is still there holds again on the new one.
  bool ServeOn(const QDBusConnection& bus);
  const QString& Error() const { return error_; }

  int HolderCount() const;
  // The unique bus names of the clients holding the object now.
  QStringList Holders() const { return holds_.keys(); }

  // A bus client (its unique name) takes or lets go of one hold.
  void Hold(const QString& client);
  void Release(const QString& client);

 signals:
  void LastHolderGone();

 private:
  void Drop(const QString& client, bool all);
  bool Register();

  QDBusConnection bus_;
  QObject* object_ = nullptr;
  QString busName_;
  QString path_;
  QString error_;
  bool registered_ = false;
  QDBusServiceWatcher watcher_;
  QHash<QString, int> holds_;  // unique bus name -> holds
};

}  // namespace z5::localserver
