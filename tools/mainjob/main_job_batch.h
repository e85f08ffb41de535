#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/dataservice/data_store.h"

namespace z5::mainjob {

// One job of the batch and, once it has come back, the practice's answer to it.
struct TBatchJob {
  int ID = 0;
  std::string Label;  // what the job is, for people: "SYSINFO", "Report <title>"
  bool IsReport = false;
  std::string Title;  // the answer's Title that means success (the report's title, a command word)
  std::optional<dataservice::TStoredEvent> Answer;

  // Whether the answer says the job was carried out.
  bool Succeeded() const;
  // The answer as a line for people: its status and what it carries.
  std::string AnswerText() const;
};

// The realistic batch a run queues for its practice at the data service: an audit report from the
// starter repository with an Audit Date, SYSINFO, GETREPOSITORY, a DISPLAYMESSAGE notice, a GETFILE
// of a file the service publishes, and an UPLOAD of the client's own log.
class TMainJobBatch {
 public:
  struct Inputs {
    std::string Practice;         // practice code
    std::string ServiceOrigin;    // "https://127.0.0.1:PORT"
    std::string PracticeFolder;   // where the client keeps the practice's files, ends with '/'
    std::string ClientLog;        // the client's log file, which the UPLOAD asks for
  };
  static constexpr const char* kReportTitle = "Practice list size by age band and sex";
  static constexpr const char* kReportGuid = "{34F22AB5-D75B-4C05-9ADB-11057E8FC6DE}";
  static constexpr const char* kReportOutput = "ListSize";
  static constexpr const char* kPublishedFile = "audit-calendar.txt";

  TMainJobBatch(dataservice::TDataStore& store, Inputs inputs);

  // Publishes the file for the GETFILE and queues every job.
  void Queue();
  // Takes in the answers that arrived since the last call; answers the jobs newly answered.
  std::vector<const TBatchJob*> CollectAnswers();

  const std::vector<TBatchJob>& Jobs() const { return jobs_; }
  bool AllAnswered() const;
  bool AllSucceeded() const;
  // Where the data service keeps the report's uploaded result archive, and the uploaded log.
  std::string ReportArchive() const;
  std::string UploadedLog() const;
  // Where the GETFILE puts the published file on the practice's computer.
  std::string FetchedFile() const { return inputs_.PracticeFolder + kPublishedFile; }

 private:
  void Add(std::string label, bool report, std::string title, dataservice::TStoredEvent event);

  dataservice::TDataStore& store_;
  Inputs inputs_;
  std::vector<TBatchJob> jobs_;
};

}  // namespace z5::mainjob
