// Creation, destruction, the hosts' logs and in-use flags, and the quit handling.
#include "client/manager/data_client_manager.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "client/manager/manager_log.h"
#include "client/policy/writable_by_others.h"
#include "client/record/work_record.h"
#include "client/service/http_client_channel.h"
#include "client/workers/message_box_service.h"
#include "platform/safe_folder.h"
#include "platform/system_info.h"

namespace z5 {

namespace {

// An aborted call ends within about a second; a poll still running after this is reported.
constexpr std::chrono::seconds kPollEndWait{5};
// How long the end waits for the queue's lock of a poll that was left.
constexpr std::chrono::seconds kQueueLockWait{2};

}  // namespace

TDataClientManager::TDataClientManager(IClientApplication& application, TSoapMessage* message,
                                       THTTPClientChannel* channel,
                                       std::shared_ptr<platform::IMainThreadDispatcher> dispatcher,
                                       TDataClientConfig& config)
    : FApplication(application),
      FMessage(message),
      FChannel(channel),
      FDispatcher(std::move(dispatcher)),
      FConfig(config) {
  MessageBoxes = std::make_shared<THeadlessMessageBoxService>();
  // Every host's log gets its "Log started" line and its failure count starts afresh.
  for (int host = 1; host <= FConfig.HostCount(); ++host) {
    FConfig.SetActiveHost(host);
    RefuseFilesOthersMayWrite();
    ActivateHostLog(false);
    FConfig.SetFailedReportRetry(0);
  }
  FConfig.SetActiveHost(1);
  ActivateHostLog(false);
  MarkHostActive();
  FEvents = std::make_shared<TServiceEventList>();
  CreateTrashFolder();
  FHealthy = true;
}

TDataClientManager::~TDataClientManager() {
  manager_log::Debug("TDataClientManager.Destroy");
  DestroyThreads();
  try {
    SaveQueueAtEnd();
  } catch (const std::exception&) {
    manager_log::Error("Unhandled main 1 exception in TDataClientManager.Destroy");
  }
  try {
    FConfig.SaveActivePeriods();
    FConfig.SetClientActive(false);
    FConfig.SetActiveHost(1);
    FConfig.SetClientActive(false);
    SetClientLog(nullptr);
  } catch (const std::exception&) {
    manager_log::Error("Unhandled main 2 exception in TDataClientManager.Destroy");
  }
}

void TDataClientManager::SaveQueueAtEnd() {
  // A poll that was left may still hold the lock, in a step that never ends: the end then goes on
  // without it, and the client file keeps the queue of the last save.
  TServiceEvents* events = FPollLeft ? FEvents->TryLockList(kQueueLockWait) : &FEvents->LockList();
  if (!events) {
    manager_log::Error("The queue is held by the poll that was left; the client file keeps its last save");
    return;
  }
  struct Unlock {
    TServiceEventList& list;
    ~Unlock() { list.UnlockList(); }
  } unlock{*FEvents};
  if (!FConfig.ManualMode() && FQueueIsHosts) {
    FConfig.WritePendingWork(*events, LeftLogFileRecords());
    RecordCaughtUp();
  } else if (!FQueueIsHosts) {
    manager_log::Detail("The queue was never read; the client file keeps its pending work");
  }
  events->clear();
}

void TDataClientManager::DestroyThreads() {
  if (FServiceRunning) {
    FServiceThread.Terminate();
    // Nothing runs on the main thread any more, so the poll can end without it: its log lines and
    // end handler are dropped, and the queue it worked on is saved below. The wait is bounded, so
    // the program ends well inside the time its service unit allows for a stop.
    if (FDispatcher->IsShutDown()) {
      manager_log::Info("Ending the poll in progress");
      if (FChannel) FChannel->Abort();
      auto waited = std::chrono::milliseconds::zero();
      bool ended = false;
      while (!ended && waited < PollEndWait) {
        const auto step = std::min<std::chrono::milliseconds>(kPollEndWait, PollEndWait - waited);
        ended = FServiceThread.WaitFor(step);
        waited += step;
        if (!ended && waited < PollEndWait) manager_log::Error("Still waiting for the poll to end");
      }
      if (!ended) {
        FPollLeft = true;
        manager_log::Error("Leaving the poll in progress: it did not end within " +
                           std::to_string(PollEndWait.count()) + " ms");
      }
    }
    FServiceRunning = false;
  }
  struct Worker {
    TServiceEvent*& event;
    platform::WorkerHandle& thread;
    const char* failure;
  };
  // A job cut short by a normal end has not ended the program: its start does not count.
  RecordJobEnded(FQueryEvent);
  RecordJobEnded(FUpgradeEvent);
  for (const Worker& w : {Worker{FQueryEvent, FSQLThread, "Unhandled exception 1 in TDataClientManager.Destroy"},
                          Worker{FUpgradeEvent, FUpgradeThread, "Unhandled exception 2 in TDataClientManager.Destroy"},
                          Worker{FMessageEvent, FMessageThread, "Unhandled exception 4 in TDataClientManager.Destroy"}}) {
    if (!w.event) continue;
    try {
      w.thread.Terminate();
    } catch (...) {
      manager_log::Error(w.failure);
    }
    w.event = nullptr;
  }
  // A box answered while its host was not active, whose answer could not be stored then.
  StoreAsideAnswer();
}

// Makes the active host's log the program's log: a new one (with its "Log started" line) or the
// present one switched over; either way with the host's level, which is written back as clamped.
void TDataClientManager::ActivateHostLog(bool reopen) {
  if (reopen && ClientLog()) {
    ReopenLog();
  } else {
    // The log it replaces is not stopped: logging goes on, in this one.
    auto replaced = SetClientLog(std::make_unique<TDataClientLog>(FConfig.LogFileName(),
                                                                  static_cast<int>(FConfig.LogMaxKb())));
    if (replaced) replaced->Retire();
  }
  ClientLog()->SetLevel(FConfig.LoggingLevel());
  FConfig.SetLoggingLevel(ClientLog()->Level());
}

void TDataClientManager::ReopenLog() {
  if (ClientLog()) ClientLog()->Reopen(FConfig.LogFileName(), static_cast<int>(FConfig.LogMaxKb()));
}

// A trash folder that cannot be made fails only the jobs that need it; the cycle goes on.
// What the client runs on and writes on the service's word must not be another user's to change.
void TDataClientManager::RefuseFilesOthersMayWrite() const {
  RefuseWritableByOthers(FConfig.Z5Dir(), "The program folder");
  RefuseWritableByOthers(FConfig.PracticePath(""), "The practice folder");
  RefuseWritableByOthers(FConfig.IniFileName(), "The client file");
}

void TDataClientManager::CreateTrashFolder() {
  try {
    // Downloads and result archives land here: no link inside the practice folder may lead it away.
    platform::OpenFolderForWriting(FConfig.TrashFolder(), FConfig.PracticePath(""), true);
  } catch (const std::system_error& e) {
    manager_log::Error("Cannot create the folder " + FConfig.TrashFolder() + ": " + e.what());
  }
}

// A host still marked in use was left by a run that did not end normally.
void TDataClientManager::MarkHostActive() {
  if (FConfig.ClientActive()) {
    manager_log::Error("Last run was unexpectedly terminated");
  } else {
    FConfig.SetClientActive(true);
  }
}

bool TDataClientManager::IsBusy() const {
  return FQueryEvent != nullptr || FUpgradeEvent != nullptr || FServiceRunning;
}

std::int32_t TDataClientManager::NextEventID() {
  std::int32_t highest = 1;
  TLockedEventList events(*FEvents);
  for (const auto& event : *events) {
    if (event && event->ID > highest) highest = event->ID;
  }
  return highest + 1;
}

std::string TDataClientManager::GetHostCaption() const { return FConfig.HostCaption(); }

std::string TDataClientManager::GetLocalHostName() { return platform::GetHostName(); }

void TDataClientManager::SetQuitRequest(bool flag, bool notify) {
  manager_log::Detail(std::string("TDataClientManager.SetQuitRequest ") + (flag ? "1" : "0"));
  FQuitRequest = flag;
  if (notify) doQuitNotify();
}

void TDataClientManager::doQuitNotify() {
  if (IsBusy() || !FQuitRequest) return;
  manager_log::Detail("TDataClientManager.doQuitNotify");
  if (OnQuit) OnQuit();
}

void TDataClientManager::doShowMsgNotify(const std::string& text) {
  if (text.empty()) return;
  manager_log::Detail("TDataClientManager.doShowMsgNotify: " + text);
  if (OnShowMessage) OnShowMessage(text);
}

}  // namespace z5
