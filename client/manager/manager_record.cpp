// The durable record of work of each host: what polls fetched and delivered since the client file
// last caught up, and the starts of the jobs that run inside the program.
#include <algorithm>
#include <exception>

#include "client/manager/answer_status.h"
#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "client/record/work_record.h"

namespace z5 {

namespace {

// A job found in progress at the program's death this often is answered as failed, not run again.
constexpr int kDeathsBeforeSetAside = 2;

std::string JobName(const TWorkRecord::TJobKey& job) {
  return std::string(job.second == TEventCategory::Report ? "Report " : "Command ") + std::to_string(job.first);
}

}  // namespace

std::shared_ptr<TWorkRecord> TDataClientManager::Record() {
  const std::string clientFile = FConfig.IniFileName();
  auto& record = FRecords[clientFile];
  if (!record) record = std::make_shared<TWorkRecord>(clientFile);
  return record;
}

void TDataClientManager::FoldRecord(TServiceEvents& events) {
  auto record = Record();
  try {
    const TWorkRecord::TFold fold = record->FoldInto(events);
    if (fold.damaged > 0) {
      manager_log::Error(std::to_string(fold.damaged) + " damaged line(s) of " + record->FileName() + " skipped");
    }
    if (fold.added > 0) {
      manager_log::Info(std::to_string(fold.added) + " fetched event(s) taken back from " + record->FileName());
    }
    if (fold.removed > 0) {
      manager_log::Info(std::to_string(fold.removed) + " delivered answer(s) not sent again");
    }
    SetAsideJobsLeftInProgress(*record, events);
  } catch (const std::exception& e) {
    manager_log::ErrorIn("ReadEvents", e);
  }
}

// A job that was in progress when the program died runs again, once: a job that ended the program
// twice would end it at every start, and nothing else would ever be answered.
void TDataClientManager::SetAsideJobsLeftInProgress(TWorkRecord& record, TServiceEvents& events) {
  for (const auto& [job, starts] : record.JobsLeftInProgress()) {
    auto queued = std::find_if(events.begin(), events.end(), [&](const auto& event) {
      return event && !event->Outbound && TWorkRecord::KeyOf(*event) == job;
    });
    if (queued == events.end()) {
      record.RecordJobEnded(job);
      continue;
    }
    if (starts < kDeathsBeforeSetAside) {
      manager_log::Error(JobName(job) + " was in progress when the data client ended; it runs again");
      continue;
    }
    const std::string text = "The data client ended while carrying out this job (" + std::to_string(starts) +
                             " times); it is not run again";
    manager_log::Error(JobName(job) + ": " + text);
    // Out of the list first: the answer joins the same list.
    const std::unique_ptr<TServiceEvent> event = std::move(*queued);
    events.erase(queued);
    if (job.second == TEventCategory::Report) {
      QueryResponse(kStatusInformation, text, event.get());
    } else {
      CommandResponse(job.first, kStatusFailed, text);
    }
    record.RecordJobEnded(job);
  }
}

void TDataClientManager::RecordJobStarted(const TServiceEvent& job) {
  try {
    Record()->RecordJobStarted(job);
  } catch (const std::exception& e) {
    manager_log::ErrorIn("RecordJobStarted", e);
  }
}

void TDataClientManager::RecordJobEnded(const TServiceEvent* job) {
  if (!job) return;
  try {
    Record()->RecordJobEnded(TWorkRecord::KeyOf(*job));
  } catch (const std::exception& e) {
    manager_log::ErrorIn("RecordJobEnded", e);
  }
}

void TDataClientManager::RecordCaughtUp() {
  try {
    Record()->CaughtUp();
  } catch (const std::exception& e) {
    // The record keeps its lines; the next save tries again.
    manager_log::Detail(std::string("The record of work is not tidied: ") + e.what());
  }
}

}  // namespace z5
