#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSocketNotifier>

#include "platform/signal_pipe.h"
#include "winservice/logind_shutdown.h"
#include "winservice/service_event_log.h"
#include "winservice/z5_client.h"

namespace z5 {

// What the service framework does on this platform: runs the service component in the foreground
// under systemd and turns the controls into handler calls on the main thread. SIGTERM (and SIGINT)
// is a stop, or a shutdown when logind says the system is going down; logind's own announcement of a
// shutdown is one too; SIGUSR1 and SIGUSR2 are pause and continue, and the service is paused (or
// running) once the control was passed on, even when the sibling then failed. The signals only write into a
// pipe; the handlers run from the event loop. A handler that raises is written to the event log as
// "Service failed on <action>: <message>"; a failed start ends the program, a failed stop still
// leaves the service stopped. systemd hears of readiness and of the stop through NOTIFY_SOCKET.
//
// Ownership: the service and the log are the caller's and outlive this object. Main thread only;
// one per process (it takes the signals).
//
//   TServiceApplication application(service, log, QDBusConnection::systemBus());
//   return application.Run();
class TServiceApplication : public QObject {
 public:
  TServiceApplication(TZ5Client& service, TServiceEventLog& log, QDBusConnection systemBus);

  // Starts the service and serves its controls until it has stopped. Answers the exit status: 0
  // once stopped, 1 when the start failed.
  int Run();

 private:
  enum class TState { Starting, Running, Paused, Stopped };

  void OnSignals();
  void Stop(bool shutdown);
  // Runs one handler; a failure is logged under `action`. Answers whether the handler succeeded.
  template <class Handler>
  bool Handle(const char* action, Handler handler);

  TZ5Client& service_;
  TServiceEventLog& log_;
  platform::TSignalPipe signals_;
  QSocketNotifier notifier_;
  TLogindShutdown logind_;
  TState state_ = TState::Starting;
};

}  // namespace z5
