#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "dbus/local_server_client.h"
#include "winservice/service_event_log.h"
#include "winservice/service_timing.h"

namespace z5 {

// The guardian's journal line once it has seen the data client running and checks no more.
inline constexpr char kGuardianRests[] =
    "The data client runs; the guardian no longer checks on it and does not start it again if it ends, "
    "until the guardian itself starts again (systemctl --user restart Z5Client.service)";

// The guardian service component "Z5Client": keeps the data client and the sibling client running
// through their automation objects, passes the service controls on to both, and looks at the
// data client's single-instance lock every guardian interval until it sees the data client run.
// A sibling whose class is not registered at all is absent (one warning): the data client is
// guarded alone; a registered sibling that fails fails the handler.
//
// Life cycle: ServiceStart creates both objects (which starts their programs when they do not run)
// and enables the guardian; ServicePause and ServiceContinue pass on; ServiceStop, or
// ServiceShutdown for a system shutdown, disables the guardian, asks each client to stop (up to 30
// times, a stop wait apart, then once immediately) and lets go of both. When the session bus went
// away under the guardian, a call to the data client opens a new connection and reaches the data
// client there once it serves its object again; a stop that cannot reach a data client that still
// runs says so in the event log (DataClientLeftRunning).
//
// Threads: main thread only. The handlers and the guardian tick are called from its event loop and
// never process events themselves, so they never overlap, and every bus call, creation and release
// happens on that thread. Handlers throw what the client calls raise; the guardian tick writes its
// errors to the event log itself.
//
//   TZ5Client service(ReadServiceTiming(), log);
//   bool started = true;
//   service.ServiceStart(started);  // throws ELocalServerError: "Class not registered", ...
class TZ5Client : public QObject {
 public:
  TZ5Client(TServiceTiming timing, TServiceEventLog& log, QObject* parent = nullptr);
  ~TZ5Client() override;
  TZ5Client(const TZ5Client&) = delete;
  TZ5Client& operator=(const TZ5Client&) = delete;

  void ServiceStart(bool& started);
  void ServiceStop(bool& stopped);
  void ServicePause(bool& paused);
  void ServiceContinue(bool& continued);
  void ServiceShutdown();
  void GuardianTimerTimer();

  // (Re)creates both objects and starts them (the sibling when registered); errors propagate,
  // references already made stay held.
  void StartClients();
  // Whether the data client runs, seen without taking its lock and without creating it.
  bool ClientIsRunning() const;

  bool GuardianEnabled() const { return GuardianTimer.isActive(); }
  // The last stop left a data client running that it could not reach (said in the event log).
  bool DataClientLeftRunning() const { return FDataClientLeftRunning; }

 private:
  void StopSequence();
  // Pause or Continue to the data client (which reports nothing), then to the sibling (which raises).
  void PassOn(const QString& method);
  // A call to the data client that also reaches it when it is just moving onto or off a desktop.
  QDBusMessage CallDataClient(const QString& method, const QList<QVariant>& arguments = {});
  // After the session bus went away: a new connection, and the data client's object on it once the
  // data client serves it there again (within the move wait). False when it does not.
  bool ReconnectDataClient();
  bool DataClientStop(bool immediate);
  bool SiblingClientStop(bool immediate);
  void ReleaseClients() noexcept;
  void CloseBus() noexcept;

  TServiceTiming timing_;
  TServiceEventLog& log_;
  QTimer GuardianTimer;
  std::unique_ptr<localserver::TLocalServerObject> FDataClient;
  std::unique_ptr<localserver::TLocalServerObject> FSiblingClient;
  bool FShutdownRequested = false;
  // A call found the data client running but did not reach it within the wait: the later calls of
  // the same control (a stop's 30) do not wait again.
  bool FDataClientUnreachable = false;
  bool FDataClientAnswered = false;   // the last Stop was answered
  bool FDataClientLeftRunning = false;
  // A sibling whose class is not registered is absent; said once per run of the service.
  bool FSiblingAbsentReported = false;
  // COM's counterpart here: this object's own connection to the session bus, opened by StartClients
  // and closed by the stop sequence. Closing it also lets go of any hold a release could not send.
  bool FComInitialized = false;
  QDBusConnection bus_{QString()};
  QString busName_;
  int connections_ = 0;
};

}  // namespace z5
