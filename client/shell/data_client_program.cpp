#include "client/shell/data_client_program.h"

#include <stdlib.h>
#include <syslog.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "client/settings/data_client_log.h"
#include "client/shell/crash_guarded_application.h"
#include "client/shell/data_client_registration.h"
#include "client/shell/data_client_window.h"
#include "client/shell/event_loop_end.h"
#include "client/shell/frm_data_client.h"
#include "dbus/local_server_host.h"
#include "dbus/local_server_registration.h"
#include "client/shell/qt_main_thread_dispatcher.h"
#include "client/shell/qt_message_box_service.h"
#include "client/shell/start_mode.h"
#include "client/shell/termination_signals.h"
#include "client/shell/z5_data_client_auto.h"
#include "client/shell/z5_data_client_control.h"
#include "platform/exception.h"
#include "platform/single_instance.h"

namespace z5 {
namespace {

// Dates and day names follow the person's locale; numbers in files and on the wire stay as written.
void UseEnvironmentLocale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int Register(const TStartMode& mode) {
  try {
    platform::TRegistryFile registry;
    if (mode.kind == TStartMode::Kind::Register) {
      RegisterDataClient(registry, localserver::OwnCommandLine());
    } else {
      UnregisterDataClient(registry);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Z5DataClient: %s\n", e.what());
    return 1;
  }
}

void Info(const std::string& text) {
  if (auto* log = ClientLog()) log->Info(text);
}

void Error(const std::string& text) {
  if (auto* log = ClientLog()) log->Error(text);
}

// A failure outside the event loop (a practice folder the user cannot write, a settings file that
// cannot be made): one line on standard error and in syslog, the same in the client log and a crash
// log where they can be written, and a failure status.
int StartFailed(std::exception_ptr failure, platform::TCrashReporter& reporter) {
  std::string text = "Z5DataClient could not start";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += ": " + platform::DescribeException(e);
  } catch (...) {
    text += ": unknown error";
  }
  ::openlog("Z5DataClient", LOG_PID | LOG_PERROR, LOG_USER);
  ::syslog(LOG_ERR, "%s", text.c_str());
  ::closelog();
  try {
    Error(text);
    // The crash log goes beside the client log, also when the failure came before the folder was set.
    if (auto* log = ClientLog(); log != nullptr && reporter.OutputFolder().empty()) {
      reporter.SetOutputFolder(std::filesystem::path(log->FileName()).parent_path().string());
    }
  } catch (...) {
    // The log cannot be written either: standard error and syslog have it.
  }
  reporter.SetOnExceptionNotify({});
  reporter.HandleException(failure);
  return 1;
}

// Everything from the application object on; the lock stays with the caller.
int Serve(int argc, char** argv, const TStartMode& mode, int lockError, platform::TCrashReporter& reporter) {
  const bool desktop = HasDisplay();
  std::unique_ptr<QCoreApplication> app;
  if (desktop) {
    auto gui = std::make_unique<TCrashGuardedApplication<QApplication>>(argc, argv, reporter);
    // The program lives in the tray: closing the last box or window does not end it.
    gui->setQuitOnLastWindowClosed(false);
    app = std::move(gui);
  } else {
    app = std::make_unique<TCrashGuardedApplication<QCoreApplication>>(argc, argv, reporter);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Z5 Data Client"));
  UseEnvironmentLocale();  // the application object set its own

  const std::vector<std::string> parameters(argv + 1, argv + argc);
  auto dispatcher = std::make_shared<TQtMainThreadDispatcher>();
  TfrmDataClient form(ClientConfig(), dispatcher, reporter, [] { EndEventLoops(); });
  std::shared_ptr<TQtMessageBoxService> boxes;
  std::unique_ptr<TDataClientWindow> window;
  if (desktop) {
    boxes = std::make_shared<TQtMessageBoxService>(dispatcher);
    form.SetMessageBoxes(boxes);
    window = std::make_unique<TDataClientWindow>(form, ClientConfig());
    form.SetView(window.get());
  } else {
    form.SetMessageBoxes(std::make_shared<THeadlessMessageBoxService>());
  }

  // From here on a stop from systemd ends the program the orderly way.
  TTerminationSignals terminate([&form] { form.Terminate(); });
  int status = 0;
  if (form.FormCreate(parameters, lockError)) {
    if (desktop && !QSystemTrayIcon::isSystemTrayAvailable()) {
      Info("No notification area on this display: the data client runs without its tray icon");
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    TZ5DataClientAuto automation(form);
    new TZ5DataClientControl(&automation, form, ClientConfig(), bus);  // owned by `automation`
    localserver::TLocalServerHost host(bus, QString::fromLatin1(kZ5DataClientBusName),
                                       QString::fromLatin1(kZ5DataClientObjectPath));
    if (!host.Serve(&automation)) {
      std::string text = "The automation object is not on the session bus: " + host.Error().toStdString();
      if (!bus.isConnected()) {
        text += " (run Z5DataClient in a login session with a user bus, or under dbus-run-session)";
      }
      Error(text);
    }
    // Started for a holder: the program ends with its last holder, as a COM-started server does.
    if (mode.kind == TStartMode::Kind::Embedding) {
      QObject::connect(&host, &localserver::TLocalServerHost::LastHolderGone, &form, [&form] { form.Terminate(); });
    }
    status = app->exec();
    // One round trip on the bus sends every answer still queued (a Stop that ended the program).
    if (bus.isConnected() && bus.interface() != nullptr) bus.interface()->isServiceRegistered(bus.baseService());
  }
  if (boxes) boxes->CloseAll();
  // Nothing runs on the main thread from here on, so the form can wait for a poll in flight: the
  // poll uses the form's message and channel.
  dispatcher->Shutdown();
  form.FormDestroy();
  form.SetView(nullptr);
  window.reset();
  return status;
}

}  // namespace

int RunDataClient(int argc, char** argv) {
  const TStartMode mode = ParseStartMode({argv + 1, argv + argc});
  switch (mode.kind) {
    case TStartMode::Kind::Help:
      std::fputs(StartModeUsage().c_str(), stdout);
      return 0;
    case TStartMode::Kind::Version:
      std::printf("Z5DataClient %s\n", Z5_PROGRAM_VERSION);
      return 0;
    case TStartMode::Kind::BadOption:
      std::fprintf(stderr, "Z5DataClient: unknown option %s\n\n%s", mode.practiceCode.c_str(), StartModeUsage().c_str());
      return 2;
    default:
      break;
  }
  // Registering only writes the registry file and never runs the client, so it does not wait for the
  // lock: an installer registering while the user's client runs must not succeed having done nothing.
  if (mode.kind == TStartMode::Kind::Register || mode.kind == TStartMode::Kind::Unregister) {
    UseEnvironmentLocale();
    return Register(mode);
  }

  // Before anything else that runs the client: a second instance ends here, having touched nothing.
  platform::SingleInstanceLock lock;
  if (lock.Result() == platform::SingleInstanceLock::Outcome::kAlreadyRunning) return 0;
  const int lockError = lock.Acquired() ? 0 : (lock.ErrorCode() != 0 ? lock.ErrorCode() : EIO);

  UseEnvironmentLocale();

  platform::TCrashReporter reporter("Z5DataClient");
  try {
    reporter.InstallSignalHandlers();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Z5DataClient: no crash logs for fatal signals: %s\n", e.what());
  }
  try {
    return Serve(argc, argv, mode, lockError, reporter);
  } catch (...) {
    return StartFailed(std::current_exception(), reporter);
  }
}

}  // namespace z5
