/*
 * Holds the data client's program state and drives its job manager. The constructor sets up the
 * main-loop timer, whose tick runs TimerTimer: the manager does its work and the tray status is
 * refreshed. FormCreate builds the manager on the form's SOAP message and HTTP channel, routes the
 * manager's handlers back to this form, sets the tick, and then either loads the queue or runs one
 * job for a practice named on the command line. The service status and COM mode are shared by the
 * guardian's calls, the operator's pause and the menu, and a status of Stopping can only be
 * replaced by Stopping. Every way out stops the timer and ends in Terminate, and FormDestroy comes
 * after the event loop.
 */
#include "client/shell/frm_data_client.h"

#include <syslog.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <ctime>
#include <tuple>
#include <filesystem>

#include "client/service/deployment_settings.h"
#include "client/service/shell_open.h"
#include "client/settings/data_client_log.h"
#include "client/shell/main_loop_tick.h"
#include "client/shell/systemd_units.h"
#include "dbus/session_bus_keeper.h"

namespace z5 {
namespace {

// Without a client log the text is dropped.
void Info(const std::string& text) {
  if (auto* log = ClientLog()) log->Info(text);
}

// A crash log left from an earlier day is not sent along with today's errors.
void DropStaleCrashLog(const std::string& fileName) {
  if (fileName.empty()) return;
  namespace fs = std::filesystem;
  // The error_code overloads mean a missing file or an unreadable time makes this return quietly
  // instead of throwing.
  std::error_code error;
  const auto written = fs::last_write_time(fileName, error);
  if (error) return;
  const auto writtenAt = std::chrono::file_clock::to_sys(written);
  // Compares local year and day of year, so a log written at 23:50 on 31 December is stale at
  // 00:10, because the year differs.
  const auto day = [](std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    return std::tuple(local.tm_year, local.tm_yday);
  };
  // A failed removal is ignored through the same error code.
  if (day(writtenAt) != day(std::chrono::system_clock::now())) fs::remove(fileName, error);
}

}  // namespace

// The channel is built with the deployment's channel key. The 10-second interval only lasts until
// FormCreate sets the real tick, and the timer is not started here.
TfrmDataClient::TfrmDataClient(TDataClientConfig& config, std::shared_ptr<platform::IMainThreadDispatcher> dispatcher,
                               platform::TCrashReporter& reporter, TerminateHandler terminate)
    : FConfig(config),
      FDispatcher(std::move(dispatcher)),
      FReporter(reporter),
      FTerminate(std::move(terminate)),
      ROWinInetHTTPChannel(std::make_unique<THTTPClientChannel>(TDeploymentSettings().ChannelKey)) {
  Timer.setInterval(10000);
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

TfrmDataClient::~TfrmDataClient() { FormDestroy(); }

bool TfrmDataClient::FormCreate(const std::vector<std::string>& parameters, int lockError) {
  bool runNext = false;
  // A first parameter other than "-Embedding" names a practice. For example, {"PR01"} gives
  // run-next mode in enterprise mode and false outside it, while {} or {"-Embedding"} gives a
  // normal run.
  if (!parameters.empty() && parameters[0] != "-Embedding") {
    if (!FConfig.EnterpriseMode()) return false;
    runNext = true;
  }
  if (!runNext) Timer.stop();

  // The manager gets raw pointers to the message and channel this form owns. FManager is declared
  // after them, so it is destroyed first.
  FManager = std::make_unique<TDataClientManager>(*this, &ROSOAPMessage, ROWinInetHTTPChannel.get(), FDispatcher, FConfig);
  FManager->OnEventListUpdated = [this](const TServiceEvents& events) { ShowEventList(events); };
  FManager->OnQuit = [this] { QuitEvent(); };
  FManager->OnHostChanged = [this] { HostChanged(); };
  FManager->OnShowMessage = [this](const std::string& text) { ShowMsg(text); };
  FManager->RunNextMode = runNext;
  // Message boxes reach the manager only if they were set before this call.
  if (boxes_) FManager->MessageBoxes = boxes_;

  // Only a normal run loads the saved queue; run-next mode goes straight to its one job.
  if (!runNext) FManager->ReadEvents();
  int deployedTick = 0;
  try {
    deployedTick = ReadDeploymentSettings().MainLoopTimerMilliseconds;
  } catch (const EDeploymentFileError&) {
    // Said below, once the log is open; the practice's own tick applies meanwhile.
  }
  // Example: deployment 0 and config 30 give 30000 ms. Config 0 gives 60000 ms and a problem text
  // that is logged below.
  const TMainLoopTick tick = MainLoopTick(deployedTick, FConfig.MainLoopTimerSeconds());
  if (!tick.problem.empty()) {
    if (auto* log = ClientLog()) log->Error(tick.problem);
  }
  Timer.setInterval(tick.milliseconds);
  Timer.start();
  FCOMMode = false;

  // The hook captures the bare manager pointer, which is why FormDestroy clears the hook before
  // freeing the manager.
  FReporter.SetOnExceptionNotify(
      [manager = FManager.get()](const platform::TCrashRecord& record, platform::TCrashStep step, bool& goAhead) {
        manager->ExceptionNotify(record, step, goAhead);
      });
  FReporter.ClearDialogOptions();
  // Runs before the lock check, so a failure reported below is written into the log's folder, and
  // a crash log from an earlier day is already gone.
  HostChanged();
  for (const std::string& warning : DeploymentStartWarnings()) {
    syslog(LOG_WARNING, "%s", warning.c_str());
    if (auto* log = ClientLog()) log->Error(warning);
  }

  try {
    Info("About to check the mutex");
    // A lock failure becomes EMutexError with the system's text. The catch below hands it to the
    // reporter, and FormCreate still returns true with the timer running.
    if (lockError != 0) throw EMutexError(std::strerror(lockError));
    Info("have checked the mutex");
    FServiceStatus = TServiceStatus::Started;
    ShowStatus();
    Info("Shown status");
    if (runNext) {
      // parameters[0] exists here, because runNext is only set when the list is non-empty.
      Info("Running the next job for practice " + parameters[0]);
      FManager->RunNext(parameters[0]);
    }
  } catch (...) {
    // The window keeps running; the reporter logs the failure and reports it to the data service.
    FReporter.HandleException(std::current_exception());
  }
  return true;
}

// Can be called twice, since the destructor calls it again. The second call finds no manager and
// only stops the timer.
void TfrmDataClient::FormDestroy() {
  Timer.stop();
  if (!FManager) return;
  // The hook is cleared first, so no crash notification can reach a manager that is being freed.
  FReporter.SetOnExceptionNotify({});
  FManager.reset();
}

void TfrmDataClient::Terminate() {
  // Queued: a request made before the event loop runs (a run-next job that ends at once) still counts.
  if (FTerminate) QMetaObject::invokeMethod(this, [this] { FTerminate(); }, Qt::QueuedConnection);
}

void TfrmDataClient::SetCOMMode(bool flag) {
  // An unchanged flag does nothing, so the manager is not told twice and nothing is logged again.
  if (flag == FCOMMode) return;
  FCOMMode = flag;
  if (FManager) FManager->COMMode = flag;
  if (flag) Info("Called via COM class");
}

void TfrmDataClient::SetServiceStatus(TServiceStatus status) {
  // Ignored outside COM mode or without a manager. Once the status is Stopping, only another
  // Stopping request gets through.
  if ((FServiceStatus == TServiceStatus::Stopping && status != TServiceStatus::Stopping) || !FCOMMode || !FManager) {
    return;
  }
  // Stopped is stored as Stopping. For example, a Stopped request stops the timer and asks the
  // manager to quit, and the status then stays Stopping.
  FServiceStatus = status == TServiceStatus::Stopped ? TServiceStatus::Stopping : status;
  Info(std::string("Service status set to ") + ServiceStatusName(FServiceStatus));
  switch (FServiceStatus) {
    case TServiceStatus::Started:
      // A restart clears the quit request, reloads the settings and rereads the events before the
      // timer runs again.
      FManager->SetQuitRequest(false);
      FConfig.Reload();
      FManager->RereadEvents();
      Timer.start();
      break;
    case TServiceStatus::Paused:
    case TServiceStatus::Terminated:
      Timer.stop();
      break;
    case TServiceStatus::Stopping:
    case TServiceStatus::Stopped:
      Timer.stop();
      FManager->SetQuitRequest(true);
      break;
  }
  ShowStatus();
}

void TfrmDataClient::QuitEvent() {
  Timer.stop();
  Info("TfrmDataClient.QuitEvent");
  // In COM mode the stop is passed on to the service only while it is Started or Paused. A status
  // of Stopping means the stop came from the service itself.
  if (FCOMMode) {
    FCOMMode = false;
    Info("TfrmDataClient.QuitEvent : Service called for shutdown");
    // A quit that did not come from the guardian: stop it too, or it starts the client again.
    if (FServiceStatus == TServiceStatus::Started || FServiceStatus == TServiceStatus::Paused) {
      StopWindowsService("Z5Client", localserver::TSessionBusKeeper::Current());
    }
    FServiceStatus = TServiceStatus::Stopped;
  } else {
    Info("TfrmDataClient.QuitEvent : not called from Service");
  }
  // Both branches end the program.
  Terminate();
}

bool TfrmDataClient::OperatorSetPaused(bool paused) {
  // Unlike SetServiceStatus, this also works outside COM mode.
  if (!FManager || FServiceStatus == TServiceStatus::Stopping || FServiceStatus == TServiceStatus::Terminated) {
    return false;
  }
  FServiceStatus = paused ? TServiceStatus::Paused : TServiceStatus::Started;
  if (paused) {
    Timer.stop();
  } else {
    Timer.start();
  }
  Info(std::string("Service status set to ") + ServiceStatusName(FServiceStatus) + " by z5ctl");
  ShowStatus();
  return true;
}

void TfrmDataClient::ShowEventList(const TServiceEvents& events) {
  // The rows are kept even when there is no view, so ShownEvents matches the last saved queue in
  // headless runs too.
  FShownEvents = EventListRows(events);
  if (view_) view_->ShowEventList(EventListLinesOf(FShownEvents));
  ShowStatus();
}

void TfrmDataClient::HostChanged() {
  const std::string logFolder = std::filesystem::path(FConfig.LogFileName()).parent_path().string();
  FReporter.SetOutputFolder(logFolder);
  DropStaleCrashLog(FReporter.LogFileName());
  if (view_ && FManager) view_->SetCaption(FManager->GetHostCaption());
}

void TfrmDataClient::ShowMsg(const std::string& text) {
  // Empty text is never shown or logged. Without a view the text goes to the log instead of a box.
  if (text.empty()) return;
  if (view_) {
    view_->ShowMsg(text);
  } else {
    Info(text);
  }
}

void TfrmDataClient::ShowStatus() {
  if (!view_ || !FManager) return;
  try {
    // IsInactive is passed as a callable, so TrayStatusOf decides whether to ask for it. Any throw
    // leaves the tray as it was.
    view_->ShowStatus(TrayStatusOf(FManager->Healthy(), FManager->IsBusy(), FManager->StatusText(), FServiceStatus,
                                   [this] { return FConfig.IsInactive(); }));
  } catch (...) {
    // The tray keeps its last picture.
  }
}

// pollNow is true only from the manual poll in the menu.
void TfrmDataClient::TimerTimer(bool pollNow) {
  if (!FManager) return;
  FManager->Run(pollNow);
  ShowStatus();
}

void TfrmDataClient::mnuOpenClick() { emit RestoreRequested(); }

void TfrmDataClient::mnuTestClick() {
  if (FManager) FManager->BeginTest(true);
}

void TfrmDataClient::mnuViewLogClick() {
  // With no view the handle is 0.
  if (auto* log = ClientLog()) ShellOpen(Handle(), log->FileName(), "");
}

void TfrmDataClient::mnuActivePeriodsClick() {
  if (view_) view_->ShowActivePeriods();
  ShowStatus();
}

void TfrmDataClient::mnuPollServiceClick() {
  Info("User manually polled server");
  TimerTimer(true);
}

void TfrmDataClient::mnuExitClick() {
  // In COM mode the service owns the program's life, so the menu cannot end it.
  if (FCOMMode) {
    ShowMsg("Unable to close application\n\rTry stopping the Z5Client service via Control Panel");
    Info("User prevented from closing application in COM mode");
    return;
  }
  Info("User closing application");
  Timer.stop();
  // The closing line is logged only when the manager is idle, but Terminate follows either way.
  if (FManager && !FManager->IsBusy()) Info("TfrmDataClient.mnuExitClick : closing application");
  Terminate();
}

}  // namespace z5
