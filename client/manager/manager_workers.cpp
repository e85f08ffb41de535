// The jobs that run on workers: queries and repository updates, upgrades, message boxes, the
// login test; their end and progress handlers.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

#include "client/manager/answer_status.h"
#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "client/service/delimited_text.h"
#include "client/service/file_utils.h"
#include "client/workers/message_box_thread.h"
#include "client/workers/sql_thread.h"
#include "client/workers/upgrade_thread.h"
#include "platform/file_name.h"
#include "platform/safe_folder.h"
#include "platform/shared_folder.h"

namespace z5 {

namespace {

// Stale QOF reports are dropped unrun once their day lies more than this before today.
constexpr int kQofMaxAgeDays = 8;

std::string ChangeExtension(const std::string& name, const std::string& extension) {
  return std::filesystem::path(name).replace_extension(extension).string();
}

std::string TitleRefusal(const std::string& title) {
  return "Report title \"" + title + "\" is not a bare file name";
}

int Percent(std::int32_t total, std::int32_t done) {
  return total == 0 ? 100 : static_cast<int>(static_cast<std::int64_t>(done) * 100 / total);
}

// An end handler's shape: `body` reads the worker's results; `always` releases the job even when
// the body failed; `after` runs only when both went well. A failure is logged, never passed on.
template <class Body, class Always, class After>
void RunEndHandler(const char* method, Body body, Always always, After after) {
  try {
    try {
      body();
    } catch (...) {
      always();
      throw;
    }
    always();
    after();
  } catch (const std::exception& e) {
    manager_log::ErrorIn(method, e);
  }
}

}  // namespace

template <class Thread>
platform::WorkerHandle TDataClientManager::StartWorker(
    std::unique_ptr<Thread> thread, void (TDataClientManager::*handler)(platform::TWorkerThread&)) {
  thread->SetOwner(FOwner);
  thread->SetOnTerminate([this, handler](platform::TWorkerThread& sender) { (this->*handler)(sender); });
  return platform::TWorkerThread::Start(std::move(thread));
}

// ---- Queries and repository updates -----------------------------------------------------------

void TDataClientManager::RunQuery(TServiceEvent& event) {
  const bool isReport = event.Category == TEventCategory::Report;
  const bool isRepository =
      event.Category == TEventCategory::Command && event.CommandKind() == TCommandKind::Repository;
  if (event.State != kStateNew || FQueryEvent || !(isReport || isRepository)) return;
  manager_log::Event(kLogDebug, "TDataClientManager.RunQuery ", event);

  if (event.Title.rfind("QOF", 0) == 0 &&
      platform::DateOf(event.EventTime) < platform::DateOf(FConfig.Now()) - kQofMaxAgeDays) {
    CancelQuery(event);
    return;
  }
  // In manual mode the title names the result's file in the output folder. One that is not a bare
  // file name never becomes one: the report is refused once, for good, without running it (its pass
  // removes it), and no failure count or later start comes of it.
  if (isReport && FConfig.ManualMode() && !platform::IsBareFileName(event.Title)) {
    manager_log::Error(TitleRefusal(event.Title));
    return;
  }
  try {
    if (isRepository) {
      manager_log::Info("Updating from web repository");
    } else {
      manager_log::Info("Running query " + event.Data + ", " + event.Title +
                        " (parameters: " + DelimitedText(event.Param) + ")");
    }
    // The result archive is written into the trash folder: never through a link inside the
    // practice folder.
    if (!isRepository) platform::OpenFolderForWriting(FConfig.TrashFolder(), FConfig.PracticePath(""), true);
    FConfig.ConnectMappedDrives(true);
    event.State = kStateInProgress;
    auto thread = std::make_unique<TSQLThread>(FDispatcher);
    thread->Alias = FConfig.Alias();
    thread->Params = event.Param;
    if (isRepository) {
      manager_log::Detail("Updating repository " + event.Data);
      FStatusText = "Updating repository";
      thread->Action = TSQLThread::kUpdateRepository;
      thread->QueryName = event.Data;
    } else {
      manager_log::Detail("Running query " + event.Title);
      thread->Action = TSQLThread::kRunQuery;
      thread->QueryGUID = event.GUIDText();
      thread->QueryName = event.Title;
      FStatusText = "Running " + event.Title;
      thread->OutputName = event.Data;
      thread->OutputFolder = FConfig.TrashFolder();
      thread->ZipPassword = FConfig.ResultArchivePassword();
    }
    thread->LogLevel = ClientLog() ? ClientLog()->Level() : kLogInfo;
    thread->NoResult = event.Mode == 2;
    FQueryEvent = &event;
    RecordJobStarted(event);
    FSQLThread = StartWorker(std::move(thread), &TDataClientManager::SQLThreadFinished);
  } catch (const std::exception& e) {
    if (FQueryEvent) RecordJobEnded(FQueryEvent);
    FQueryEvent = nullptr;
    if (isReport) QueryResponse(kStatusInformation, e.what(), &event);
    throw;
  }
}

void TDataClientManager::SQLThreadFinished(platform::TWorkerThread& sender) {
  FAwaitingJob = false;
  FStatusText.clear();
  manager_log::Debug("TDataClientManager.SQLThreadFinished");
  RecordJobEnded(FQueryEvent);
  auto* thread = dynamic_cast<TSQLThread*>(&sender);
  RunEndHandler(
      "SQLThreadFinished",
      [&] {
        if (!thread || !FQueryEvent) return;
        TServiceEvent& event = *FQueryEvent;
        bool removeEvent = true;
        std::exception_ptr failure;
        try {
          event.State = kStateNew;
          event.AutoRun = false;
          FinishQuery(event, *thread, removeEvent);
        } catch (...) {
          failure = std::current_exception();
        }
        if (removeEvent) {
          manager_log::Detail("Removing event " + std::to_string(event.ID));
          FQueryEvent = nullptr;
          FEvents->Remove(&event);
          WriteEvents();
        }
        if (failure) std::rethrow_exception(failure);
      },
      [&] {
        FQueryEvent = nullptr;
        EventListUpdated(false);
        WriteEvents();
      },
      [&] {
        FConfig.ConnectMappedDrives(false);
        doQuitNotify();
      });
}

// What a finished query or repository update means for its event. `removeEvent` is cleared as
// soon as the event is known to stay queued (a repository update to be answered, a failed report to
// be retried), before any setting is written: a write refused by the disk then still keeps the job.
void TDataClientManager::FinishQuery(TServiceEvent& event, const TSQLThread& thread, bool& removeEvent) {
  if (thread.Action == TSQLThread::kUpdateRepository) {
    removeEvent = false;
    event.ResultText = thread.ErrorText;
    event.State = kStateDone;
    manager_log::Detail("Repository complete " + thread.ErrorText);
    return;
  }
  // A failed report stays queued: retried after a pause, or answered with its failure once the
  // retries are spent.
  auto failed = [&](const std::string& errorText) {
    removeEvent = false;
    if (FConfig.FailedReportRetry() == FConfig.MaxReportRetries()) {
      QueryResponse(kStatusInformation, errorText);
      manager_log::Error(errorText);
      FConfig.SetFailedReportRetry(0);
    } else {
      event.AutoRun = true;
      // Logged before the count is written, so that the failure is on record also when the disk
      // refuses the write.
      const int retries = std::min(FConfig.FailedReportRetry() + 1, FConfig.MaxReportRetries());
      manager_log::Error("Sleep after error(" + std::to_string(retries) + "): " + errorText);
      FConfig.SetFailedReportRetry(retries);
    }
  };
  if (!thread.ErrorText.empty()) {
    failed(thread.ErrorText);
    return;
  }
  // An archive that cannot take its place fails the report like one that could not be written;
  // the next run packs it again.
  auto place = [&](const std::function<void()>& move) {
    try {
      move();
      return true;
    } catch (const std::exception& e) {
      std::remove(thread.ResultFile.c_str());
      failed(e.what());
      return false;
    }
  };
  // The later start after earlier failures is written once the result is safe in the queue, so
  // that a refused write cannot lose the result.
  const bool delayStart = FConfig.FailedReportRetry() != 0;
  if (!thread.ResultFile.empty() && FConfig.ManualMode()) {
    manager_log::Detail("Query complete - manual mode");
    // The title comes from the service: it names a file in the output folder and nothing else.
    // Manual mode switched on while the query ran: refused as before a run, for good.
    if (!platform::IsBareFileName(event.Title)) {
      std::remove(thread.ResultFile.c_str());
      manager_log::Error(TitleRefusal(event.Title));
      return;
    }
    std::error_code madeFolder;
    platform::MakeFolders(FConfig.OutputFolder(), madeFolder);
    if (madeFolder) throw std::filesystem::filesystem_error("create_directories", FConfig.OutputFolder(), madeFolder);
    // An earlier result of the same report stays; this one takes a name of its own beside it.
    if (!place([&] {
          MoveFileBeside(thread.ResultFile, FConfig.OutputFolder(), ChangeExtension(event.Title, ".zip"),
                         FConfig.PracticePath(""));
        })) {
      return;
    }
  } else if (!thread.ResultFile.empty()) {
    // The next poll uploads the archive under the name the data service expects, in capitals;
    // names differ in case here, so the archive takes that very name.
    const std::string upload = FConfig.TrashFolder() + event.Data + ".ZIP";
    if (thread.ResultFile != upload) {
      // Left by a notice that is gone (a run of the same report waits while one is queued).
      std::remove(upload.c_str());
      if (!place([&] { MoveFileForced(thread.ResultFile, upload, FConfig.PracticePath("")); })) return;
    }
    // The poll turns this notice into the answer.
    auto notice = std::make_unique<TServiceEvent>();
    notice->EventTime = FConfig.Now();
    notice->Category = TEventCategory::Report;
    notice->Outbound = true;
    notice->ID = event.ID;
    notice->Data = event.Data;
    notice->Title = event.Title;
    FEvents->Add(std::move(notice));
    manager_log::Detail("Query complete notifying server");
  } else if (thread.NoResult) {
    manager_log::Detail("Query complete, result not expected");
    QueryResponse(kStatusNoResult, "");
  }
  if (delayStart) FConfig.DelayTodayStart();
}

void TDataClientManager::CancelQuery(TServiceEvent& event) {
  if (FQueryEvent && FQueryEvent->Data == event.Data) return;
  manager_log::Info("Query " + event.Data + " cancelled by service (" + event.Title + ")");
  TLockedEventList events(*FEvents);
  for (auto& slot : *events) {
    TServiceEvent* queued = slot.get();
    if (!queued || queued->Data != event.Data || queued->Category != TEventCategory::Report ||
        queued->GUIDIsNull()) {
      continue;
    }
    // The event itself is left for its own pass, which removes it.
    if (queued != &event) slot.reset();
    break;
  }
}

// ---- Upgrades -----------------------------------------------------------------------------------

void TDataClientManager::StartUpgrade(TServiceEvent& event) {
  if (event.State != kStateNew || FUpgradeEvent || event.CommandKind() != TCommandKind::Upgrade) {
    return;
  }
  manager_log::Event(kLogInfo, "TDataClientManager.StartUpgrade ", event);
  FConfig.ConnectMappedDrives(true);
  event.State = kStateInProgress;
  auto thread = std::make_unique<TUpgradeThread>(FDispatcher);
  thread->AppName = event.Data;
  thread->OnProgress = [this, owner = FOwner.Watch()](TProgressRec& progress, bool&) {
    if (owner.Alive()) UpgradeProgress(progress);
  };
  FUpgradeEvent = &event;
  RecordJobStarted(event);
  try {
    FUpgradeThread = StartWorker(std::move(thread), &TDataClientManager::UpgradeThreadFinished);
  } catch (...) {
    RecordJobEnded(FUpgradeEvent);
    FUpgradeEvent = nullptr;
    throw;
  }
}

void TDataClientManager::UpgradeThreadFinished(platform::TWorkerThread& sender) {
  FAwaitingJob = false;
  manager_log::Debug("TDataClientManager.UpgradeThreadFinished");
  RecordJobEnded(FUpgradeEvent);
  auto* thread = dynamic_cast<TUpgradeThread*>(&sender);
  RunEndHandler(
      "UpgradeThreadFinished",
      [&] {
        if (!thread || !FUpgradeEvent) return;
        FUpgradeEvent->ResultText = thread->ErrorText;
        FUpgradeEvent->SetupFile = thread->SetupFile;
        FUpgradeEvent->State = kStateDone;
        manager_log::Detail("Upgrade complete " + thread->ErrorText);
      },
      [&] {
        FStatusText.clear();
        FUpgradeEvent = nullptr;
        EventListUpdated(false);
      },
      [&] {
        FConfig.ConnectMappedDrives(false);
        doQuitNotify();
      });
}

void TDataClientManager::UpgradeProgress(const TProgressRec& progress) {
  FStatusText = std::to_string(Percent(progress.Total, progress.Done)) + "% - " + progress.Text;
}

// ---- Message boxes ------------------------------------------------------------------------------

void TDataClientManager::StartShowMessageBox(TServiceEvent& event) {
  if (event.State != kStateNew || FMessageEvent ||
      event.CommandKind() != TCommandKind::DisplayMessage) {
    return;
  }
  manager_log::Info("TDataClientManager.StartShowMessageBox ");
  FConfig.ConnectMappedDrives(true);
  event.State = kStateInProgress;
  auto thread = std::make_unique<TMessageBoxThread>(FDispatcher, MessageBoxes);
  thread->MessageText = event.Data;
  thread->AskQuestion = !event.GetParam(0).empty();
  thread->OwnerWindow = FApplication.Handle();
  thread->OnProgress = [this, owner = FOwner.Watch()](TProgressMessageRec& progress) {
    if (owner.Alive()) MessageProgress(progress);
  };
  FMessageEvent = &event;
  FMessageHost = FConfig.ActiveHost();
  FMessageHostFile = FConfig.IniFileName();
  try {
    FMessageThread = StartWorker(std::move(thread), &TDataClientManager::ShowMessageThreadFinished);
  } catch (...) {
    FMessageEvent = nullptr;
    throw;
  }
}

// The answer of a box whose host is not active replaces its command in that host's client file,
// where the host's next turn reads it. A file that refuses the write keeps the answer aside until
// then (ReadEvents takes it back into the queue).
void TDataClientManager::StoreAsideAnswer() {
  if (!FMessageAside || FMessageAside->Category != TEventCategory::Response) return;
  const TServiceEvent& answer = *FMessageAside;
  try {
    TDataClientConfig::UpdatePendingWorkOf(FMessageHostFile, [&](TServiceEvents& stored) {
      std::erase_if(stored,
                    [&](const auto& e) { return e->ID == answer.ID && IsStoredBoxCommand(*e, answer); });
      stored.push_back(std::make_unique<TServiceEvent>(answer));
    });
  } catch (const std::exception& e) {
    manager_log::Error("The answer to message " + std::to_string(answer.ID) + " waits for host " +
                       std::to_string(FMessageHost) + " to be active: " + e.what());
    return;
  }
  manager_log::Detail("Answer to message " + std::to_string(answer.ID) + " stored for host " +
                      std::to_string(FMessageHost));
  FMessageAside.reset();
}

void TDataClientManager::ShowMessageThreadFinished(platform::TWorkerThread& sender) {
  FAwaitingJob = false;
  manager_log::Debug("TDataClientManager.ShowMessageThreadFinished");
  auto* thread = dynamic_cast<TMessageBoxThread*>(&sender);
  RunEndHandler(
      "ShowMessageThreadFinished",
      [&] {
        if (!thread || !FMessageEvent) return;
        // The command becomes its own answer; a notice keeps the Mode and Data it came with. A
        // poll may be sending or removing queued records meanwhile: the change is made whole under
        // the queue's lock, so the poll sees the command or its answer, never a mixture.
        {
          TLockedEventList locked(*FEvents);
          TServiceEvent& event = *FMessageEvent;
          event.ResultText = thread->ErrorText;
          event.State = kStateDone;
          event.Category = TEventCategory::Response;
          event.Outbound = true;
          if (thread->AskQuestion) {
            event.Mode = kStatusInformation;
            event.Data = thread->Answer;
          }
        }
        manager_log::Detail("Show Message complete " + thread->ErrorText);
        // Answered while another host is active: the answer goes to its own host's client file.
        if (FMessageAside.get() == FMessageEvent) StoreAsideAnswer();
      },
      [&] {
        FStatusText.clear();
        FMessageEvent = nullptr;
        EventListUpdated(false);
      },
      [&] {
        FConfig.ConnectMappedDrives(false);
        doQuitNotify();
      });
}

void TDataClientManager::MessageProgress(const TProgressMessageRec& progress) {
  FStatusText = std::to_string(Percent(progress.Total, progress.Done)) + "% - " + progress.Text;
}

// ---- Login test ---------------------------------------------------------------------------------

void TDataClientManager::BeginTest(bool useThread) {
  if (IsBusy()) {
    doShowMsgNotify("Cannot test while application is busy");
    return;
  }
  manager_log::Debug(std::string("TDataClientManager.BeginTest") + (useThread ? ": using threading" : ""));
  try {
    auto thread = std::make_unique<TSQLThread>(FDispatcher);
    thread->Alias = FConfig.Alias();
    manager_log::Debug("Alias is: " + thread->Alias);
    FStatusText = "Testing...";
    thread->Action = TSQLThread::kLoginTest;
    thread->LogLevel = ClientLog() ? ClientLog()->Level() : kLogInfo;
    StartWorker(std::move(thread), &TDataClientManager::TestThreadFinished);
  } catch (const std::exception& e) {
    manager_log::Error(std::string("Error testing login: ") + e.what());
  }
}

void TDataClientManager::TestThreadFinished(platform::TWorkerThread& sender) {
  FAwaitingJob = false;
  manager_log::Debug("TDataClientManager.TestThreadFinished");
  FStatusText.clear();
  auto* thread = dynamic_cast<TSQLThread*>(&sender);
  const std::string error = thread ? thread->ErrorText : std::string();
  doShowMsgNotify(error.empty() ? "Test was successessful" : error);
}

}  // namespace z5
