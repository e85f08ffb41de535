// The event queue: picking and carrying out the next event, tidying, saving and publishing.
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string>

#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "client/service/date_texts.h"

namespace z5 {

namespace {

// Whole days between two times, whichever comes first; a millisecond short of a day still counts
// as that day, as the calendar arithmetic of the settings does.
int WholeDaysBetween(TDateTime a, TDateTime b) {
  constexpr double kHalfMillisecond = 0.5 / (24.0 * 60 * 60 * 1000);
  return static_cast<int>(std::floor(std::fabs(a - b) + kHalfMillisecond));
}

// A Report that arrived while automatic running was off (or whose retries were used up) runs again
// after a poll while it is at most a week old.
constexpr int kMaxReportAgeDays = 7;

}  // namespace

TServiceEvent* TDataClientManager::GetNextEvent() {
  manager_log::Detail("TDataClientManager.GetNextEvent");
  TLockedEventList events(*FEvents);
  // A report's archive waits in the trash folder under its Data until the poll uploads it for its
  // notice: a second run of the same Data waits until then, or it would take the first one's place.
  std::set<std::string> awaitingUpload;
  for (const auto& slot : *events) {
    if (slot && slot->Outbound && slot->Category == TEventCategory::Report) awaitingUpload.insert(slot->Data);
  }
  bool commandsAllowed = true;
  for (const auto& slot : *events) {
    TServiceEvent* event = slot.get();
    if (!event || event->Outbound) continue;
    // A command still working (an upgrade, a repository update) holds back the commands after it.
    if (event->Category == TEventCategory::Command && event->State == kStateInProgress &&
        event->Mode > 0) {
      commandsAllowed = false;
    }
    if (event->State == kStateInProgress) continue;
    switch (event->Category) {
      case TEventCategory::Report:
        if (event->AutoRun && !FQueryEvent && !FConfig.IsInactive() &&
            (event->Mode == 1 || !awaitingUpload.contains(event->Data))) {
          return event;
        }
        break;
      case TEventCategory::Command:
        // One box at a time: a message waits, queued, until the box on screen is closed.
        if (commandsAllowed && !(FMessageEvent && event->CommandKind() == TCommandKind::DisplayMessage)) {
          return event;
        }
        break;
      default:
        return event;
    }
  }
  return nullptr;
}

void TDataClientManager::ProcessPendingEvent() {
  manager_log::Debug("TDataClientManager.ProcessPendingEvent");
  TServiceEvent* event = GetNextEvent();
  if (!event) return;
  manager_log::Event(kLogInfo, "Processing event ", *event);
  std::exception_ptr failure;
  try {
    switch (event->Category) {
      case TEventCategory::Report:
        if (event->Mode == 1) {
          CancelQuery(*event);
        } else {
          RunQuery(*event);
        }
        break;
      case TEventCategory::Command:
        RunCommand(*event);
        break;
      case TEventCategory::Config:
        Configure(*event);
        break;
      case TEventCategory::Response:
        manager_log::Info("Server response msg (" + std::to_string(event->ID) +
                          "): " + DateTimeToText(event->EventTime) + " " + event->Title);
        break;
      case TEventCategory::Error:
        manager_log::Error("Server error msg (" + std::to_string(event->ID) +
                           "): " + DateTimeToText(event->EventTime) + " " + event->Title);
        break;
      default:
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Every event not left in progress has had its one pass.
  if (event->State != kStateInProgress) {
    manager_log::Detail("Removing event " + std::to_string(event->ID) + " from list");
    FEvents->Remove(event);
  }
  EventListUpdated(false);
  if (failure) std::rethrow_exception(failure);
}

void TDataClientManager::EventListUpdated(bool purge) {
  if (!FEvents) return;
  manager_log::Detail("TDataClientManager.EventListUpdated");
  std::exception_ptr failure;
  {
    TLockedEventList events(*FEvents);
    try {
      if (purge) {
        const TDateTime now = FConfig.Now();
        for (auto& slot : *events) {
          TServiceEvent* event = slot.get();
          if (!event || event->Category != TEventCategory::Report || event->Outbound ||
              event->AutoRun) {
            continue;
          }
          if (WholeDaysBetween(now, event->EventTime) <= kMaxReportAgeDays) {
            event->AutoRun = true;
          } else if (!IsRunningJob(event)) {
            manager_log::Detail("Auto removing old event " + std::to_string(event->ID));
            slot.reset();
          }
        }
      }
      std::erase(*events, nullptr);
      events->shrink_to_fit();
      std::stable_sort(events->begin(), events->end(), [](const auto& a, const auto& b) {
        return CompareEvents(a.get(), b.get()) < 0;
      });
      SavePendingWork(*events);
      if (OnEventListUpdated) OnEventListUpdated(*events);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (FConfig.EnterpriseMode() && RunNextMode && JobDone()) {
    manager_log::Info("done all required work, ending application");
    FApplication.Terminate();
  }
  if (failure) std::rethrow_exception(failure);
}

// A box answered while its host was not active came back as its answer; the command stored
// before is the same job.
bool TDataClientManager::IsStoredBoxCommand(const TServiceEvent& stored, const TServiceEvent& job) {
  return !stored.Outbound && stored.Category == TEventCategory::Command &&
         job.Category == TEventCategory::Response && job.Outbound;
}

bool TDataClientManager::IsRunningJob(const TServiceEvent* event) const {
  return event && (event == FQueryEvent || event == FUpgradeEvent || event == FMessageEvent);
}

void TDataClientManager::ClearEvents(bool inbound, bool outbound, const TServiceEvent* keep) {
  manager_log::Debug("TDataClientManager.ClearEvents");
  {
    TLockedEventList events(*FEvents);
    std::erase_if(*events, [&](const auto& event) {
      if (!event) return true;
      // A running worker's record stays until its end handler has read the results into it.
      if (event.get() == keep || IsRunningJob(event.get())) return false;
      return event->Outbound ? outbound : inbound;
    });
    events->shrink_to_fit();
  }
  EventListUpdated(false);
}

void TDataClientManager::ReadEvents() {
  manager_log::Debug("TDataClientManager.ReadEvents");
  // The events a poll fetches join the queue in memory (and the record of work) as they come:
  // reading the client file now would put them aside until the record is folded in again. The
  // poll's end reads it instead.
  if (FServiceRunning) {
    manager_log::Detail("Reading the queue again once the poll has ended");
    FReadEventsAfterPoll = true;
    return;
  }
  {
    TLockedEventList events(*FEvents);
    // A running worker's record stays: its end handler still writes to it. Its stored copy, which
    // reads back as new, must not start the job a second time. The record of a message box whose
    // host is not the active one any more waits aside until its host comes back.
    TServiceEvents running;
    for (auto& slot : *events) {
      if (!IsRunningJob(slot.get())) continue;
      if (slot.get() == FMessageEvent && FMessageHost != FConfig.ActiveHost()) {
        FMessageAside = std::move(slot);
      } else {
        running.push_back(std::move(slot));
      }
    }
    if (FMessageAside && FMessageHost == FConfig.ActiveHost()) running.push_back(std::move(FMessageAside));
    events->clear();
    FConfig.ReadPendingEvents(*events);
    FConfig.ReadPendingOutputs(*events);
    TakeLeftLogFileRecords();
    FoldRecord(*events);
    FQueueIsHosts = true;
    std::erase_if(*events, [&](const auto& stored) {
      return std::any_of(running.begin(), running.end(), [&](const auto& job) {
        return !stored->Outbound && stored->ID == job->ID &&
               (stored->Category == job->Category || IsStoredBoxCommand(*stored, *job));
      });
    });
    for (auto& job : running) events->push_back(std::move(job));
  }
  EventListUpdated(false);
}

void TDataClientManager::RereadEvents() {
  // The disk may take the work now: then the file is whole again and may be read.
  if (FUnsavedWork) WriteEvents();
  if (FUnsavedWork) {
    manager_log::Info("The queue keeps its work not yet saved to " + FConfig.IniFileName());
    return;
  }
  ReadEvents();
}

void TDataClientManager::WriteEvents() {
  manager_log::Debug("TDataClientManager.WriteEvents");
  TLockedEventList events(*FEvents);
  SavePendingWork(*events);
}

void TDataClientManager::SavePendingWork(const TServiceEvents& events) {
  try {
    FConfig.WritePendingWork(events, LeftLogFileRecords());
  } catch (const std::exception& e) {
    // The first refusal is reported as any failure is. While the disk goes on refusing, the work
    // goes on in memory and every later change tries again, without a report each time.
    if (!FUnsavedWork) {
      FUnsavedWork = true;
      throw;
    }
    manager_log::Detail(std::string("Pending work not saved: ") + e.what());
    return;
  }
  RecordCaughtUp();
  if (FUnsavedWork) manager_log::Info("Pending work saved to " + FConfig.IniFileName());
  FUnsavedWork = false;
  FQueueIsHosts = true;
}

}  // namespace z5
