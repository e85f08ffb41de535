// One poll of the data service by TServiceThread, against a real z5-dataservice process on loopback.
#include "client/service/service_thread.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "client/service/http_client_channel.h"
#include "client/service/soap_message.h"
#include "client/service/deployment_settings.h"
#include "platform/manual_dispatcher.h"
#include "tests/support/closed_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/version_files.h"
#include "tests/support/dataservice_process.h"

namespace z5 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::ManualDispatcher;
using platform::TWorkerThread;
using platform::WorkerHandle;
using testing::DataServiceProcess;
using testing::RunDataServiceTool;
using testing::TempFolder;

constexpr auto kPollTimeout = std::chrono::seconds(60);

// One call as it went over the wire.
struct Call {
  std::string Operation;
  std::string FileID;
  int StartByte = -1;
  int BlockSize = -1;
  std::size_t BufferSize = 0;

  bool operator==(const Call&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.Operation << "(" << c.FileID << ", " << c.StartByte << ", " << c.BlockSize
               << ", " << c.BufferSize << ")";
  }
};

Call Transfer(const std::string& op, const std::string& id, int start, std::size_t size = 0) {
  return Call{op, id, start, 4096, size};
}

// The real HTTP channel, noting every request it carries; OnCall runs on the service thread
// before the request goes out.
class RecordingChannel : public THTTPClientChannel {
 public:
  RecordingChannel() : THTTPClientChannel(TDeploymentSettings().ChannelKey) {}

  std::string Dispatch(const std::string& request) override {
    TSoapMessage message;
    message.ReadFromStream(request);
    Call call;
    const std::string& name = message.MessageName();
    call.Operation = name.substr(name.find("___") + 3);
    if (message.HasParameter("FileID")) {
      call.FileID = message.ReadString("FileID");
      call.StartByte = message.ReadInteger("StartByte");
      call.BlockSize = message.ReadInteger("BlockSize");
    }
    if (message.HasParameter("Buffer")) call.BufferSize = message.ReadBinary("Buffer").size();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (OnCall) OnCall(call);
    std::string answer = THTTPClientChannel::Dispatch(request);
    if (OnAnswer) OnAnswer(call, answer);
    return answer;
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (const Call& c : Calls()) ops.push_back(c.Operation);
    return ops;
  }
  // Only the calls of one operation.
  std::vector<Call> CallsOf(const std::string& operation) {
    std::vector<Call> calls;
    for (const Call& c : Calls()) {
      if (c.Operation == operation) calls.push_back(c);
    }
    return calls;
  }

  std::function<void(const Call&)> OnCall;
  // Runs on the service thread with the SOAP answer, which it may change.
  std::function<void(const Call&, std::string&)> OnAnswer;

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// What the end handler read back.
struct PollResult {
  std::string Username;
  std::string Password;
  std::string PracticeCode;
  bool ConnectFailed = false;
  bool Ended = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Bytes(std::size_t n, unsigned seed = 7) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return b;
}

std::unique_ptr<TServiceEvent> MakeEvent(TEventCategory category, int id, std::string title,
                                         std::string data, int mode = 0, bool outbound = true,
                                         std::uint8_t state = kStateNew) {
  auto e = std::make_unique<TServiceEvent>();
  e->Category = category;
  e->ID = id;
  e->Title = std::move(title);
  e->Data = std::move(data);
  e->Mode = mode;
  e->Outbound = outbound;
  e->State = state;
  return e;
}

// A DOWNLOAD or UPLOAD command that the job manager has handed to the service link.
std::unique_ptr<TServiceEvent> Transfer(const std::string& word, int id, const std::string& path,
                                        int mode = 0) {
  return MakeEvent(TEventCategory::Command, id, word, path, mode, true, kStateInProgress);
}

class ServiceThreadTest : public ::testing::Test {
 protected:
  explicit ServiceThreadTest(std::vector<std::string> serverArgs = {})
      : windir_((setenv("windir", (temp_.path() + "/").c_str(), 1), temp_.path() + "/")),
        server_(serverArgs),
        dispatcher_(std::make_shared<ManualDispatcher>()),
        trash_(temp_ / "trash/"),
        archive_(temp_ / "archive/") {
    std::filesystem::create_directories(trash_);
  }

  ~ServiceThreadTest() override {
    // A poll that never ended must not outlive the objects it uses.
    dispatcher_->Shutdown();
    if (handle_) handle_.WaitFor(kPollTimeout);
  }

  PollResult Poll(const std::function<void(TServiceThread&)>& setup = {}) {
    auto thread = std::make_unique<TServiceThread>(dispatcher_);
    thread->Events = &events_;
    thread->Message = &message_;
    thread->Channel = &channel_;
    thread->ServerURL = server_.Url();
    thread->AllowPlainHttp = true;  // the test service speaks plain http
    thread->HostName = "testhost";
    thread->Username = "masterclient";
    thread->Password = "tulip7box";
    thread->PracticeCode = "P1";
    thread->PracticeName = "Test practice";
    thread->ClinicalSystemID = 2;
    thread->ArchiveFolder = archive_;
    thread->TrashFolder = trash_;
    thread->OnInfo = [this](const std::string& text) { log_.push_back("Info: " + text); };
    thread->OnError = [this](const std::string& text) { log_.push_back("Error: " + text); };
    if (setup) setup(*thread);

    PollResult result;
    thread->SetOnTerminate([&result](TWorkerThread& sender) {
      auto& t = static_cast<TServiceThread&>(sender);
      result = {t.Username, t.Password, t.PracticeCode, t.ConnectFailed, true};
    });
    thread_ = thread.get();
    handle_ = TWorkerThread::Start(std::move(thread));
    EXPECT_TRUE(dispatcher_->PumpUntil([&] { return handle_.Finished(); }, kPollTimeout));
    thread_ = nullptr;
    return result;
  }

  std::string Tool(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--store", server_.Store()});
    const auto result = RunDataServiceTool(args);
    EXPECT_EQ(result.status, 0) << args[0];
    return result.out;
  }
  int Enqueue(std::vector<std::string> args) {
    args.insert(args.begin(), {"enqueue", "--practice", "P1"});
    return std::stoi(Tool(args));
  }
  std::string Received() { return Tool({"received"}); }
  void Publish(const std::string& name, const std::string& bytes) {
    WriteFile(temp_ / ("publish/" + name), bytes);
    Tool({"publish", temp_ / ("publish/" + name)});
  }
  std::string Uploaded(const std::string& name) {
    return ReadFile(server_.Store() + "/uploads/P1/" + name);
  }

  // The events left in the list, as "<Category> <ID>".
  std::vector<std::string> Remaining() {
    TLockedEventList list(events_);
    std::vector<std::string> left;
    for (const auto& e : *list) {
      if (e) left.push_back(e->CategoryName() + " " + std::to_string(e->ID));
    }
    return left;
  }
  TServiceEvent& Event(std::size_t index) { return *(*TLockedEventList(events_))[index]; }

  TempFolder temp_;
  std::string windir_;
  DataServiceProcess server_;
  std::shared_ptr<ManualDispatcher> dispatcher_;
  RecordingChannel channel_;
  TSoapMessage message_;
  TServiceEventList events_;
  std::string trash_;
  std::string archive_;
  std::vector<std::string> log_;
  TServiceThread* thread_ = nullptr;  // while a poll runs
  WorkerHandle handle_;
};

// --- Login -----------------------------------------------------------------------------------

TEST_F(ServiceThreadTest, APollWithNothingToDoLogsInFetchesAndLogsOut) {
  const PollResult result = Poll();
  EXPECT_TRUE(result.Ended);
  EXPECT_FALSE(result.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient"));
  // Nothing to deliver: no PutEvents; no events fetched: nothing added or logged.
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "GetEvents", "Logout"));
  EXPECT_TRUE(Remaining().empty());
  EXPECT_EQ(result.Username, "masterclient");
  EXPECT_EQ(result.Password, "tulip7box");
  EXPECT_EQ(result.PracticeCode, "P1");
}

TEST_F(ServiceThreadTest, ARefusedLoginSetsConnectFailedAndCallsNothingElse) {
  const PollResult result = Poll([](TServiceThread& t) { t.Password = "wrong"; });
  EXPECT_TRUE(result.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Error: InitService EZ5ServerError: InitService= Invalid",
                                "Error: Failed to connect to " + server_.Url()));
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login"));
}

TEST_F(ServiceThreadTest, AnUnreachableServiceSetsConnectFailed) {
  const z5::testing::ClosedPort nobody;
  const std::string url = nobody.Origin() + "/z5/z5dataclientservice.dll/soap";
  const PollResult result = Poll([&](TServiceThread& t) { t.ServerURL = url; });
  EXPECT_TRUE(result.ConnectFailed);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_THAT(log_[0], HasSubstr("Error: InitService EZ5TransportError: "));
  EXPECT_EQ(log_[1], "Error: Failed to connect to " + url);
}

TEST_F(ServiceThreadTest, EventsOfTheLoginAnswerAreAddedQuietlyWithoutAutoRun) {
  const int report = Enqueue({"--category", "1", "--title", "Q", "--data", "out", "--mode", "1",
                              "--at-login"});
  const int command = Enqueue({"--category", "2", "--title", "SYSINFO", "--at-login"});
  Poll([](TServiceThread& t) { t.AutoRun = true; });
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient"));
  ASSERT_THAT(Remaining(), ElementsAre("Report " + std::to_string(report),
                                       "Command " + std::to_string(command)));
  EXPECT_FALSE(Event(0).AutoRun);
  EXPECT_FALSE(Event(1).AutoRun);
  EXPECT_EQ(Event(0).Title, "Q");
  EXPECT_EQ(Event(0).State, kStateNew);
  EXPECT_FALSE(Event(0).Outbound);
}

class ServiceThreadEchoingHostName : public ServiceThreadTest {
 protected:
  ServiceThreadEchoingHostName() : ServiceThreadTest({"--session-guid", "testhost"}) {}
};

TEST_F(ServiceThreadEchoingHostName, GivesNoSessionAndNoFurtherCall) {
  events_.Add(MakeEvent(TEventCategory::Response, 4, "done", ""));
  const PollResult result = Poll();
  EXPECT_FALSE(result.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Error: Failed to connect to " + server_.Url()));
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login"));  // no logout either
  EXPECT_THAT(Remaining(), ElementsAre("Response 4"));
}

// The channel key is the deployment's, read when the thread is made, as the message token is.
class ServiceThreadWithADeployedKey : public ServiceThreadTest {
 protected:
  static constexpr const char* kKey = "00112233445566778899AABBCCDDEEFF";
  ServiceThreadWithADeployedKey() : ServiceThreadTest({"--key", kKey}) {}
};

TEST_F(ServiceThreadWithADeployedKey, SpeaksTheDeployedKeyAndReportsOneThatIsNoKey) {
  WriteFile(windir_ + "Z5Deploy.INI", std::string("[Deployment]\nChannelKey=") + kKey + "\n");
  EXPECT_FALSE(Poll().ConnectFailed);
  WriteFile(windir_ + "Z5Deploy.INI", "[Deployment]\nChannelKey=12345\n");
  EXPECT_TRUE(Poll().ConnectFailed);
  EXPECT_THAT(log_, ::testing::Contains("Error: InitService EZ5TransportError: The channel key must be "
                                        "32 hexadecimal digits"));
}

class ServiceThreadIssuingCredentials : public ServiceThreadTest {
 protected:
  ServiceThreadIssuingCredentials()
      : ServiceThreadTest({"--issue-login", "newuser", "--issue-clientid", "P9"}) {}
};

TEST_F(ServiceThreadIssuingCredentials, ReplacesWhatTheAnswerCarriesAndKeepsTheRest) {
  const PollResult result = Poll();
  EXPECT_EQ(result.Username, "newuser");
  EXPECT_EQ(result.Password, "tulip7box");  // the answer's Pass was empty
  EXPECT_EQ(result.PracticeCode, "P9");
  EXPECT_FALSE(result.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as newuser"));

  // The job manager stores them; the next poll logs in with them.
  log_.clear();
  const PollResult next = Poll([&](TServiceThread& t) {
    t.Username = result.Username;
    t.PracticeCode = result.PracticeCode;
  });
  EXPECT_FALSE(next.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as newuser"));
}

class ServiceThreadIssuingAPassword : public ServiceThreadTest {
 protected:
  ServiceThreadIssuingAPassword() : ServiceThreadTest({"--issue-pass", "n3w-pass"}) {}
};

TEST_F(ServiceThreadIssuingAPassword, ReplacesThePasswordOnly) {
  const PollResult result = Poll();
  EXPECT_EQ(result.Password, "n3w-pass");
  EXPECT_EQ(result.Username, "masterclient");
  EXPECT_EQ(result.PracticeCode, "P1");
  EXPECT_FALSE(result.ConnectFailed);
}

// An answer that fails the message checks is a failed login like any other.
TEST_F(ServiceThreadTest, ALoginAnswerFailingTheMessageChecksSetsConnectFailed) {
  channel_.OnAnswer = [](const Call& call, std::string& answer) {
    if (call.Operation != "Login") return;
    const std::string name = "&lt;AppName&gt;Z5Server&lt;";
    const auto at = answer.find(name);
    if (at != std::string::npos) answer.replace(at, name.size(), "&lt;AppName&gt;z5server&lt;");
  };
  const PollResult result = Poll();
  EXPECT_TRUE(result.ConnectFailed);
  EXPECT_THAT(log_, ElementsAre("Error: InitService EZ5MessageError: Z5 message source is unknown",
                                "Error: Failed to connect to " + server_.Url()));
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login"));
}

// --- GetEvents ---------------------------------------------------------------------------------

TEST_F(ServiceThreadTest, CheckResultNamesEveryFailedResult) {
  const std::pair<const char*, const char*> cases[] = {
      {"srError", "Error"},           {"srInvalid", "Invalid"},
      {"srUnknown", "Unknown"},       {"srUnexpected", "Unexpected"},
      {"srNotConnected", "NotConnected"}, {"srSomethingElse", "Response not recognised"},
  };
  for (const auto& [result, word] : cases) {
    SCOPED_TRACE(result);
    channel_.OnAnswer = [result = std::string(result)](const Call& call, std::string& answer) {
      const auto at = answer.find(">srOk<");
      if (call.Operation == "GetEvents" && at != std::string::npos) answer.replace(at + 1, 4, result);
    };
    log_.clear();
    Poll();
    EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                  std::string("Error: GetEvents EZ5ServerError: GetEvents= ") + word));
  }
}

TEST_F(ServiceThreadTest, AFetchedEventKeepsTheLineBreaksOfItsData) {
  Enqueue({"--category", "2", "--title", "MESSAGE", "--data", "line 1\r\nline 2\nline 3"});
  Poll();
  ASSERT_EQ(Remaining().size(), 1u);
  EXPECT_EQ(Event(0).Data, "line 1\r\nline 2\nline 3");
}


TEST_F(ServiceThreadTest, FetchedEventsAreAddedWithAutoRunFromModeOrSetting) {
  const int mode1 = Enqueue({"--category", "1", "--title", "Q1", "--data", "a", "--mode", "1",
                             "--param", "x y", "--param", "z"});
  const int mode0 = Enqueue({"--category", "1", "--title", "Q0", "--data", "b"});
  const int command = Enqueue({"--category", "2", "--title", "SYSINFO", "--mode", "1"});
  Poll([](TServiceThread& t) { t.AutoRun = false; });
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Event ID " + std::to_string(mode1) + " added",
                                "Info: Event ID " + std::to_string(mode0) + " added",
                                "Info: Event ID " + std::to_string(command) + " added"));
  ASSERT_EQ(Remaining().size(), 3u);
  EXPECT_TRUE(Event(0).AutoRun);
  EXPECT_THAT(Event(0).Param, ElementsAre("x y", "z"));
  EXPECT_FALSE(Event(1).AutoRun);
  EXPECT_FALSE(Event(2).AutoRun);  // Mode 1 counts for reports only

  events_.LockList().clear();
  events_.UnlockList();
  const int later = Enqueue({"--category", "1", "--title", "Q", "--data", "c"});
  Poll([](TServiceThread& t) { t.AutoRun = true; });
  ASSERT_THAT(Remaining(), ElementsAre("Report " + std::to_string(later)));
  EXPECT_TRUE(Event(0).AutoRun);
}

// --- Transfers ---------------------------------------------------------------------------------

TEST_F(ServiceThreadTest, UploadCommandsSendBlocksOf4096AndAnEmptyLastBlockOnABoundary) {
  struct Case {
    std::size_t size;
    std::vector<Call> calls;
  };
  const std::vector<Case> cases = {
      {10000, {Transfer("Upload", "f10000", 0, 4096), Transfer("Upload", "f10000", 4096, 4096),
               Transfer("Upload", "f10000", 8192, 1808)}},
      {8192, {Transfer("Upload", "f8192", 0, 4096), Transfer("Upload", "f8192", 4096, 4096),
              Transfer("Upload", "f8192", 8192, 0)}},
      {0, {Transfer("Upload", "f0", 0, 0)}},
      {100, {Transfer("Upload", "f100", 0, 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "f" + std::to_string(c.size);
    const std::string path = temp_ / ("local/" + name);
    WriteFile(path, Bytes(c.size));
    events_.Add(Transfer("upload", 30, path));  // the word is matched in any case
    channel_.Reset();
    log_.clear();
    Poll();
    EXPECT_EQ(channel_.CallsOf("Upload"), c.calls);
    EXPECT_EQ(Uploaded(name), Bytes(c.size));
    EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                  "Info: Uploaded file " + name));
    TServiceEvent& e = Event(0);
    EXPECT_EQ(e.State, kStateDone);
    EXPECT_FALSE(e.Outbound);
    EXPECT_EQ(e.ResultText, "");
    EXPECT_EQ(e.Title, "UPLOAD");
    events_.LockList().clear();
    events_.UnlockList();
  }
}

TEST_F(ServiceThreadTest, DownloadCommandsFetchBlockByBlockAndFollowTheInstallRule) {
  const std::string v1 = testing::MinimalPeWithVersion({1, 0, 0, 0});
  const std::string v2 = testing::MinimalPeWithVersion({2, 0, 0, 0});
  const std::string v3 = testing::MinimalPeWithVersion({3, 0, 0, 0});
  struct Case {
    std::string what;
    std::string published;
    std::string installed;  // empty: no file at the path
    int rule;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"rule 0 replaces", Bytes(10000), "old", 0, true},
      {"rule 0 creates", Bytes(100), "", 0, true},
      {"rule 0, one block exactly", Bytes(4096), "old", 0, true},
      {"rule 10, newer", v3, v2, 10, true},
      {"rule 10, equal", v2, v2, 10, true},
      {"rule 10, older", v1, v2, 10, false},
      {"rule 5", Bytes(10), "old", 5, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "d" + std::to_string(++n) + ".exe";
    const std::string path = temp_ / ("programs/" + name);
    Publish(name, c.published);
    std::filesystem::remove(path);
    if (!c.installed.empty()) WriteFile(path, c.installed);
    events_.Add(Transfer("DOWNLOAD", 40, path, c.rule));
    channel_.Reset();
    log_.clear();
    Poll();

    std::vector<Call> expected;
    for (std::size_t at = 0; at <= c.published.size(); at += 4096) {
      expected.push_back(Transfer("Download", name, static_cast<int>(at)));
    }
    EXPECT_EQ(channel_.CallsOf("Download"), expected);
    EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                  "Info: Downloaded file " + name +
                                      (c.installs ? " installed" : " not installed")));
    if (c.installs) {
      EXPECT_EQ(ReadFile(path), c.published);
      EXPECT_FALSE(std::filesystem::exists(trash_ + name));
    } else {
      EXPECT_EQ(ReadFile(path), c.installed);
      EXPECT_EQ(ReadFile(trash_ + name), c.published);
    }
    TServiceEvent& e = Event(0);
    EXPECT_EQ(e.State, kStateDone);
    EXPECT_FALSE(e.Outbound);
    EXPECT_EQ(e.ResultText, "");
    events_.LockList().clear();
    events_.UnlockList();
  }
}

TEST_F(ServiceThreadTest, ADownloadIntoTheTrashFolderIsInstalledWhereItLanded) {
  Publish("here.bin", Bytes(5000));
  events_.Add(Transfer("DOWNLOAD", 45, trash_ + "here.bin"));
  Poll();
  EXPECT_EQ(ReadFile(trash_ + "here.bin"), Bytes(5000));
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Downloaded file here.bin installed"));
  EXPECT_EQ(Event(0).ResultText, "");
}

TEST_F(ServiceThreadTest, AFailedTransferAnswersItsCommandAsFailed) {
  events_.Add(Transfer("DOWNLOAD", 50, temp_ / "programs/unpublished.exe"));
  events_.Add(Transfer("UPLOAD", 51, temp_ / "local/missing.log"));
  Poll();
  const std::string openError =
      "Cannot open file \"" + temp_ / "local/missing.log" + "\". No such file or directory";
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Error: DownloadFile EZ5ServerError: Download= Unknown",
                                "Error: UploadFile EZ5ClientError: " + openError));
  EXPECT_EQ(Event(0).ResultText, "EZ5ServerError: Download= Unknown");
  EXPECT_EQ(Event(1).ResultText, "EZ5ClientError: " + openError);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(Event(i).State, kStateDone);
    EXPECT_FALSE(Event(i).Outbound);
  }
  EXPECT_TRUE(channel_.CallsOf("Upload").empty());
}

TEST_F(ServiceThreadTest, ProcessCommandsTouchesOnlyOutboundTransfersInProgress) {
  const std::string path = temp_ / "local/x.txt";
  WriteFile(path, "x");
  auto stale = MakeEvent(TEventCategory::Command, 60, "UPLOAD", path, 0, true, kStateNew);
  stale->ResultText = "old failure";
  events_.Add(std::move(stale));
  events_.Add(MakeEvent(TEventCategory::Command, 61, "UPLOAD", path, 0, false, kStateInProgress));
  events_.Add(Transfer("SHELL", 62, path));
  Poll();
  EXPECT_TRUE(channel_.CallsOf("Upload").empty());
  EXPECT_EQ(Event(0).ResultText, "old failure");  // another job's failure waits for its answer
  EXPECT_EQ(Event(0).State, kStateNew);
  EXPECT_EQ(Event(1).State, kStateInProgress);
  EXPECT_EQ(Event(2).State, kStateInProgress);
  EXPECT_TRUE(Event(2).Outbound);
}

// Only regular files are transferred: opening a FIFO would wait for a writer under the event list's
// lock, and a device such as /dev/zero never ends. Anything else fails at once.
TEST_F(ServiceThreadTest, TransfersTouchRegularFilesOnly) {
  const std::string fifo = temp_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(temp_ / "folder");
  struct Case {
    const char* word;
    std::string path;
    int rule;
    const char* step;
  };
  const Case cases[] = {
      {"UPLOAD", fifo, 0, "UploadFile"},
      {"UPLOAD", "/dev/zero", 0, "UploadFile"},
      {"UPLOAD", temp_ / "folder", 0, "UploadFile"},
      {"DOWNLOAD", fifo, 10, "DownloadFile"},  // the version check would open it
      {"DOWNLOAD", temp_ / "folder", 0, "DownloadFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.path);
    events_.Add(Transfer(c.word, 130, c.path, c.rule));
    channel_.Reset();
    log_.clear();
    Poll();
    // Should a reader be stuck in the FIFO, a writer lets it go.
    if (const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) close(writer);

    const std::string error = "EZ5ClientError: Cannot open file \"" + c.path + "\". Not a regular file";
    EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                  "Error: " + std::string(c.step) + " " + error));
    EXPECT_EQ(Event(0).ResultText, error);
    EXPECT_EQ(Event(0).State, kStateDone);
    EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "GetEvents", "Logout"));
    events_.LockList().clear();
    events_.UnlockList();
  }
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "folder"));
}

// The installed file is replaced in one step, also from a trash folder on another file system,
// and keeps its permission bits.
TEST_F(ServiceThreadTest, AnInstallReplacesTheInstalledFileInOneStep) {
  TempFolder shm("/dev/shm");
  const std::string path = temp_ / "programs/tool";
  WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  Publish("tool", Bytes(5000));
  events_.Add(Transfer("DOWNLOAD", 140, path));
  Poll([&](TServiceThread& t) { t.TrashFolder = shm.path() + "/"; });
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Downloaded file tool installed"));
  EXPECT_EQ(ReadFile(path), Bytes(5000));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(shm / "tool"));
}

// --- Report results and answers ------------------------------------------------------------------

TEST_F(ServiceThreadTest, AReportNoticeUploadsItsArchiveMovesItAndIsAnswered) {
  WriteFile(trash_ + "RESULT1.ZIP", Bytes(5000));
  events_.Add(MakeEvent(TEventCategory::Report, 70, "Audit", "RESULT1"));
  Poll();
  EXPECT_EQ(channel_.CallsOf("Upload"),
            (std::vector<Call>{Transfer("Upload", "RESULT1.ZIP", 0, 4096),
                               Transfer("Upload", "RESULT1.ZIP", 4096, 904)}));
  EXPECT_EQ(Uploaded("RESULT1.ZIP"), Bytes(5000));
  EXPECT_FALSE(std::filesystem::exists(trash_ + "RESULT1.ZIP"));
  EXPECT_EQ(ReadFile(archive_ + "RESULT1.ZIP"), Bytes(5000));
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Uploaded file RESULT1.ZIP",
                                "Info: Event ID 70 response sent"));
  EXPECT_TRUE(Remaining().empty());
  // Delivered as a Response with Mode 0, keeping the notice's ID, Title and Data.
  EXPECT_EQ(Received(), "P1\t70\t4\t0\tAudit\tRESULT1\t\n");
}

TEST_F(ServiceThreadTest, AReportNoticeWithoutItsArchiveIsStillAnswered) {
  events_.Add(MakeEvent(TEventCategory::Report, 71, "Audit", "GONE"));
  Poll();
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_THAT(log_[1], HasSubstr("Error: UploadFile EZ5ClientError: Cannot open file"));
  EXPECT_EQ(log_[2], "Info: Event ID 71 response sent");
  EXPECT_EQ(Received(), "P1\t71\t4\t0\tAudit\tGONE\t\n");
}

// The archive's name comes from the service; one that is not a bare name would reach outside the
// trash and archive folders.
TEST_F(ServiceThreadTest, AReportNoticeWhoseDataIsNotABareNameUploadsAndMovesNothing) {
  WriteFile(temp_ / "outside.ZIP", "secret");
  WriteFile(trash_ + "sub/x.ZIP", "x");
  for (const std::string data : {"../outside", "sub/x", "sub\\x"}) {
    SCOPED_TRACE(data);
    events_.Add(MakeEvent(TEventCategory::Report, 73, "Audit", data));
    channel_.Reset();
    log_.clear();
    Poll();
    EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                  "Error: UploadResultFile EZ5ClientError: The result archive name " +
                                      data + " is not a bare file name"));
    EXPECT_TRUE(channel_.CallsOf("Upload").empty());
    ASSERT_THAT(Remaining(), ElementsAre("Report 73"));
    EXPECT_TRUE(Event(0).Outbound);
    events_.LockList().clear();
    events_.UnlockList();
  }
  EXPECT_EQ(ReadFile(temp_ / "outside.ZIP"), "secret");
  EXPECT_EQ(ReadFile(trash_ + "sub/x.ZIP"), "x");
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

class ServiceThreadFailingUploads : public ServiceThreadTest {
 protected:
  ServiceThreadFailingUploads() : ServiceThreadTest({"--fail", "Upload=srInvalid"}) {}
};

TEST_F(ServiceThreadFailingUploads, LeaveTheNoticeForTheNextPoll) {
  WriteFile(trash_ + "R.ZIP", Bytes(10));
  events_.Add(MakeEvent(TEventCategory::Report, 72, "Audit", "R"));
  Poll();
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Error: UploadFile EZ5ServerError: Upload= Invalid"));
  EXPECT_THAT(Remaining(), ElementsAre("Report 72"));
  EXPECT_TRUE(Event(0).Outbound);
  EXPECT_EQ(ReadFile(trash_ + "R.ZIP"), Bytes(10));
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "Upload", "GetEvents", "Logout"));
}

TEST_F(ServiceThreadTest, PutEventsDeliversOutboundAnswersOnly) {
  auto response = MakeEvent(TEventCategory::Response, 80, "Done", "details", 3);
  response->Param = {"a b", "c"};
  events_.Add(std::move(response));
  events_.Add(MakeEvent(TEventCategory::Command, 81, "SYSINFO", "", 0, false));
  events_.Add(MakeEvent(TEventCategory::Error, 82, "EZ5ClientError: broken", ""));
  // Outbound but without Data: no archive to upload, so it stays a Report.
  events_.Add(MakeEvent(TEventCategory::Report, 83, "Audit", ""));
  events_.Add(MakeEvent(TEventCategory::Response, 84, "not yet", "", 0, false));
  Poll();
  EXPECT_THAT(Remaining(), ElementsAre("Command 81", "Report 83", "Response 84"));
  EXPECT_EQ(Received(),
            "P1\t80\t4\t3\tDone\tdetails\ta b|c\n"
            "P1\t82\t6\t0\tEZ5ClientError: broken\t\t\n");
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Event ID 80 response sent",
                                "Info: Event ID 82 response sent"));
}

class ServiceThreadFailingPutEvents : public ServiceThreadTest {
 protected:
  ServiceThreadFailingPutEvents() : ServiceThreadTest({"--fail", "PutEvents=srError"}) {}
};

TEST_F(ServiceThreadFailingPutEvents, RemovesNothing) {
  events_.Add(MakeEvent(TEventCategory::Response, 90, "Done", ""));
  events_.Add(MakeEvent(TEventCategory::FileMessage, 91, "line", ""));
  Poll();
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Error: PutEvents EZ5ServerError: PutEvents= Error"));
  EXPECT_THAT(Remaining(), ElementsAre("Response 90", "FileMessage 91"));
  EXPECT_TRUE(Event(0).Outbound);
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "GetEvents", "PutEvents", "Logout"));
}

class ServiceThreadFailingGetEvents : public ServiceThreadTest {
 protected:
  ServiceThreadFailingGetEvents() : ServiceThreadTest({"--fail", "GetEvents=bogus"}) {}
};

TEST_F(ServiceThreadFailingGetEvents, ReportsTheStepAndGoesOn) {
  events_.Add(MakeEvent(TEventCategory::Response, 92, "Done", ""));
  Poll();
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Error: GetEvents EZ5ServerError: GetEvents= Response not recognised",
                                "Info: Event ID 92 response sent"));
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "GetEvents", "PutEvents", "Logout"));
}

// --- Terminate and locking ---------------------------------------------------------------------

TEST_F(ServiceThreadTest, TerminatedBeforeTheStartItCallsNothing) {
  events_.Add(MakeEvent(TEventCategory::Response, 100, "Done", ""));
  const PollResult result = Poll([](TServiceThread& t) { t.Terminate(); });
  EXPECT_TRUE(result.Ended);
  EXPECT_FALSE(result.ConnectFailed);
  EXPECT_TRUE(channel_.Calls().empty());
  EXPECT_THAT(log_, ElementsAre("Error: Failed to connect to " + server_.Url()));
  EXPECT_THAT(Remaining(), ElementsAre("Response 100"));
}

TEST_F(ServiceThreadTest, TerminatedDuringATransferFinishesItAndSkipsTheRest) {
  Publish("a.bin", Bytes(9000));
  Publish("b.bin", Bytes(10));
  events_.Add(Transfer("DOWNLOAD", 110, temp_ / "programs/a.bin"));
  events_.Add(Transfer("DOWNLOAD", 111, temp_ / "programs/b.bin"));
  events_.Add(MakeEvent(TEventCategory::Response, 112, "Done", ""));
  channel_.OnCall = [this](const Call& call) {
    if (call.Operation == "Download") thread_->Terminate();
  };
  Poll();
  // The transfer under way runs to its end; the loop stops before the next event; every later
  // step, Logout included, is skipped.
  EXPECT_THAT(channel_.Operations(), ElementsAre("Login", "Download", "Download", "Download"));
  EXPECT_EQ(ReadFile(temp_ / "programs/a.bin"), Bytes(9000));
  EXPECT_EQ(Event(0).State, kStateDone);
  EXPECT_EQ(Event(1).State, kStateInProgress);
  EXPECT_TRUE(Event(1).Outbound);
  EXPECT_THAT(Remaining(), ElementsAre("Command 110", "Command 111", "Response 112"));
}

TEST_F(ServiceThreadTest, TheMainThreadMayWaitForTheListWhileALockedStepLogs) {
  Publish("c.bin", Bytes(20000));
  events_.Add(Transfer("DOWNLOAD", 120, temp_ / "programs/c.bin"));
  events_.Add(Transfer("DOWNLOAD", 121, temp_ / "programs/missing.bin"));
  std::atomic<bool> inside{false};
  std::atomic<bool> locking{false};
  channel_.OnCall = [&](const Call& call) {
    if (call.Operation == "Download" && call.StartByte == 0 && !inside) {
      inside = true;
      while (!locking) std::this_thread::yield();
    }
  };
  const std::string url = server_.Url();
  auto thread = std::make_unique<TServiceThread>(dispatcher_);
  thread->Events = &events_;
  thread->Message = &message_;
  thread->Channel = &channel_;
  thread->ServerURL = url;
  thread->AllowPlainHttp = true;  // the test service speaks plain http
  thread->Username = "masterclient";
  thread->Password = "tulip7box";
  thread->PracticeCode = "P1";
  thread->TrashFolder = trash_;
  thread->OnInfo = [this](const std::string& text) { log_.push_back("Info: " + text); };
  thread->OnError = [this](const std::string& text) { log_.push_back("Error: " + text); };
  handle_ = TWorkerThread::Start(std::move(thread));

  ASSERT_TRUE(dispatcher_->PumpUntil([&] { return inside.load(); }, kPollTimeout));
  // The main thread now waits for the list while ProcessCommands holds it and logs; it only gets
  // the lock when the step has handed its lines over without waiting for this thread.
  locking = true;
  {
    TLockedEventList list(events_);
    EXPECT_EQ((*list)[0]->State, kStateDone);
    EXPECT_EQ((*list)[1]->State, kStateDone);
  }
  // Lines queued under the lock may still wait in the dispatcher when the thread has finished (it
  // has no end handler to queue behind them), so pump until they are in too.
  ASSERT_TRUE(dispatcher_->PumpUntil([&] { return handle_.Finished() && log_.size() >= 3; }, kPollTimeout));
  EXPECT_THAT(log_, ElementsAre("Info: Connected to service as masterclient",
                                "Info: Downloaded file c.bin installed",
                                "Error: DownloadFile EZ5ServerError: Download= Unknown"));
}

}  // namespace
}  // namespace z5
