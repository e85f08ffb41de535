#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/service/service_event_list.h"

namespace z5 {

// The durable record of work of one client file: a small journal beside it ("Z5DataClient.record"
// beside "Z5DataClient.INI") that holds, until the client file has caught up, the facts the data
// service already counts as done: the events a poll fetched and the answers it delivered. It also
// counts the starts of the jobs that run inside the program (a report, REPOSITORY, GETREPOSITORY,
// UPGRADE) that have not ended, so that the next start knows which job was in progress when the
// program died, and how often.
//
// Each Record* call appends its lines, flushes the file to disk and, when it made the file, its
// folder, before it returns: a caller that then speaks to the service has its facts on disk. The
// queue read from the client file is corrected with FoldInto; once the client file holds the queue
// again (under the queue's lock, so that no fetch falls between), CaughtUp drops the fetched and
// delivered lines and keeps the open starts.
//
// Format, version 1, one line per record: "Z5R1 <kind> <length> <crc32> <payload>\n", where kind is
// F (fetched event), D (delivered answer), S (job started) or E (job ended), length the payload's
// bytes in decimal and crc32 the payload's checksum in eight lower-case hexadecimal digits. The
// payload of F and D is the event's one-line text form; of S and E "<ID> <category number>". A line
// that fails any check (a torn last line after a power cut, a damaged sector) is skipped and counted.
//
// Threads: every operation takes the record's own lock, never the queue's; any thread may call it.
// The object is shared (a poll that outlives the job manager keeps it). Failures throw
// EZ5ClientError with the file's name and the system's reason.
//
//   auto record = std::make_shared<TWorkRecord>(config.IniFileName());
//   record->RecordFetched({event.get()});        // service thread, before its next call
//   record->FoldInto(queue); record->CaughtUp();  // main thread, after reading / saving the file
class TWorkRecord {
 public:
  // A job, as its starts are counted: the event's ID and category.
  using TJobKey = std::pair<std::int32_t, TEventCategory>;

  explicit TWorkRecord(const std::string& clientFile);
  TWorkRecord(const TWorkRecord&) = delete;
  TWorkRecord& operator=(const TWorkRecord&) = delete;

  static std::string FileNameFor(const std::string& clientFile);
  const std::string& FileName() const { return fileName_; }
  static TJobKey KeyOf(const TServiceEvent& job) { return {job.ID, job.Category}; }

  void RecordFetched(const std::vector<const TServiceEvent*>& events);
  void RecordDelivered(const std::vector<const TServiceEvent*>& events);
  void RecordJobStarted(const TServiceEvent& job);
  void RecordJobEnded(const TJobKey& job);

  // What FoldInto did to a queue.
  struct TFold {
    int added = 0;     // fetched events the queue did not hold
    int removed = 0;   // delivered answers it still held
    int damaged = 0;   // lines skipped as torn or damaged
  };
  // Adds the fetched events whose ID `queue` does not hold and removes each delivered answer still
  // in it (matched by ID, time, title and data: a report notice is sent as a Response).
  TFold FoldInto(TServiceEvents& queue);

  // The jobs started and not ended, with their count of starts, as the earlier run of the program
  // left them: answered by the first call in the life of this object, empty afterwards.
  std::map<TJobKey, int> JobsLeftInProgress();

  // The client file now holds the queue: the fetched and delivered lines go, open starts stay.
  void CaughtUp();

 private:
  struct TLine {
    char kind;
    std::string payload;
  };
  std::vector<TLine> ReadLines(int* damaged) const;
  static std::map<TJobKey, int> OpenStarts(const std::vector<TLine>& lines);
  void Append(char kind, const std::vector<std::string>& payloads);

  std::string fileName_;
  std::mutex mutex_;
  // Lines other than open starts may be in the file (unknown at first: a run may have left some).
  bool untidy_ = true;
  bool leftJobsTaken_ = false;
};

}  // namespace z5
