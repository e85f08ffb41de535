#include "client/service/service_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "client/service/deployment_settings.h"
#include "client/service/file_utils.h"
#include "client/service/file_version.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "client/service/z5_errors.h"
#include "platform/atomic_file.h"
#include "platform/exception.h"
#include "platform/file_errors.h"
#include "platform/file_name.h"
#include "platform/safe_folder.h"
#include "platform/unique_fd.h"

namespace z5 {
namespace {

// Install rules of a DOWNLOAD command (its Mode).
constexpr int kInstallAlways = 0;
constexpr int kInstallWhenNewer = 10;

// Reads until `size` bytes are in or the file ends; answers how many were read.
std::size_t ReadBlock(int fd, char* buffer, std::size_t size, const std::string& name) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw EZ5ClientError("Cannot read file \"" + name + "\". " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Appends to a file on its way into place; a failure names the file as a read does.
void WriteBlock(platform::TAtomicFileWriter& file, std::string_view bytes) {
  try {
    file.Write(bytes);
  } catch (const std::system_error& e) {
    throw EZ5ClientError("Cannot write file \"" + file.Path() + "\". " + std::strerror(e.code().value()));
  }
}

// The wire carries offsets as 32-bit integers; a file beyond that cannot be moved without
// corrupting it.
int NextOffset(int offset, const std::string& fileID) {
  if (offset > INT_MAX - TServiceThread::kBlockSize) {
    throw EZ5ClientError("File " + fileID + " is too large to transfer");
  }
  return offset + TServiceThread::kBlockSize;
}

// Transfers and version checks touch regular files only: opening a FIFO waits for a writer (under
// the event list's lock), and a device such as /dev/zero never ends.
std::string NotARegularFileText(const std::string& path) {
  return "Cannot open file \"" + path + "\". Not a regular file";
}

// Opens without waiting (O_NONBLOCK has no effect on a regular file's reads and writes); answers
// -1 with errno set, or EZ5ClientError for anything but a regular file.
platform::UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode = 0) {
  platform::UniqueFd file(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  struct stat st {};
  if (file.get() >= 0 && (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    throw EZ5ClientError(NotARegularFileText(path));
  }
  return file;
}

// Copies the file `name` of the open folder into `target`, not following a link in its place.
void CopyInto(int folder, const std::string& name, const std::string& shown, platform::TAtomicFileWriter& target) {
  platform::UniqueFd source(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) throw platform::EFOpenError(platform::OpenErrorText(shown, errno));
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const std::size_t got = ReadBlock(source.get(), buffer.data(), buffer.size(), shown);
    WriteBlock(target, std::string_view(buffer.data(), got));
    if (got < buffer.size()) return;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code errorA, errorB;
  const auto pathA = std::filesystem::weakly_canonical(a, errorA);
  const auto pathB = std::filesystem::weakly_canonical(b, errorB);
  return !errorA && !errorB && pathA == pathB;
}

}  // namespace

// Holds the event list's lock; log lines made meanwhile are queued instead of waited for.
class TServiceThread::EventListLock {
 public:
  explicit EventListLock(TServiceThread& thread)
      : thread_(thread), events_(thread.Events->LockList()) {
    ++thread_.eventLockDepth_;
  }
  ~EventListLock() {
    --thread_.eventLockDepth_;
    thread_.Events->UnlockList();
  }
  EventListLock(const EventListLock&) = delete;
  EventListLock& operator=(const EventListLock&) = delete;

  TServiceEvents& events() const { return events_; }

 private:
  TServiceThread& thread_;
  TServiceEvents& events_;
};

TServiceThread::TServiceThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher)
    : TWorkerThread(std::move(dispatcher)) {
  try {
    const TDeploymentSettings deployment = ReadDeploymentSettings();
    MessageToken = deployment.MessageToken;
    ChannelKey = deployment.ChannelKey;
    AllowPlainHttp = deployment.AllowPlainHttp;
    ServiceCAFile = deployment.ServiceCAFile;
    Policy = ReadPracticePolicy();
  } catch (const EDeploymentFileError& e) {
    DeploymentError = e.what();
  }
}

TServiceThread::~TServiceThread() = default;

void TServiceThread::Execute() {
  try {
    InitService();
    if (service_) {
      Info("Connected to service as " + Username);
    } else {
      Error("Failed to connect to " + ServerURL);
    }
    if (service_ && Events) {
      try {
        ProcessCommands();
        UploadData();
        GetEvents();
        PutEvents();
      } catch (...) {
        Logout();
        throw;
      }
    }
    Logout();
  } catch (const std::exception& e) {
    Error("Thread execute " + platform::DescribeException(e));
  } catch (...) {
  }
  service_.reset();
}

bool TServiceThread::CheckResult(const std::string& operation, TServerResult result) {
  if (result == srOk) return true;
  throw EZ5ServerError(operation + "= " + ServerResultWord(result));
}

void TServiceThread::InitService() {
  if (Terminated()) return;
  try {
    if (!Message || !Channel) throw EZ5ClientError("No channel to the data service");
    if (!DeploymentError.empty()) {
      throw EDeploymentFileError(DeploymentError + "; the data service is not called until it can be read");
    }
    const platform::TTransferRule rule(AllowPlainHttp);
    rule.Check(ServerURL);
    Channel->SetTargetURL(ServerURL, rule);
    Channel->SetServiceAuthority(ServiceCAFile);
    Channel->SetChannelKey(ChannelKey);
    service_ = CoZ5DataService::Create(*Message, *Channel);
    session_.clear();

    auto request = NewServiceMessage(msDataClient, MessageToken);
    auto client = request->Client();
    client->SetLogin(Username);
    client->SetPass(Password);
    client->SetClientID(PracticeCode);
    client->SetName(PracticeName);
    client->SetDataType(std::to_string(ClinicalSystemID));
    if (!HostName.empty()) client->SetGUID(HostName);

    std::string sessionInfo;
    CheckResult("InitService", service_->Login(request->XML(), sessionInfo));

    auto answer = LoadServiceMessage(sessionInfo, MessageToken);
    auto session = answer->Client();
    // A service that merely echoes the host name has not opened a session.
    if (session->GUID() != HostName) session_ = session->GUID();
    if (std::string login = session->Login(); !login.empty()) Username = std::move(login);
    if (std::string pass = session->Pass(); !pass.empty()) Password = std::move(pass);
    if (std::string id = session->ClientID(); !id.empty()) PracticeCode = std::move(id);

    auto events = answer->Event();
    std::vector<std::unique_ptr<TServiceEvent>> fetched;
    for (int i = 0; i < events->Count() && Events; ++i) {
      auto event = std::make_unique<TServiceEvent>();
      event->LoadFromXML(*events->Item(i));
      fetched.push_back(std::move(event));
    }
    AddFetched(std::move(fetched), false);

    if (session_.empty()) service_.reset();
  } catch (const std::exception& e) {
    service_.reset();
    ReportFailure("InitService", e);
    ConnectFailed = true;
  }
}

void TServiceThread::ProcessCommands() {
  if (Terminated()) return;
  try {
    EventListLock lock(*this);
    for (const auto& slot : lock.events()) {
      if (Terminated()) break;
      if (!slot) continue;
      TServiceEvent& event = *slot;
      if (!event.Outbound || event.Category != TEventCategory::Command ||
          event.State != kStateInProgress) {
        continue;
      }
      // Only the transfer carried out now starts with a clean result: a failure that another job
      // left for its answering pass (a repository update, an upgrade, an earlier transfer) stays.
      const TCommandKind kind = event.CommandKind();
      if (kind != TCommandKind::Download && kind != TCommandKind::Upload) continue;
      event.ResultText.clear();
      try {
        if (kind == TCommandKind::Download) {
          DownloadFile(event.Data, event.Mode);
        } else {
          Policy.Check(TPolicyKey::ReadFolders, event.Data, "The file");
          UploadFile(event.Data, std::string(), true);
        }
      } catch (const std::exception& e) {
        // The job manager answers the command as failed exactly when ResultText is set.
        event.ResultText = platform::DescribeException(e);
      }
      event.State = kStateDone;
      event.Outbound = false;
    }
  } catch (const std::exception& e) {
    ReportFailure("ProcessCommands", e);
  }
}

void TServiceThread::UploadData() {
  if (Terminated()) return;
  try {
    EventListLock lock(*this);
    for (const auto& slot : lock.events()) {
      if (Terminated()) break;
      if (slot && UploadResultFile(*slot)) {
        slot->Category = TEventCategory::Response;
        slot->Mode = 0;
      }
    }
  } catch (const std::exception& e) {
    ReportFailure("UploadData", e);
  }
}

bool TServiceThread::UploadResultFile(TServiceEvent& event) {
  if (Terminated()) return false;
  if (event.Category != TEventCategory::Report || !event.Outbound || event.Title.empty() ||
      event.Data.empty()) {
    return false;
  }
  bool uploaded = false;
  try {
    // The name comes from the service: it must not lead out of the trash and archive folders.
    if (!platform::IsBareFileName(event.Data)) {
      throw EZ5ClientError("The result archive name " + event.Data + " is not a bare file name");
    }
    const std::string name = event.Data + ".ZIP";
    const std::string path = TrashFolder + name;
    uploaded = UploadFile(path, name, false);
    // A report run again under the same name keeps every run's archive, each under a name of its own.
    if (uploaded) MoveFileBeside(path, ArchiveFolder, name, PracticeFolder);
  } catch (const std::exception& e) {
    ReportFailure("UploadResultFile", e);
  }
  return uploaded;
}

bool TServiceThread::UploadFile(const std::string& path, const std::string& fileID, bool passOn) {
  bool uploaded = false;
  try {
    const std::string id = fileID.empty() ? platform::BareFileName(path) : fileID;
    platform::UniqueFd file;
    try {
      file = OpenRegularFile(path, O_RDONLY);
      if (file.get() < 0) throw EZ5ClientError(platform::OpenErrorText(path, errno));
    } catch (const EZ5ClientError&) {
      // A missing result archive must not hold its event back.
      uploaded = true;
      throw;
    }
    std::string buffer(kBlockSize, '\0');
    int offset = 0;
    for (;;) {
      buffer.resize(kBlockSize);
      buffer.resize(ReadBlock(file.get(), buffer.data(), buffer.size(), path));
      CheckResult("Upload", service_->Upload(session_, id, offset, kBlockSize, buffer));
      if (buffer.size() < static_cast<std::size_t>(kBlockSize)) break;
      offset = NextOffset(offset, id);
    }
    uploaded = true;
    Info("Uploaded file " + id);
  } catch (const std::exception& e) {
    ReportFailure("UploadFile", e);
    if (passOn) throw;
  }
  return uploaded;
}

platform::UniqueFd TServiceThread::OpenFolderOf(const std::string& path, const std::string& what) const {
  const platform::TPathParts parts = platform::SplitPath(path);
  platform::UniqueFd folder = platform::OpenFolderForWriting(parts.Folder, PracticeFolder, true);
  // The folder as it was opened, links resolved: a link swapped in since the first check changes
  // nothing.
  if (!Policy.Allows(TPolicyKey::WriteFolders, platform::OpenFolderPath(folder.get()) + "/" + parts.Name)) {
    throw Policy.Refusal(TPolicyKey::WriteFolders, path, what);
  }
  return folder;
}

void TServiceThread::DownloadFile(const std::string& path, int installRule) {
  try {
    const std::string id = platform::BareFileName(path);
    if (!platform::IsBareFileName(id)) throw EZ5ClientError("The file " + path + " names no file");
    const std::string download = TrashFolder + id;
    const bool mayInstall = installRule == kInstallAlways || installRule == kInstallWhenNewer;
    if (mayInstall) Policy.Check(TPolicyKey::WriteFolders, path, "The file");
    if (struct stat st {}; mayInstall && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw EZ5ClientError(NotARegularFileText(path));
    }
    platform::UniqueFd trash = OpenFolderOf(download, "The download file");
    {
      // In place, and on disk with its folder, only once the whole file is in.
      platform::TAtomicFileWriter file(platform::UniqueFd(dup(trash.get())), id, platform::DefaultNewFileMode(),
                                       download);
      std::string buffer;
      int offset = 0;
      for (;;) {
        CheckResult("Download", service_->Download(session_, id, offset, kBlockSize, buffer));
        const std::size_t used = std::min(buffer.size(), static_cast<std::size_t>(kBlockSize));
        WriteBlock(file, std::string_view(buffer.data(), used));
        if (used < static_cast<std::size_t>(kBlockSize)) break;
        offset = NextOffset(offset, id);
      }
      file.Commit();
    }

    const bool install =
        installRule == kInstallAlways ||
        (installRule == kInstallWhenNewer && IsNewerVersion(download, path, true));
    if (!install) {
      Info("Downloaded file " + id + " not installed");
      return;
    }
    // Either the installed file or the new one is in place at every moment, and on disk before
    // the command is answered; a download that landed in its place already stays.
    if (!SameFile(download, path)) {
      const platform::TPathParts target = platform::SplitPath(path);
      platform::TAtomicFileWriter installed(OpenFolderOf(path, "The file"), target.Name,
                                            platform::DefaultNewFileMode(), path);
      CopyInto(trash.get(), id, download, installed);
      installed.Commit();
      unlinkat(trash.get(), id.c_str(), 0);
    }
    Info("Downloaded file " + id + " installed");
  } catch (const std::exception& e) {
    ReportFailure("DownloadFile", e);
    throw;
  }
}

void TServiceThread::GetEvents() {
  if (Terminated()) return;
  try {
    std::string text;
    CheckResult("GetEvents", service_->GetEvents(session_, text));
    if (text.empty()) return;
    auto message = LoadServiceMessage(text, MessageToken);
    auto events = message->Event();
    std::vector<std::unique_ptr<TServiceEvent>> fetched;
    for (int i = 0; i < events->Count(); ++i) {
      auto event = std::make_unique<TServiceEvent>();
      event->LoadFromXML(*events->Item(i));
      event->AutoRun =
          (event->Category == TEventCategory::Report && event->Mode == 1) ? true : AutoRun;
      fetched.push_back(std::move(event));
    }
    AddFetched(std::move(fetched), true);
  } catch (const std::exception& e) {
    ReportFailure("GetEvents", e);
  }
}

void TServiceThread::AddFetched(std::vector<std::unique_ptr<TServiceEvent>> events, bool logEach) {
  if (events.empty() || !Events) return;
  EventListLock lock(*this);
  std::vector<const TServiceEvent*> facts;
  for (const auto& event : events) facts.push_back(event.get());
  // Whatever the record says, the events join the queue: memory then holds the only copy.
  Record(RecordFetched, "GetEvents", facts);
  for (auto& event : events) {
    const std::int32_t id = event->ID;
    Events->Add(std::move(event));
    if (logEach) Info("Event ID " + std::to_string(id) + " added");
  }
}

void TServiceThread::Record(const RecordHandler& handler, const char* step,
                            const std::vector<const TServiceEvent*>& events) {
  if (!handler || events.empty()) return;
  try {
    handler(events);
  } catch (const std::exception& e) {
    Error(std::string(step) + " not recorded: " + platform::DescribeException(e));
  }
}

void TServiceThread::PutEvents() {
  if (Terminated()) return;
  try {
    EventListLock lock(*this);
    TServiceEvents& events = lock.events();
    auto message = NewServiceMessage(msDataClient, MessageToken);
    std::vector<bool> selected(events.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const TServiceEvent* event = events[i].get();
      if (!event || !event->Outbound) continue;
      if (event->Category == TEventCategory::Response ||
          event->Category == TEventCategory::FileMessage ||
          event->Category == TEventCategory::Error) {
        event->SaveToXML(*message->Event()->Add());
        selected[i] = true;
        any = true;
      }
    }
    if (!any) return;

    CheckResult("PutEvents", service_->PutEvents(session_, message->XML()));
    std::vector<const TServiceEvent*> delivered;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (selected[i]) delivered.push_back(events[i].get());
    }
    Record(RecordDelivered, "PutEvents", delivered);
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!selected[i]) continue;
      Info("Event ID " + std::to_string(events[i]->ID) + " response sent");
      events[i].reset();
    }
    std::erase(events, nullptr);
    events.shrink_to_fit();
  } catch (const std::exception& e) {
    ReportFailure("PutEvents", e);
  }
}

void TServiceThread::Logout() {
  if (Terminated()) return;
  try {
    if (service_) CheckResult("Logout", service_->Logout(session_));
  } catch (const std::exception& e) {
    ReportFailure("Logout", e);
  }
  service_.reset();
}

void TServiceThread::Info(std::string text) { Log(OnInfo, std::move(text)); }

void TServiceThread::Error(std::string text) { Log(OnError, std::move(text)); }

void TServiceThread::ReportFailure(const std::string& where, const std::exception& e) {
  Error(where + " " + platform::DescribeException(e));
}

void TServiceThread::Log(const LogHandler& handler, std::string text) {
  if (!handler) return;
  auto task = [handler, text = std::move(text)] {
    try {
      handler(text);
    } catch (...) {
    }
  };
  // The main thread may be waiting for the event list's lock; waiting for it here would deadlock.
  if (eventLockDepth_ > 0) {
    Queue(std::move(task));
  } else {
    Synchronize(std::move(task));
  }
}

}  // namespace z5
