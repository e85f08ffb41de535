#include "client/shell/data_client_program.h"

#include <stdlib.h>
#include <sys/prctl.h>
#include <syslog.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "client/settings/data_client_log.h"
#include "client/shell/crash_guarded_application.h"
#include "client/shell/data_client_registration.h"
#include "client/shell/desktop/desktop_adaptor.h"
#include "client/shell/desktop/desktop_hand_over.h"
#include "client/shell/desktop/desktop_switch.h"
#include "client/shell/desktop/desktop_watch.h"
#include "client/shell/desktop/display_probe.h"
#include "client/shell/event_loop_end.h"
#include "client/shell/desktop_program.h"
#include "client/shell/frm_data_client.h"
#include "dbus/local_server_host.h"
#include "dbus/local_server_registration.h"
#include "dbus/session_bus_keeper.h"
#include "client/shell/qt_main_thread_dispatcher.h"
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

// How often a headless client reads the user manager's environment for a desktop session.
constexpr std::chrono::seconds kDesktopWatchInterval{2};
// How often the program looks whether its session bus still stands, or is back: a second keeps a
// restarted bus without the client for no longer than a guardian call waits, for one cheap call.
constexpr std::chrono::seconds kSessionBusLook{1};

// The program run again in place (see desktop/desktop_hand_over.h): onto a desktop, or headless.
struct TReExec {
  std::optional<TDisplayEnvironment> desktop;
  THandOverState state;
  std::string program;  // the desktop program, or this one
};

// Qt ends the process with exit() when the connection to its display breaks (the desktop session
// ended under the client). While a desktop event loop runs, this goes on headless from there.
std::function<void()>* gOnDisplayLost = nullptr;

void DisplayLost() {
  if (gOnDisplayLost == nullptr) return;
  auto goOn = std::exchange(gOnDisplayLost, nullptr);
  (*goOn)();
}

bool Ended(TServiceStatus status) {
  return status == TServiceStatus::Stopping || status == TServiceStatus::Stopped ||
         status == TServiceStatus::Terminated;
}

// The bus sends every answer still queued (a Stop that ended the program) by one round trip.
void Flush(QDBusConnection& bus) {
  if (bus.isConnected() && bus.interface() != nullptr) bus.interface()->isServiceRegistered(bus.baseService());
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

THandOverState Snapshot(TfrmDataClient& form, const localserver::TLocalServerHost& host) {
  THandOverState state;
  state.COMMode = form.COMMode();
  state.ServiceStatus = static_cast<int>(form.ServiceStatus());
  for (const QString& holder : host.Holders()) state.Holders.push_back(holder.toStdString());
  state.QuitRequest = form.Manager() != nullptr && form.Manager()->QuitRequest();
  state.RetryConnection = ClientConfig().RetryConnection();
  return state;
}

// The image before this one held the bus name until its exec; the bus lets go of it a moment later.
void WaitForBusNameFree(QDBusConnection& bus) {
  const QString name = QString::fromLatin1(kZ5DataClientBusName);
  for (int i = 0; i < 100 && bus.interface() != nullptr && bus.interface()->isServiceRegistered(name).value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Everything from the application object on; the lock stays with the caller. `inherited`: the state
// the image before this one handed over; `reExec`: set when the program is to run again in place.
int Serve(int argc, char** argv, const TStartMode& mode, platform::TCrashReporter& reporter,
          const std::optional<THandOverState>& inherited, platform::SingleInstanceLock& lock,
          IDesktopPresence* presence, std::optional<TReExec>& reExec) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Where a display takes the client: this program when it has a desktop, else the desktop program.
  const std::string desktopProgram = presence != nullptr ? std::string(kThisProgram) : DesktopProgram();
  TDisplayChoice display;
  if (presence != nullptr) {
    display = presence->ChooseDisplay();
  } else if (const auto named = TDisplayEnvironment::OfProcess(); !named.Empty()) {
    // The headless program: a display it did not hand over has no server (or no Qt plugin for its
    // compositor), or no program to take it.
    const bool compositor = !named.WaylandDisplay.empty() && WaylandDisplayOpens(named.WaylandDisplay);
    const bool plugin = WaylandPluginInstalled();
    display.Reason = desktopProgram.empty()
                         ? "No desktop program is installed (" + std::string(kDesktopProgramName) +
                               ", package corvidsoft-z5-desktop): the data client runs headless"
                         : HeadlessReason(named, compositor, plugin);
    display.MissingPlugin = !desktopProgram.empty() && compositor && !plugin;
  }
  const bool desktop = display.Desktop;
  // The applications menu's start: with no window to show, a client started from here would run
  // headless where the person looked for a window, so it says why and starts nothing.
  if (mode.kind == TStartMode::Kind::ShowWindow && !desktop) {
    std::fprintf(stderr, "Z5DataClient: no window to show, so the data client is not started: %s\n",
                 display.Reason.empty() ? "no display is named (DISPLAY, WAYLAND_DISPLAY)" : display.Reason.c_str());
    return 1;
  }
  std::vector<char*> qtArguments(argv, argv + argc);
  std::string platformOption = "-platform", platformName = display.Platform;
  if (!platformName.empty()) qtArguments.insert(qtArguments.end(), {platformOption.data(), platformName.data()});
  qtArguments.push_back(nullptr);
  int qtCount = static_cast<int>(qtArguments.size()) - 1;
  argv = qtArguments.data();
  std::unique_ptr<QCoreApplication> app;
  if (desktop) {
    app = presence->MakeApplication(qtCount, argv, reporter);
  } else {
    app = std::make_unique<TCrashGuardedApplication<QCoreApplication>>(qtCount, argv, reporter);
  }
  argc = qtCount;
  QCoreApplication::setApplicationName(QStringLiteral("Z5 Data Client"));
  UseEnvironmentLocale();  // the application object set its own

  std::vector<std::string> parameters(argv + 1, argv + argc);
  std::erase(parameters, std::string(kShowWindowOption));
  auto dispatcher = std::make_shared<TQtMainThreadDispatcher>();
  TfrmDataClient form(ClientConfig(), dispatcher, reporter, [] { EndEventLoops(); });
  if (desktop) {
    presence->Attach(form, ClientConfig(), dispatcher);
  } else {
    form.SetMessageBoxes(std::make_shared<THeadlessMessageBoxService>());
  }
  // A start that fails (throws) still takes the window and boxes off the form before the form goes:
  // they would point at it until the program's end.
  struct TDetachOnThrow {
    IDesktopPresence* presence;
    TfrmDataClient& form;
    ~TDetachOnThrow() {
      if (presence == nullptr || std::uncaught_exceptions() == 0) return;
      presence->CloseBoxes();
      presence->Detach(form);
    }
  } detachOnThrow{desktop ? presence : nullptr, form};

  // From here on a stop from systemd ends the program the orderly way.
  TTerminationSignals terminate([&form] { form.Terminate(); });
  int status = 0;
  if (form.FormCreate(parameters, 0)) {  // the lock is held: without it the program has ended
    if (!display.Reason.empty()) Info(display.Reason);
    if (inherited) {
      // What the guardian set in the image before this one.
      const auto serviceStatus = static_cast<TServiceStatus>(inherited->ServiceStatus);
      if (inherited->COMMode) {
        form.SetCOMMode(true);
        if (serviceStatus != TServiceStatus::Started) form.SetServiceStatus(serviceStatus);
      } else if (serviceStatus == TServiceStatus::Paused) {
        form.OperatorSetPaused(true);  // by z5ctl
      }
      // Carried out when it would have been: once nothing is busy, after the next poll or job.
      if (inherited->QuitRequest && form.Manager() != nullptr) form.Manager()->SetQuitRequest(true, false);
      if (inherited->RetryConnection > 0) ClientConfig().SetRetryConnection(inherited->RetryConnection);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    TZ5DataClientAuto automation(form);
    auto* control = new TZ5DataClientControl(&automation, form, ClientConfig(), bus);  // owned by `automation`
    localserver::TLocalServerHost host(bus, QString::fromLatin1(kZ5DataClientBusName),
                                       QString::fromLatin1(kZ5DataClientObjectPath));
    TDesktopSwitch desktopSwitch(form, [] { EndEventLoops(); });
    TDesktopWatch watch(bus, kDesktopWatchInterval,
                        [&desktopSwitch](const TDisplayEnvironment& found) { desktopSwitch.Request(found); });
    const bool canMove = !desktopProgram.empty();
    new TDesktopAdaptor(
        &automation,
        [&watch, desktop, canMove](const TDisplayEnvironment& offered) {
          return !desktop && canMove && watch.Offer(offered);
        },
        [presence, desktop] { return desktop && presence->ShowWindow(); });
    // The tray icon, or desktop notifications where the desktop has no notification area.
    if (desktop) {
      presence->StartReach(bus, [](const std::string& line) { Info(line); });
      if (mode.kind == TStartMode::Kind::ShowWindow) presence->ShowWindow();
    }
    if (inherited) WaitForBusNameFree(bus);
    if (!host.Serve(&automation)) {
      std::string text = "The automation object is not on the session bus: " + host.Error().toStdString();
      if (!bus.isConnected()) {
        text += " (run Z5DataClient in a login session with a user bus, or under dbus-run-session)";
      }
      Error(text);
    }
    // A bus that goes away and comes back (or comes only now) is served again.
    localserver::TSessionBusKeeper keeper(bus, kSessionBusLook);
    QObject::connect(&keeper, &localserver::TSessionBusKeeper::Lost, &form, [](const QString& reason) {
      Error("The data client is not on the session bus (" + reason.toStdString() +
            "): it works on, and serves its automation object again once the bus is there");
    });
    QObject::connect(&keeper, &localserver::TSessionBusKeeper::Found, &form, [&](const QDBusConnection& found) {
      bus = found;
      control->SetBus(found);
      watch.SetBus(found);
      if (host.ServeOn(found)) {
        Info("The session bus is there again: the automation object is served on it");
      } else {
        Error("The session bus is there again, but the automation object is not on it: " + host.Error().toStdString());
      }
    });
    if (inherited) {
      for (const auto& holder : inherited->Holders) host.Hold(QString::fromStdString(holder));
      Info(desktop ? "The data client runs on the desktop now" : "The data client runs headless now");
    }
    // Started for a holder: the program ends with its last holder, as a COM-started server does.
    if (mode.kind == TStartMode::Kind::Embedding) {
      QObject::connect(&host, &localserver::TLocalServerHost::LastHolderGone, &form, [&form] { form.Terminate(); });
    }
    // Headless: a desktop session of this user may appear later, or be there already.
    if (!desktop && canMove && mode.kind != TStartMode::Kind::RunNext) {
      // A display refused for want of Qt's Wayland plugin is taken once the plugin is installed.
      if (!display.Reason.empty() && !display.MissingPlugin) watch.Reject(TDisplayEnvironment::OfProcess());
      watch.Start();
    }
    std::function<void()> goOnHeadless = [&] {
      Info("The display has gone away: the data client goes on headless");
      presence->CloseBoxes();
      dispatcher->Shutdown();
      THandOverState state = Snapshot(form, host);
      form.FormDestroy();
      Flush(bus);
      state.LockFd = lock.KeepAcrossExec();
      const std::string error = ReExec(arguments, std::nullopt, state);
      std::fprintf(stderr, "Z5DataClient: cannot go on headless: %s\n", error.c_str());
    };
    // A run-next job is not run a second time: without its display it simply ends.
    if (desktop && mode.kind != TStartMode::Kind::RunNext) {
      // Registered last, so it runs before the destructors of everything made so far (the log, the
      // settings, the bus), which the way on still uses.
      static const bool registered = std::atexit(DisplayLost) == 0;
      if (registered) gOnDisplayLost = &goOnHeadless;
    }
    status = app->exec();
    gOnDisplayLost = nullptr;
    Flush(bus);
    if (desktopSwitch.Target() && !Ended(form.ServiceStatus())) {
      reExec = TReExec{desktopSwitch.Target(), Snapshot(form, host), desktopProgram};
    }
  }
  if (desktop) presence->CloseBoxes();
  // Nothing runs on the main thread from here on, so the form can wait for a poll in flight: the
  // poll uses the form's message and channel.
  dispatcher->Shutdown();
  form.FormDestroy();
  if (desktop) presence->Detach(form);
  return status;
}

}  // namespace

int RunDataClient(int argc, char** argv, IDesktopPresence* desktop) {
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
  // A start on a display goes to the desktop program, where it is installed, as it stands: the
  // lock, the queue and all are its own from the start.
  if (desktop == nullptr && mode.kind != TStartMode::Kind::Register && mode.kind != TStartMode::Kind::Unregister &&
      std::getenv(kHandOverVariable) == nullptr) {
    if (const std::string program = DesktopProgram(); !program.empty() && DesktopWanted()) {
      ::execv(program.c_str(), argv);
      std::fprintf(stderr, "Z5DataClient: cannot start %s, running headless: %s\n", program.c_str(),
                   std::strerror(errno));
    }
  }
  // Run again in place by the image before this one (onto a desktop or off it): its lock is ours.
  std::optional<THandOverState> inherited = TakeHandOverState();
  // Run as /proc/self/exe, or as the desktop program the headless one handed over to, the process
  // would be listed under that name.
  ::prctl(PR_SET_NAME, std::filesystem::path(argv[0]).filename().c_str());

  // Registering only writes the registry file and never runs the client, so it does not wait for the
  // lock: an installer registering while the user's client runs must not succeed having done nothing.
  if (mode.kind == TStartMode::Kind::Register || mode.kind == TStartMode::Kind::Unregister) {
    UseEnvironmentLocale();
    return Register(mode);
  }

  // Before anything else that runs the client: a second instance ends here, having touched nothing
  // but offering its desktop, when it has one, to the client that runs.
  std::optional<platform::SingleInstanceLock> lock;
  if (inherited) lock.emplace(inherited->LockFd, platform::kDataClientMutexName);
  if (!inherited || !lock->Acquired()) {
    // A record that does not name our lock counts for nothing: a start like any other.
    inherited.reset();
    lock.emplace();
  }
  if (lock->Result() == platform::SingleInstanceLock::Outcome::kAlreadyRunning) {
    if (mode.kind == TStartMode::Kind::Normal || mode.kind == TStartMode::Kind::ShowWindow) {
      QCoreApplication app(argc, argv);
      OfferDisplayToRunningClient();
      // A client that takes the display offered moves onto it first: it answers within seconds.
      if (mode.kind == TStartMode::Kind::ShowWindow && !ShowRunningClientWindow(std::chrono::seconds(20))) {
        std::fputs("Z5DataClient: the data client that runs has no window on this desktop\n", stderr);
        return 1;
      }
    }
    return 0;
  }
  // Without its lock nothing tells whether another client works on the same files (the lock may fail
  // because another user made the runtime folder), so the program does not run: it ends with the error.
  if (!lock->Acquired()) {
    const std::string text = "Z5DataClient: cannot take the single-instance lock, so the data client does not run: " +
                             (lock->ErrorText().empty() ? std::string(std::strerror(EIO)) : lock->ErrorText());
    std::fprintf(stderr, "%s\n", text.c_str());
    syslog(LOG_ERR, "%s", text.c_str());
    return 1;
  }

  UseEnvironmentLocale();

  platform::TCrashReporter reporter("Z5DataClient");
  try {
    reporter.InstallSignalHandlers();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Z5DataClient: no crash logs for fatal signals: %s\n", e.what());
  }
  std::optional<TReExec> reExec;
  const std::vector<std::string> arguments(argv, argv + argc);
  int status = 0;
  try {
    status = Serve(argc, argv, mode, reporter, inherited, *lock, desktop, reExec);
  } catch (...) {
    return StartFailed(std::current_exception(), reporter);
  }
  if (!reExec) return status;
  reExec->state.LockFd = lock->KeepAcrossExec();
  const std::string error = ReExec(arguments, reExec->desktop, reExec->state, reExec->program);
  std::fprintf(stderr, "Z5DataClient: cannot move onto the desktop: %s\n", error.c_str());
  return 1;
}

}  // namespace z5
