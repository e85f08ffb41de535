/*
 * Helpers behind the manager tests: a temp Windows folder and program folder, a hosts file and
 * per-host client files, a config and manager made and destroyed on demand, and views of the
 * manager's event queue as text. Tests call UseQueryKit before WriteHosts, WriteHosts before Make
 * and StartServer, and StartServer before Tool. Workers run on a manual dispatcher, so jobs
 * advance only while PumpUntil pumps it. The config's clock reads now_, so a test moves time by
 * setting now_.
 */
#include "tests/client/manager/manager_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/service/date_texts.h"
#include "client/service/deployment_settings.h"
#include "platform/ini_profile.h"
#include "tests/support/plain_http.h"

namespace z5::testing {

namespace {
// PumpUntil gives up after this long and returns false, which callers turn into assertion
// failures.
constexpr auto kTimeout = std::chrono::seconds(60);
}

// The list stays locked for the whole walk; empty slots are skipped and only outbound responses
// count.
std::vector<std::string> Answers(TDataClientManager& manager) {
  TLockedEventList events(manager.Events());
  std::vector<std::string> answers;
  for (const auto& e : *events) {
    if (e && e->Category == TEventCategory::Response && e->Outbound) {
      answers.push_back(std::to_string(e->ID) + " " + std::to_string(e->Mode) + " " + e->Title);
    }
  }
  return answers;
}

// Members are made in declaration order, so temp_ exists before win_ and z5_ are taken from it.
ManagerTest::ManagerTest()
    : win_(temp_ / "win/"),
      z5_(temp_ / "z5/"),
      dispatcher_(std::make_shared<platform::ManualDispatcher>()),
      channel_(std::make_unique<THTTPClientChannel>(TDeploymentSettings().ChannelKey)) {
  std::filesystem::create_directories(win_);
  std::filesystem::create_directories(z5_);
  ::setenv("windir", win_.c_str(), 1);
  AllowPlainHttp(win_);  // the test services speak plain http
  now_ = platform::Now();
}

// Manager and config go first, while the dispatcher still runs, and only then are the remaining
// workers shut down.
ManagerTest::~ManagerTest() {
  Drop();
  // Workers still running are released and waited for before their objects go.
  dispatcher_->Shutdown();
  ::unsetenv("windir");
}

void ManagerTest::WriteHosts(int count, const std::map<int, std::string>& hostLines,
                             const std::string& practices, const std::string& clientLines) {
  hosts_ = count;
  std::string text = "[Practices]\nCount=" + std::to_string(count) + "\n" + practices;
  for (int n = 1; n <= count; ++n) {
    text += "[Practice" + std::to_string(n) + "]\nZ5Dir=" + z5_ + "\nPractice_Code=P" +
            std::to_string(n) + "\nPracticeName=Practice " + std::to_string(n) + "\n";
    if (auto it = hostLines.find(n); it != hostLines.end()) text += it->second;
    if (suite_) text += "Alias=A81001\n";  // unless the lines above name another
    std::string periods;
    // With allDay_ cleared the loop never runs and the section is left empty.
    for (int day = 1; allDay_ && day <= 7; ++day) {
      periods += DayName(day) + " start=00:00:00\n" + DayName(day) + " end=23:59:59\n";
    }
    // Each call rewrites the client file whole, so earlier changes to it are lost.
    WriteFile(ClientFile(n), "[Main]\nLoggingLevel=4\n" + clientLines + "[ActivePeriods]\n" + periods +
                                 "[Service]\nNextConnection=" + SettingsDateTimeText(now_ + 1) + "\n");
  }
  // Written into win_ as it stands now, which is why UseQueryKit must move win_ first.
  WriteFile(win_ + "QKHosts.INI", text);
}

std::string ManagerTest::ClientFile(int host) const {
  return z5_ + "Practice" + std::to_string(host) + "/Z5DataClient.INI";
}

void ManagerTest::AppendClientFile(int host, const std::string& text) {
  WriteFile(ClientFile(host), ReadFile(ClientFile(host)) + text);
  // A config already made reloads, so the appended lines take effect at once.
  if (config_) config_->Reload();
}

// Replaces any earlier server and points the first hosts_ client files at the new URL, so
// WriteHosts must come first.
DataServiceProcess& ManagerTest::StartServer(const std::vector<std::string>& args) {
  server_ = std::make_unique<DataServiceProcess>(args);
  for (int n = 1; n <= hosts_; ++n) {
    platform::IniFile(ClientFile(n)).WriteString("Service", "ServerURL", server_->Url());
  }
  if (config_) config_->Reload();
  return *server_;
}

void ManagerTest::UseQueryKit() {
  suite_ = std::make_unique<TQueryKitSuite>(QK_RUNNER_LIBRARY);
  suite_->AddPractice("A81001", cvqk::TPracticeRecipe::Of(1000, "2026-12-01"));
  win_ = suite_->WindowsFolder();
  AllowPlainHttp(win_);
}

// The config is made first because the manager takes it by reference; calling again replaces both.
TDataClientManager& ManagerTest::Make() {
  config_ = std::make_unique<TDataClientConfig>([this] { return now_; });
  manager_ = std::make_unique<TDataClientManager>(app_, &message_, channel_.get(), dispatcher_, *config_);
  return *manager_;
}

void ManagerTest::Drop() {
  // The manager goes before the config it refers to.
  manager_.reset();
  config_.reset();
}

// The service must already be running when Run returns; pumping then waits for the poll to end.
void ManagerTest::Poll() {
  manager_->Run(true);
  ASSERT_TRUE(manager_->ServiceRunning());
  ASSERT_TRUE(PumpUntil([&] { return !manager_->ServiceRunning(); }));
}

bool ManagerTest::PumpUntil(const std::function<bool()>& done) {
  return dispatcher_->PumpUntil(done, kTimeout);
}

// E.g. an outbound answer 42 not yet sent reads "Response 42 s0 out".
std::vector<std::string> ManagerTest::Queue() {
  TLockedEventList events(manager_->Events());
  std::vector<std::string> queue;
  for (const auto& e : *events) {
    if (!e) continue;
    queue.push_back(e->CategoryName() + " " + std::to_string(e->ID) + " s" +
                    std::to_string(e->State) + (e->Outbound ? " out" : ""));
  }
  return queue;
}

// The pointer outlives the lock and stays valid only while the event stays in the queue.
TServiceEvent* ManagerTest::Find(TEventCategory category, int id) {
  TLockedEventList events(manager_->Events());
  for (const auto& e : *events) {
    if (e && e->Category == category && e->ID == id) return e.get();
  }
  return nullptr;
}

// The reference is taken before the move, so tests can set further fields on the event after it is
// queued.
TServiceEvent& ManagerTest::Add(TEventCategory category, int id, const std::string& title,
                                const std::string& data, int mode) {
  auto event = std::make_unique<TServiceEvent>();
  event->EventTime = now_;
  event->Category = category;
  event->ID = id;
  event->Title = title;
  event->Data = data;
  event->Mode = mode;
  TServiceEvent& added = *event;
  manager_->Events().Add(std::move(event));
  return added;
}

// Writes straight to the client file, not through the manager; a manager already made sees the
// event only when it reads the file again.
void ManagerTest::Store(int host, TEventCategory category, int id, const std::string& title,
                        bool outbound) {
  TServiceEvent event;
  event.EventTime = now_;
  event.Category = category;
  event.ID = id;
  event.Title = title;
  event.Outbound = outbound;
  platform::IniFile(ClientFile(host))
      .WriteString(outbound ? "PendingOutputs" : "PendingEvents", std::to_string(id), event.AsText());
}

std::string ManagerTest::LogOf(int host) const {
  return ReadFile(z5_ + "Practice" + std::to_string(host) + "/LogFiles/Z5DataClient.LOG");
}

// The store option goes after the subcommand: {"received"} runs as {"received", "--store",
// <store>}.
std::string ManagerTest::Tool(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--store", server_->Store()});
  const auto result = RunDataServiceTool(args);
  EXPECT_EQ(result.status, 0) << args[0];
  return result.out;
}

// The tool prints the new event's ID, which is parsed as an int.
int ManagerTest::Enqueue(std::vector<std::string> args, const std::string& practice) {
  args.insert(args.begin(), {"enqueue", "--practice", practice});
  return std::stoi(Tool(args));
}

std::string ManagerTest::Received() { return Tool({"received"}); }

void ManagerTest::WriteFile(const std::string& path, const std::string& text) {
  // Parent folders are made first, so any path under the temp folder can be written.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string ManagerTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace z5::testing
