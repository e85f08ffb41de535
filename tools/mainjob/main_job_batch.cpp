/*
 * Queues a fixed batch of work for one practice straight into the data service's store, remembers
 * the event id of each job, and matches the Response events the practice sends back to those ids.
 * Queue first writes the file the GETFILE job fetches, then adds six jobs in a fixed order with
 * the report first. CollectAnswers is polled repeatedly: it fills each job's Answer at most once
 * and hands back only the answers that are new. Succeeded and AnswerText read an answer's status
 * according to the job's title, because the commands signal success with different codes.
 */
#include "tools/mainjob/main_job_batch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "client/service/date_texts.h"
#include "client/service/service_event.h"
#include "platform/date_time.h"

namespace z5::mainjob {
namespace {

constexpr int kReport = static_cast<int>(TEventCategory::Report);
constexpr int kCommand = static_cast<int>(TEventCategory::Command);
constexpr int kResponse = static_cast<int>(TEventCategory::Response);

dataservice::TStoredEvent Event(int category, std::string title, std::string data = {},
                                std::vector<std::string> params = {}) {
  // Every event is stamped with the current time. Its other fields keep their defaults unless the
  // caller sets them, as Queue does for the report's GUID.
  dataservice::TStoredEvent event;
  event.EventTime = platform::Now();
  event.Category = category;
  event.Title = std::move(title);
  event.Data = std::move(data);
  event.Param = std::move(params);
  return event;
}

// The text on one line: line breaks, and the blanks around them, become one blank.
std::string OneLine(const std::string& text) {
  // Drops leading and trailing blanks and turns each inner run of blanks into one space. For
  // example, "  a\r\n  b \n" gives "a b".
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

}  // namespace

bool TBatchJob::Succeeded() const {
  if (!Answer) return false;
  // Reports and transfers answer 0 when done. SYSINFO and GETREPOSITORY answer with their
  // information under 4; a notice answers 4 when the client runs under the guardian (it is not
  // shown) and keeps the service's 0 when it was shown. For a report, 4 means its query failed.
  if (Title == "SYSINFO" || Title == "GETREPOSITORY") return Answer->Mode == 4;
  if (Title == "DISPLAYMESSAGE") return Answer->Mode == 0 || Answer->Mode == 4;
  return Answer->Mode == 0;
}

std::string TBatchJob::AnswerText() const {
  if (!Answer) return "no answer";
  const dataservice::TStoredEvent& a = *Answer;
  // For a failed answer, the answer's own Title is shown as the explanation next to its status
  // code.
  if (!Succeeded()) {
    switch (a.Mode) {
      case 3: return "failed: " + a.Title;
      case 4: return "query failed: " + a.Title;
      case 9: return "not a command the client knows";
      default: return "answered with status " + std::to_string(a.Mode) + ": " + a.Title;
    }
  }
  if (IsReport) return "ran; its result archive is uploaded";
  if (Title == "DISPLAYMESSAGE") {
    return a.Mode == 4 ? "answered without showing it: the data client runs where nobody sees it"
                       : "shown to the practice's staff";
  }
  // The information is flattened to one line, because the summary shows each job on a single line.
  if (Title == "SYSINFO" || Title == "GETREPOSITORY") return a.Title + ": " + OneLine(a.Data);
  return "done";
}

TMainJobBatch::TMainJobBatch(dataservice::TDataStore& store, Inputs inputs)
    : store_(store), inputs_(std::move(inputs)) {}

void TMainJobBatch::Add(std::string label, bool report, std::string title, dataservice::TStoredEvent event) {
  TBatchJob job;
  job.Label = std::move(label);
  job.IsReport = report;
  job.Title = std::move(title);
  // The id the store answers is what the client's Response carries back, and CollectAnswers
  // matches on it.
  job.ID = store_.Enqueue(inputs_.Practice, event, false);
  jobs_.push_back(std::move(job));
}

void TMainJobBatch::Queue() {
  {
    std::ofstream calendar(std::filesystem::path(store_.FilesFolder()) / kPublishedFile, std::ios::trunc);
    calendar << "Audit calendar for " << inputs_.Practice << "\n"
             << "Monthly list size and blood pressure audits run overnight on the first of each month.\n";
  }
  // Today's date in the date text form is both the report's Audit Date parameter and part of its
  // label.
  const std::string auditDate = DateToText(platform::Now());
  dataservice::TStoredEvent report =
      Event(kReport, kReportTitle, kReportOutput, {"Audit Date=" + auditDate});
  report.GUID = kReportGuid;
  Add(std::string("Report \"") + kReportTitle + "\" (Audit Date " + auditDate + ")", true, kReportTitle, report);
  Add("SYSINFO", false, "SYSINFO", Event(kCommand, "SYSINFO"));
  Add("GETREPOSITORY", false, "GETREPOSITORY", Event(kCommand, "GETREPOSITORY"));
  Add("DISPLAYMESSAGE (a notice for the practice)", false, "DISPLAYMESSAGE",
      Event(kCommand, "DISPLAYMESSAGE",
            "This month's audit will run tonight. Please leave this computer switched on."));
  Add(std::string("GETFILE ") + kPublishedFile, false, "GETFILE",
      Event(kCommand, "GETFILE", FetchedFile(), {inputs_.ServiceOrigin + "/z5/files/" + kPublishedFile}));
  Add("UPLOAD of the client's log", false, "UPLOAD", Event(kCommand, "UPLOAD", inputs_.ClientLog));
}

std::vector<const TBatchJob*> TMainJobBatch::CollectAnswers() {
  std::vector<const TBatchJob*> arrived;
  for (const dataservice::TReceivedEvent& received : store_.Received(inputs_.Practice)) {
    // Only Response events count, and anything else the practice sent is passed over.
    if (received.Event.Category != kResponse) continue;
    auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const TBatchJob& j) { return j.ID == received.Event.ID; });
    // Events with no matching job, and repeats for a job already answered, are skipped. So across
    // all calls each job is handed back at most once.
    if (job == jobs_.end() || job->Answer) continue;
    job->Answer = received.Event;
    // These pointers into jobs_ stay valid only while no further job is added.
    arrived.push_back(&*job);
  }
  return arrived;
}

bool TMainJobBatch::AllAnswered() const {
  return std::all_of(jobs_.begin(), jobs_.end(), [](const TBatchJob& j) { return j.Answer.has_value(); });
}

bool TMainJobBatch::AllSucceeded() const {
  return std::all_of(jobs_.begin(), jobs_.end(), [](const TBatchJob& j) { return j.Succeeded(); });
}

std::string TMainJobBatch::ReportArchive() const {
  return store_.UploadsFolder() + "/" + inputs_.Practice + "/" + kReportOutput + ".ZIP";
}

std::string TMainJobBatch::UploadedLog() const {
  return store_.UploadsFolder() + "/" + inputs_.Practice + "/" +
         std::filesystem::path(inputs_.ClientLog).filename().string();
}

}  // namespace z5::mainjob
