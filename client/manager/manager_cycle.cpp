// The cycle: one tick, the poll and its end, host rotation and the run-next start.
#include <exception>
#include <filesystem>
#include <system_error>

#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "client/record/work_record.h"
#include "client/service/date_texts.h"
#include "client/service/service_thread.h"

namespace z5 {

void TDataClientManager::Run(bool pollNow) {
  // Also while busy: every tick looks at the clock, so a step is seen as it happens.
  try {
    FConfig.FollowClock();
  } catch (const std::exception& e) {
    manager_log::ErrorIn("Run", e);
  }
  if (IsBusy()) return;
  manager_log::Detail("TDataClientManager.Run");
  ScanIncomingLogs();
  // In manual mode nothing is ever polled, so every tick carries out the queue.
  if ((FConfig.IsConnectionDue() || pollNow) && !FConfig.ManualMode()) {
    CallService();
  } else if (!FConfig.EnterpriseMode()) {
    ProcessPendingEvent();
  }
  // A message box on screen does not hold the other hosts up: its command waits aside while its
  // host is not active, and its answer goes to that host's client file (ReadEvents, the box's end).
  if (IsBusy() || FConfig.HostCount() < 2) return;
  try {
    RotateHost();
  } catch (const std::exception& e) {
    manager_log::ErrorIn("Run", e);
    FHealthy = false;
  }
}

void TDataClientManager::RotateHost() {
  manager_log::Detail("Changing active host");
  FConfig.SetClientActive(false);
  FConfig.SetActiveHost(FConfig.ActiveHost() < FConfig.HostCount() ? FConfig.ActiveHost() + 1 : 1);
  ActivateHostLog(true);
  MarkHostActive();
  ReadEvents();
  if (OnHostChanged) OnHostChanged();
  CreateTrashFolder();
}

void TDataClientManager::CallService() {
  if (FServiceRunning || FConfig.ManualMode()) return;
  manager_log::Debug("TDataClientManager.CallService");
  auto thread = std::make_unique<TServiceThread>(FDispatcher);
  thread->Events = FEvents.get();
  thread->OnInfo = [](const std::string& text) { manager_log::Detail(text); };
  thread->OnError = [](const std::string& text) { manager_log::Error(text); };
  thread->Username = FConfig.Username();
  thread->Password = FConfig.Password();
  thread->PracticeCode = FConfig.PracticeCode();
  thread->PracticeName = FConfig.PracticeName();
  thread->ClinicalSystemID = FConfig.ClinicalSystemsid();
  thread->AutoRun = FConfig.AutoRun();
  thread->ServerURL = FConfig.ServerURL();
  thread->ArchiveFolder = FConfig.ArchiveFolder();
  thread->TrashFolder = FConfig.TrashFolder();
  thread->PracticeFolder = FConfig.PracticePath("");
  thread->Message = FMessage;
  thread->Channel = FChannel;
  thread->HostName = GetLocalHostName();
  // Written on the poll's thread; the record outlives the manager while the poll needs it.
  thread->RecordFetched = [record = Record()](const std::vector<const TServiceEvent*>& events) {
    record->RecordFetched(events);
  };
  thread->RecordDelivered = [record = Record()](const std::vector<const TServiceEvent*>& events) {
    record->RecordDelivered(events);
  };
  thread->SetOwner(FOwner);
  // The handler holds the queue: a poll still running when the manager goes keeps its list.
  thread->SetOnTerminate([this, events = FEvents](platform::TWorkerThread& sender) {
    ServiceThreadFinished(sender);
  });
  FServiceRunning = true;
  try {
    FServiceThread = platform::TWorkerThread::Start(std::move(thread));
  } catch (...) {
    FServiceRunning = false;
    throw;
  }
}

void TDataClientManager::ServiceThreadFinished(platform::TWorkerThread& sender) {
  FAwaitingJob = false;
  manager_log::Debug("TDataClientManager.ServiceThreadFinished");
  std::exception_ptr failure;
  try {
    if (auto* thread = dynamic_cast<TServiceThread*>(&sender)) {
      // The service may have handed out new credentials at login.
      if (!thread->Username.empty()) FConfig.SetUsername(thread->Username);
      if (!thread->Password.empty()) FConfig.SetPassword(thread->Password);
      if (!thread->PracticeCode.empty()) FConfig.SetPracticeCode(thread->PracticeCode);
      FHealthy = !thread->ConnectFailed;
      FLastPollTime = FConfig.Now();
      FLastPollConnected = !thread->ConnectFailed;
      FConfig.ScheduleNextConnection(thread->ConnectFailed);
      // The retry time lives in memory only; the client file keeps showing the regular time.
      if (FConfig.RetryConnection() != 0) {
        manager_log::Info("Next call to the data service at " + DateTimeToText(FConfig.RetryConnection()));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  FServiceRunning = false;
  EventListUpdated(true);
  WriteEvents();
  // Asked for during the poll: now the file holds what the poll fetched as well (unless the disk
  // refused it, when the queue in memory is the only whole copy).
  if (FReadEventsAfterPoll) {
    FReadEventsAfterPoll = false;
    RereadEvents();
  }
  if (failure) std::rethrow_exception(failure);
  doQuitNotify();
}

void TDataClientManager::RunNext(const std::string& practiceCode) {
  ReopenLog();
  manager_log::Info("Run Next");
  if (!FConfig.EnterpriseMode()) {
    manager_log::Error("Not an Enterprise System, jobs will run in the run window");
    FApplication.Terminate();
    return;
  }
  if (!FConfig.FindHost(practiceCode)) {
    manager_log::Error("Could not find the practice national code");
    FApplication.Terminate();
    return;
  }
  // The found host's log keeps the level a re-opened log starts with.
  ReopenLog();
  FAwaitingJob = true;
  ReadEvents();
  TServiceEvents pending;
  FConfig.ReadPendingEvents(pending);
  if (!pending.empty()) {
    ProcessPendingEvent();
    manager_log::Info("In TDataClientManager.RunNext: Have processed pending event and quitting");
  }
  EventListUpdated(false);
}

}  // namespace z5
