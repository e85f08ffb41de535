/*
 * Starts the service component, then serves its controls from the Qt event loop until a stop ends
 * the loop with the exit status. Signals reach OnSignals through the signal pipe's read end, which
 * a socket notifier watches, and logind's shutdown announcement calls Stop(true) directly. Every
 * handler call goes through Handle, which turns an exception into an event-log entry. state_
 * decides which controls are taken: pause only while running, continue only while paused, stop
 * from either.
 */
#include "winservice/service_application.h"

#include <signal.h>

#include <QCoreApplication>
#include <exception>
#include <string>

#include "winservice/systemd_notify.h"

namespace z5 {

// Members are built in declaration order, so signals_ already exists when notifier_ takes its read
// descriptor.
TServiceApplication::TServiceApplication(TZ5Client& service, TServiceEventLog& log, QDBusConnection systemBus)
    : service_(service),
      log_(log),
      signals_({SIGTERM, SIGINT, SIGUSR1, SIGUSR2}),
      notifier_(signals_.ReadFd(), QSocketNotifier::Read),
      logind_(std::move(systemBus), [this] { Stop(true); }) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { OnSignals(); });
}

template <class Handler>
bool TServiceApplication::Handle(const char* action, Handler handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    log_.Error(std::string("Service failed on ") + action + ": " + e.what());
  } catch (...) {
    log_.Error(std::string("Service failed on ") + action + ": unknown error");
  }
  return false;
}

int TServiceApplication::Run() {
  bool started = true;
  // A start fails either by raising or by leaving `started` false; in both cases the event loop is
  // never entered and the status is 1.
  if (!Handle("start", [&] { service_.ServiceStart(started); }) || !started) {
    state_ = TState::Stopped;
    return 1;
  }
  state_ = TState::Running;
  NotifyServiceManager("READY=1\nSTATUS=Running");
  // exec returns the status that Stop passes to QCoreApplication::exit.
  return QCoreApplication::exec();
}

void TServiceApplication::OnSignals() {
  // Several signals may be pending when the notifier fires; they are handled in the order
  // TakePending gives.
  for (const int signal : signals_.TakePending()) {
    switch (signal) {
      case SIGTERM:
      case SIGINT:
        // Asking logind may block for up to two seconds before the stop or shutdown runs.
        Stop(logind_.ShuttingDown());
        break;
      case SIGUSR1:
        if (state_ != TState::Running) break;
        // The data client has the control first: once passed on, the service is paused even when
        // the sibling then failed (logged), so that the next Continue reaches the data client.
        Handle("pause", [&] {
          bool paused = true;
          service_.ServicePause(paused);
        });
        state_ = TState::Paused;
        NotifyServiceManager("STATUS=Paused");
        break;
      case SIGUSR2:
        if (state_ != TState::Paused) break;
        Handle("continue", [&] {
          bool continued = true;
          service_.ServiceContinue(continued);
        });
        state_ = TState::Running;
        NotifyServiceManager("STATUS=Running");
        break;
    }
  }
}

void TServiceApplication::Stop(bool shutdown) {
  // A second stop is ignored here, such as a SIGTERM after logind's announcement has already
  // stopped the service.
  if (state_ != TState::Running && state_ != TState::Paused) return;
  state_ = TState::Stopped;
  NotifyServiceManager(shutdown ? "STOPPING=1\nSTATUS=Shutting down" : "STOPPING=1\nSTATUS=Stopping");
  if (shutdown) {
    Handle("shutdown", [&] { service_.ServiceShutdown(); });
  } else {
    Handle("stop", [&] {
      bool stopped = true;
      service_.ServiceStop(stopped);
    });
  }
  // A data client left running unreached fails the unit's stop rather than letting it read as done.
  QCoreApplication::exit(service_.DataClientLeftRunning() ? 1 : 0);
}

}  // namespace z5
