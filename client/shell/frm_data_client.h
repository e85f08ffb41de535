#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "client/manager/client_application.h"
#include "client/manager/data_client_manager.h"
#include "client/service/http_client_channel.h"
#include "client/service/soap_message.h"
#include "client/shell/data_client_view.h"
#include "client/shell/tray_status.h"
#include "platform/crash_reporter.h"
#include "platform/exception.h"

namespace z5 {

// The single-instance lock could not be taken for a reason other than another instance.
Z5_DECLARE_EXCEPTION(EMutexError, platform::Exception);

// The data client's program state: the job manager it owns, the main-loop timer that drives it, the
// COM mode and service status the guardian sets through the automation object, and the way the
// program ends. The desktop parts (tray icon, window, dialogs) are an optional view; without one the
// program runs headless and messages go to the log.
//
// Life cycle: construct, FormCreate (answers false when the program is to end at once: run-next
// outside enterprise mode), run the event loop, shut the dispatcher down, FormDestroy (timer off,
// manager freed: it cuts off and waits for a poll in flight, which uses the form's message and
// channel, then saves the queue). The view is set before FormCreate and cleared before it goes.
//
// Threads: main thread only. Handlers of the manager run here; ShowEventList is called with the
// queue's lock held and never calls back into the manager.
//
//   TfrmDataClient form(config, dispatcher, reporter, [] { EndEventLoops(); });
//   if (!form.FormCreate(parameters, lockError)) return 0;
//   app.exec();  dispatcher->Shutdown();  form.FormDestroy();
class TfrmDataClient : public QObject, public IClientApplication {
  Q_OBJECT

 public:
  using TerminateHandler = std::function<void()>;

  TfrmDataClient(TDataClientConfig& config, std::shared_ptr<platform::IMainThreadDispatcher> dispatcher,
                 platform::TCrashReporter& reporter, TerminateHandler terminate);
  ~TfrmDataClient() override;

  void SetView(IDataClientView* view) { view_ = view; }
  void SetMessageBoxes(std::shared_ptr<IMessageBoxService> boxes) { boxes_ = std::move(boxes); }

  // `lockError`: the system error of the single-instance lock, 0 when it was taken.
  bool FormCreate(const std::vector<std::string>& parameters, int lockError);
  void FormDestroy();

  // IClientApplication
  void Terminate() override;
  TWindowHandle Handle() const override { return view_ ? view_->Handle() : 0; }

  // Program state and the automation object's operations.
  bool COMMode() const { return FCOMMode; }
  TServiceStatus ServiceStatus() const { return FServiceStatus; }
  void SetCOMMode(bool flag);
  void SetServiceStatus(TServiceStatus status);
  void QuitEvent();
  bool TimerEnabled() const { return Timer.isActive(); }
  // No new work from the timer until the status is set again (a move onto a desktop waits for idle).
  void SuspendTimer() { Timer.stop(); }
  TDataClientManager* Manager() { return FManager.get(); }

  // The queue as the window last showed it (as last saved), for the command-line control, which
  // thus never takes the queue's lock (a poll may hold it for a whole upload).
  const std::vector<TEventListRow>& ShownEvents() const { return FShownEvents; }
  // Pause and continue from the command line, in every mode: the timer off and the status Paused,
  // or the timer on and the status Started. Answer false, changing nothing, while the program stops
  // (Stopping, Terminated) or when there is no manager.
  bool OperatorSetPaused(bool paused);

  // Handlers of the manager.
  void ShowEventList(const TServiceEvents& events);
  void HostChanged();
  void ShowMsg(const std::string& text);
  void ShowStatus();

  // Handlers of the tray menu and the timer.
  void TimerTimer(bool pollNow = false);
  void mnuOpenClick();
  void mnuTestClick();
  void mnuViewLogClick();
  void mnuActivePeriodsClick();
  void mnuPollServiceClick();
  void mnuExitClick();

 signals:
  // The window is to be shown (from the tray's default item or the icon).
  void RestoreRequested();

 private:
  TDataClientConfig& FConfig;
  std::shared_ptr<platform::IMainThreadDispatcher> FDispatcher;
  platform::TCrashReporter& FReporter;
  TerminateHandler FTerminate;
  IDataClientView* view_ = nullptr;
  std::shared_ptr<IMessageBoxService> boxes_;

  QTimer Timer;
  TSoapMessage ROSOAPMessage;
  std::unique_ptr<THTTPClientChannel> ROWinInetHTTPChannel;
  std::unique_ptr<TDataClientManager> FManager;
  bool FCOMMode = false;
  TServiceStatus FServiceStatus = TServiceStatus::Started;
  std::vector<TEventListRow> FShownEvents;
};

}  // namespace z5
