#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/policy/practice_policy.h"
#include "client/service/server_result.h"
#include "client/service/service_event_list.h"
#include "platform/unique_fd.h"
#include "platform/worker_thread.h"

namespace z5 {

class IZ5DataService;
class THTTPClientChannel;
class TSoapMessage;

// One poll of the data service: log in, carry out the file transfers the job manager handed over,
// upload finished report results, fetch new events, deliver the client's answers, log out.
//
// The job manager fills in the inputs below (copies, apart from the shared objects it keeps owning),
// sets the end handler and starts the thread; the end handler reads Username, Password,
// PracticeCode and ConnectFailed back. Steps that have not begun are skipped once Terminate was
// called; a transfer or call in progress runs to its end unless the channel is aborted as well
// (THTTPClientChannel::Abort), which cuts it off within about a second, so the thread soon ends even
// when the service has stopped answering.
//
// Locking: ProcessCommands, UploadData and PutEvents hold the event list's lock for their whole
// step; InitService and GetEvents hold it while they record the fetched events and add them, so
// that a save of the queue sees either none of them or every one with its record. Log lines
// made while the lock is held are queued to the main thread without waiting (in order), so the
// main thread may take the lock during a poll without a deadlock.
class TServiceThread : public platform::TWorkerThread {
 public:
  // Runs on the main thread; an exception it throws is swallowed.
  using LogHandler = std::function<void(const std::string& text)>;
  // Runs on this thread, with the event list's lock held; makes the facts durable before it returns
  // or throws.
  using RecordHandler = std::function<void(const std::vector<const TServiceEvent*>& events)>;

  // Transfers move files in blocks of this size, one service call per block.
  static constexpr int kBlockSize = 4096;

  explicit TServiceThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher);
  ~TServiceThread() override;

  // Shared objects, not owned; they must outlive the run and serve no one else meanwhile.
  TServiceEventList* Events = nullptr;  // none: only log in and out
  TSoapMessage* Message = nullptr;
  THTTPClientChannel* Channel = nullptr;

  std::string ServerURL;
  std::string HostName;  // sent as the Client GUID at login when not empty
  std::string Username;      // may be replaced by the login answer
  std::string Password;      // may be replaced by the login answer
  std::string PracticeCode;  // may be replaced by the login answer
  std::string PracticeName;
  std::int32_t ClinicalSystemID = 0;
  bool AutoRun = false;       // AutoRun of fetched events other than Mode 1 reports
  std::string ArchiveFolder;  // with a trailing separator
  std::string TrashFolder;    // with a trailing separator
  // The active practice's folder: files the service sends are written through no link inside it.
  std::string PracticeFolder;
  // The practice policy when the thread is made; transfers are checked against it once more as
  // their files are opened.
  TPracticePolicy Policy;
  // The authenticity token of service messages and the channel key (32 hexadecimal digits), the
  // deployment's when the thread is made; the key is given to the channel at login.
  std::string MessageToken;
  std::string ChannelKey;
  // Also the deployment's when the thread is made: whether an http:// ServerURL may be called, and
  // the authorities that alone are trusted for the service (empty: the machine's).
  bool AllowPlainHttp = false;
  std::string ServiceCAFile;
  // Set when the deployment file could not be read: the login step then fails with it, calling
  // nothing, rather than carry on with the shipped values.
  std::string DeploymentError;

  LogHandler OnInfo;
  LogHandler OnError;
  // The service counts events delivered once it has handed them over (login answer, GetEvents) and
  // answers once PutEvents returned: each fact goes to the durable record of work before the next
  // call. Optional; a failure is logged and the poll goes on with the facts in memory.
  RecordHandler RecordFetched;
  RecordHandler RecordDelivered;

  // Output: the login step failed with an error.
  bool ConnectFailed = false;

  // The session identifier of the login answer.
  const std::string& Session() const { return session_; }

 protected:
  void Execute() override;

 private:
  class EventListLock;

  void InitService();
  void ProcessCommands();
  void UploadData();
  void GetEvents();
  void PutEvents();
  void Logout();
  // Records the fetched events (see RecordFetched) and adds them to the list, under its lock.
  void AddFetched(std::vector<std::unique_ptr<TServiceEvent>> events, bool logEach);
  void Record(const RecordHandler& handler, const char* step, const std::vector<const TServiceEvent*>& events);

  bool UploadResultFile(TServiceEvent& event);
  // A failure is reported; with `passOn` it is also thrown again to the caller.
  bool UploadFile(const std::string& path, const std::string& fileID, bool passOn);
  void DownloadFile(const std::string& path, int installRule);
  // The folder of `path`, opened to write into: through no link inside the practice folder, and
  // refused (EZ5PolicyRefusal, naming `what`) where the policy's WriteFolders does not cover it.
  platform::UniqueFd OpenFolderOf(const std::string& path, const std::string& what) const;
  static bool CheckResult(const std::string& operation, TServerResult result);

  void Info(std::string text);
  void Error(std::string text);
  void ReportFailure(const std::string& where, const std::exception& e);
  void Log(const LogHandler& handler, std::string text);

  std::shared_ptr<IZ5DataService> service_;  // set while connected
  std::string session_;
  int eventLockDepth_ = 0;
};

}  // namespace z5
