// The data client as a process: started by hand, by a second hand, by class identifier on a private
// session bus, and driven through its automation object as the guardian drives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/service/service_event.h"
#include "client/settings/data_client_config.h"
#include "dbus/local_server_client.h"
#include "dbus/z5_data_client_ids.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "platform/single_instance.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_systemd_manager.h"
#include "tests/support/plain_http.h"
#include "tests/support/private_bus.h"
#include "tests/support/x_session.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

// A loopback server that takes a connection and never answers, until the test lets it go: a poll
// that stays busy for as long as the test wants.
class SilentServer {
 public:
  // BindLoopback fills port_ while fd_ is initialised. A listen failure throws, so a test never
  // runs against a socket that cannot take the client's connection.
  SilentServer() : fd_(BindLoopback(port_)) {
    if (listen(fd_, 4) != 0) throw std::runtime_error("cannot listen on loopback");
  }
  ~SilentServer() { LetGo(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }
  // A poll result of 1 means the listening socket is readable, so a connection is pending. The
  // accepted socket is kept but never read or written, which leaves the client's request waiting.
  // A 30 s timeout becomes 30000 ms for poll.
  bool Accept(std::chrono::seconds timeout) {
    pollfd wanted{fd_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(timeout.count() * 1000)) != 1) return false;
    client_ = accept(fd_, nullptr, nullptr);
    return client_ >= 0;
  }
  // Closing the accepted socket ends the client's pending request. Both descriptors are set to -1,
  // so a later call, such as the destructor's, closes nothing twice.
  void LetGo() {
    if (client_ >= 0) close(client_);
    if (fd_ >= 0) close(fd_);
    client_ = fd_ = -1;
  }

 private:
  int port_ = 0;  // before fd_: set while fd_ is made
  int fd_;
  int client_ = -1;
};

// The process state letter follows the last ')' of /proc/<pid>/stat and one space; rfind is used
// because the command name in parentheses may itself hold ')'. For example "812 (Z5DataClient) S
// ..." gives 'S', which counts as alive. A zombie 'Z' counts as ended, and an unreadable file
// gives empty text and false.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The arguments in cmdline are separated by NUL bytes. Turning them into spaces lets a plain find
// look for "-Embedding".
std::string CommandLineOf(pid_t pid) {
  std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Counts the lines of `log` that hold `text`.
int Lines(const std::string& log, const std::string& text) {
  int count = 0;
  // Every occurrence is counted, and the search resumes one character past each match.
  // Lines(printed, "\n") == 1 therefore means the output is exactly one line.
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// One practice in a Windows folder of the test's own, a lock folder of its own, the program
// registered on a private bus.
class DataClientProgramTest : public ::testing::Test {
 protected:
  // win_ and z5_ keep a trailing slash, so win_ + "QKHosts.INI" and z5_ + "Practice1" name entries
  // inside them. run_ is made owner-only before it serves as XDG_RUNTIME_DIR, the folder where the
  // single-instance lock file is opened.
  DataClientProgramTest() : win_(temp_ / "win/"), z5_(temp_ / "z5/"), run_(temp_ / "run") {
    for (const auto& folder : {win_, z5_, run_}) std::filesystem::create_directories(folder);
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
    ::setenv("windir", win_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The single practice has z5_ as its Z5Dir, so the client file and the log land under
    // z5_/Practice1.
    std::ofstream(win_ + "QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" << z5_
                                        << "\nPractice_Code=P1\nPracticeName=Practice 1\n";
    AllowPlainHttp(win_);  // the test services speak plain http
    // Default client: one-second ticks, log level 4, and the next poll one day ahead (TDateTime
    // counts days). Its data service is the closed port, so any poll that does happen fails.
    WriteClient(1, 4, platform::Now() + 1, closed_.Origin() + "/soap");
    // Registration runs once per test, so creation by class identifier finds the program on the
    // private bus. It writes the program's path into registry.ini in win_.
    EXPECT_EQ(Run({"/regserver"}), 0);
  }
  ~DataClientProgramTest() override {
    // Only a program started through Create sets pid_. It is killed so that it does not outlive
    // the bus and folders that follow it to destruction.
    if (pid_ > 0 && Alive(pid_)) ::kill(pid_, SIGKILL);
    ::unsetenv("windir");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // The client file: main-loop seconds, log level, next poll and the data service.
  void WriteClient(int timerSeconds, int level, platform::TDateTime nextPoll, const std::string& url) {
    // Each weekday gets a start and end line spanning the whole day, from 00:00:00 to 23:59:59.
    std::string periods;
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
      periods += std::string(day) + " start=00:00:00\n" + day + " end=23:59:59\n";
    }
    std::filesystem::create_directories(z5_ + "Practice1");
    std::ofstream(ClientFile()) << "[Main]\nLoggingLevel=" << level << "\nMainLoopTimerSeconds=" << timerSeconds
                                << "\n[ActivePeriods]\n" << periods << "[Service]\nServerURL=" << url
                                << "\nNextConnection=" << SettingsDateTimeText(nextPoll) << "\n";
  }
  // Queues a command as the client would find it: Store(5, "QUIT") writes key "5" in the
  // PendingEvents section of the client file, holding the event's text form.
  void Store(int id, const std::string& command) {
    TServiceEvent event;
    event.EventTime = platform::Now();
    event.Category = TEventCategory::Command;
    event.ID = id;
    event.Title = command;
    platform::IniFile(ClientFile()).WriteString("PendingEvents", std::to_string(id), event.AsText());
  }
  std::string ClientFile() const { return z5_ + "Practice1/Z5DataClient.INI"; }
  std::string LogFile() const { return z5_ + "Practice1/LogFiles/Z5DataClient.LOG"; }
  std::string Log() const { return ReadWholeFile(LogFile()); }

  static std::string Program() { return Z5_DATA_CLIENT_PROGRAM; }
  // Returns the exit code, or -1 when the child ended by a signal. When output is given, it names
  // the file the tests read the program's printed text from.
  static int Run(const std::vector<std::string>& args, const std::string& output = {}) {
    ChildProcess child(Program(), args, output);
    const int status = child.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether the log folder holds a crash log.
  bool HasCrashLog() const {
    // Passing error_code makes a missing LogFiles folder yield no entries and false instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(z5_ + "Practice1/LogFiles", error)) {
      if (entry.path().filename().string().find("-crash-") != std::string::npos) return true;
    }
    return false;
  }

  // True when some process owns the data client's bus name on the private bus.
  bool Served() {
    return bus_.Connection().interface()->isServiceRegistered(QString::fromLatin1(kZ5DataClientBusName)).value();
  }
  // Creating the object by class starts the registered program, with "-Embedding" on its command
  // line. Its pid is then taken from the owner of the bus name, so Alive, Ended and the destructor
  // can follow that process.
  std::unique_ptr<localserver::TLocalServerObject> Create() {
    auto object = localserver::TLocalServerObject::Create(CLASS_Z5DataClientAuto,
                                                          QString::fromLatin1(kZ5DataClientInterface), bus_.Connection());
    pid_ = static_cast<pid_t>(
        bus_.Connection().interface()->servicePid(QString::fromLatin1(kZ5DataClientBusName)).value());
    return object;
  }
  static bool Stop(localserver::TLocalServerObject& object, bool immediate) {
    // A reply without arguments gives an empty QVariant, so the answer then reads as false.
    return object.Call(QStringLiteral("Stop"), {immediate}).arguments().value(0).toBool();
  }
  bool Ended() {
    // Waits up to the 30 seconds of SpinUntil for the process to be gone or a zombie.
    return SpinUntil([&] { return !Alive(pid_); });
  }

  // temp_ comes first because win_, z5_ and run_ are built from it in the initializer list, and
  // members are made in declaration order.
  TempFolder temp_;
  std::string win_, z5_, run_;
  PrivateBus bus_;
  ClosedPort closed_;
  pid_t pid_ = 0;
};

TEST_F(DataClientProgramTest, ASecondStartEndsAtOnceTouchingNothing) {
  // With 60-second ticks, no tick runs during the test, so the log changes only through the starts
  // themselves.
  WriteClient(60, 2, platform::Now() + 1, closed_.Origin() + "/soap");
  ChildProcess first(Program(), {});
  // One "Shown status" line means the first instance has finished starting. Any later change to
  // the log could then come only from the second starts.
  ASSERT_TRUE(SpinUntil([&] { return Served() && Lines(Log(), "Shown status") == 1; }));
  const std::string log = Log(), client = ReadWholeFile(ClientFile()), hosts = ReadWholeFile(win_ + "QKHosts.INI");
  // The write time catches a write that leaves the log's content as it was.
  const auto logTime = std::filesystem::last_write_time(LogFile());

  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Run({"-Embedding"}), 0);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(std::filesystem::last_write_time(LogFile()), logTime);
  EXPECT_EQ(ReadWholeFile(ClientFile()), client);
  EXPECT_EQ(ReadWholeFile(win_ + "QKHosts.INI"), hosts);

  // A stop from systemd ends the first one the orderly way.
  ::kill(first.pid(), SIGTERM);
  const int status = first.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // After the orderly end, the single-instance lock is free again.
  EXPECT_FALSE(platform::IsSingleInstanceRunning());
}

TEST_F(DataClientProgramTest, RegistrationTakesEffectWhileAnInstanceRuns) {
  WriteClient(60, 2, platform::Now() + 1, closed_.Origin() + "/soap");
  ChildProcess first(Program(), {});
  ASSERT_TRUE(SpinUntil([&] { return Served(); }));
  // Registration is seen in registry.ini in the test's Windows folder, which holds the program's
  // path while it is registered.
  const auto registered = [&] { return ReadWholeFile(win_ + "registry.ini").find(Program()) != std::string::npos; };
  ASSERT_TRUE(registered());

  EXPECT_EQ(Run({"/unregserver"}), 0);
  EXPECT_FALSE(registered());
  // The upper-case spelling with a dash is accepted just like "/regserver".
  EXPECT_EQ(Run({"-REGSERVER"}), 0);
  EXPECT_TRUE(registered());

  ::kill(first.pid(), SIGTERM);
  // Wait returns the raw status, so 0 means a normal exit with code 0 and not a signal.
  EXPECT_EQ(first.Wait(), 0);
}

// Without the lock nothing tells whether another client works on the same files: the program ends
// with the error, having touched no file of the practice.
TEST_F(DataClientProgramTest, ALockThatCannotBeTakenEndsTheProgramWithTheError) {
  WriteClient(60, 2, platform::Now() + 1, closed_.Origin() + "/soap");
  const std::string client = ReadWholeFile(ClientFile());
  const std::string planted = temp_ / "planted";
  std::filesystem::create_directories(planted);
  // Another user's link in place of the lock file.
  std::filesystem::create_symlink(temp_ / "elsewhere", planted + "/" + platform::kDataClientMutexName);
  // Each case points XDG_RUNTIME_DIR at a folder where the lock file cannot be opened, paired with
  // the open error expected in the printed message.
  const struct {
    std::string runtimeFolder;
    std::string reason;
  } cases[] = {
      {temp_ / "missing", "open " + (temp_ / "missing") + "/" + platform::kDataClientMutexName +
                              ": No such file or directory"},
      {planted, "open " + planted + "/" + platform::kDataClientMutexName + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtimeFolder);
    ::setenv("XDG_RUNTIME_DIR", c.runtimeFolder.c_str(), 1);
    const std::string output = temp_ / "output.txt";
    std::filesystem::remove(output);
    // Exit code 1, with the exact message on the output, and no bus name, log file or change to
    // the client file.
    EXPECT_EQ(Run({}, output), 1);
    EXPECT_EQ(ReadWholeFile(output),
              "Z5DataClient: cannot take the single-instance lock, so the data client does not run: " + c.reason + "\n");
    EXPECT_FALSE(Served());
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
    EXPECT_EQ(ReadWholeFile(ClientFile()), client);
  }
}

TEST_F(DataClientProgramTest, EmbeddingInAnotherCaseIsAPracticeCodeOutsideEnterpriseMode) {
  // Lower-case "-embedding" is not taken for the embedding switch. The run still ends with 0,
  // writing no log and leaving no lock behind.
  EXPECT_EQ(Run({"-embedding"}), 0);
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_FALSE(platform::IsSingleInstanceRunning());
}

TEST_F(DataClientProgramTest, CreationByClassStartsTheProgramHeadlessAndItEndsWithItsHolder) {
  ::unsetenv("QT_QPA_PLATFORM");  // no display at all
  // The fixture already cleared DISPLAY and WAYLAND_DISPLAY; with QT_QPA_PLATFORM gone too, the
  // started program finds no display.
  auto object = Create();
  ASSERT_GT(pid_, 0);
  EXPECT_NE(CommandLineOf(pid_).find("-Embedding"), std::string::npos) << CommandLineOf(pid_);
  EXPECT_TRUE(platform::IsSingleInstanceRunning());
  EXPECT_TRUE(SpinUntil([&] { return Lines(Log(), "Shown status") == 1; }));
  // Once the test's hold is released, the program ends and gives up its bus name.
  object->Release();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(Served());
}

// The applications menu's start where there is no window to show (no display, or a headless start
// that the desktop program cannot take): it says why and starts no client, which would run on where
// the person looked for a window.
TEST_F(DataClientProgramTest, ShowWindowWithNoWindowToShowStartsNoClient) {
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string output = temp_ / "output";
  // With every display variable cleared, "--show-window" prints one line and exits with 1, without
  // taking the lock or writing a log.
  EXPECT_EQ(Run({"--show-window"}, output), 1);
  const std::string printed = ReadWholeFile(output);
  EXPECT_EQ(Lines(printed, "Z5DataClient: no window to show, so the data client is not started: "), 1) << printed;
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_FALSE(platform::IsSingleInstanceRunning());
}

// A display variable left behind by an ended session names no server: the guardian's start still
// works, the program runs headless and says why once.
TEST_F(DataClientProgramTest, ADisplayThatCannotBeOpenedMeansHeadlessWithOneLogLine) {
  struct Case {
    const char* variable;
    const char* value;
    const char* platform;  // QT_QPA_PLATFORM, or none
    const char* line;
  } cases[] = {
      {"DISPLAY", ":4711", nullptr, "The display DISPLAY=:4711 cannot be opened: the data client runs headless"},
      {"DISPLAY", ":4711", "xcb", "The display DISPLAY=:4711 cannot be opened: the data client runs headless"},
      {"WAYLAND_DISPLAY", "wayland-4711", nullptr,
       "The display WAYLAND_DISPLAY=wayland-4711 cannot be opened (no Wayland compositor answers there): the data "
       "client runs headless"},
      {"WAYLAND_DISPLAY", "wayland-4711", "wayland",
       "The display WAYLAND_DISPLAY=wayland-4711 cannot be opened (no Wayland compositor answers there): the data "
       "client runs headless"},
  };
  // The log file is kept across cases, so each case counts its line before the start and expects
  // exactly one more.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + (c.platform ? c.platform : "(Qt's choice)"));
    if (c.platform) {
      ::setenv("QT_QPA_PLATFORM", c.platform, 1);
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
    }
    ::setenv(c.variable, c.value, 1);
    const int before = Lines(Log(), c.line);
    std::unique_ptr<localserver::TLocalServerObject> object;
    // The display variable is set only around Create and cleared at once, so the next case starts
    // with only its own variable.
    ASSERT_NO_THROW(object = Create());
    ::unsetenv(c.variable);
    object->Call(QStringLiteral("Start"));
    // The first tick shows the program is running; the display line is checked once it has come.
    ASSERT_TRUE(SpinUntil([&] { return Lines(Log(), "TDataClientManager.Run") >= 1; }));
    EXPECT_EQ(Lines(Log(), c.line), before + 1) << Log();
    // No job runs, so a normal Stop answers true and the program ends.
    EXPECT_TRUE(Stop(*object, false));
    EXPECT_TRUE(Ended());
  }
}

// The headless program links no GUI library: on a display it becomes the desktop program installed
// beside it, and without one there it runs headless, saying why.
TEST_F(DataClientProgramTest, OnADisplayTheHeadlessProgramBecomesTheDesktopProgramWhereItIsInstalled) {
  // Xvfb supplies a real X display for the desktop case.
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
  XvfbDisplay x;
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  const std::string alone = temp_ / "alone";
  std::filesystem::create_directories(alone);
  // The copy sits in a folder with no Z5DataClientDesktop beside it, so from there the program has
  // nothing to become.
  const std::string headless = CopyProgram(Program(), alone + "/Z5DataClient");
  const std::string desktop = std::filesystem::path(Program()).parent_path() / "Z5DataClientDesktop";
  const struct {
    std::string program, runs, line;
  } cases[] = {
      {Program(), desktop, "Shown status"},
      {headless, headless,
       "No desktop program is installed (Z5DataClientDesktop, package corvidsoft-z5-desktop): the data client runs "
       "headless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const int before = Lines(Log(), c.line);
    ChildProcess client(c.program, {});
    ASSERT_TRUE(SpinUntil([&] { return Served() && Lines(Log(), c.line) > before; })) << Log();
    std::error_code error;
    // The exe link names the binary the process runs now: the desktop program after the installed
    // copy has replaced itself, or the lone copy itself.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(client.pid()) + "/exe", error).string(), c.runs);
    ::kill(client.pid(), SIGTERM);
    client.Wait();
  }
  ::unsetenv("DISPLAY");
}

TEST_F(DataClientProgramTest, AHolderThatLeavesTheBusWithoutReleasingLetsGo) {
  auto object = Create();
  // Another program takes a hold and ends without releasing it.
  ChildProcess holder("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=com.corvidsoft.Z5DataClient",
                                             "/Z5DataClientAuto", "com.corvidsoft.LocalServer.Hold"});
  ASSERT_EQ(holder.Wait(), 0);
  std::this_thread::sleep_for(300ms);
  // After 300 ms the program still runs, because the test's own hold remains.
  EXPECT_TRUE(Alive(pid_));
  // With the only live holder released, the program must end; a hold left by the departed
  // dbus-send would keep it running past Ended's 30 seconds.
  object->Release();
  EXPECT_TRUE(Ended());
}

TEST_F(DataClientProgramTest, PauseStopsTheTimerAndContinueReadsTheQueueAgain) {
  auto object = Create();
  object->Call(QStringLiteral("Start"));
  ASSERT_TRUE(SpinUntil([&] { return Lines(Log(), "TDataClientManager.Run") >= 1; }));
  object->Call(QStringLiteral("Pause"));
  const int ticks = Lines(Log(), "TDataClientManager.Run");
  const int reads = Lines(Log(), "TDataClientManager.ReadEvents");
  // 2.5 seconds span two ticks of the one-second timer, so a timer still running would add Run
  // lines.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Lines(Log(), "TDataClientManager.Run"), ticks);

  object->Call(QStringLiteral("Continue"));
  // The count is checked as soon as Continue returns, so the queue is read while Continue is
  // handled and not at a later tick.
  EXPECT_EQ(Lines(Log(), "TDataClientManager.ReadEvents"), reads + 1);
  EXPECT_TRUE(SpinUntil([&] { return Lines(Log(), "TDataClientManager.Run") > ticks; }));
  const std::string log = Log();
  const auto started = log.find("Service status set to Started");
  const auto paused = log.find("Service status set to Paused");
  ASSERT_NE(paused, std::string::npos);
  EXPECT_LT(started, paused);
  EXPECT_NE(log.find("Service status set to Started", paused), std::string::npos);
  // Exactly three status changes: Started, Paused, and Started again.
  EXPECT_EQ(Lines(log, "Service status set to"), 3);
}

TEST_F(DataClientProgramTest, StopWhileAJobRunsAnswersFalseAndTheProgramEndsWithTheJob) {
  SilentServer server;
  // The next poll lies one day in the past, so the first tick polls the silent server and the poll
  // hangs.
  WriteClient(1, 4, platform::Now() - 1, server.Url());
  auto object = Create();
  object->Call(QStringLiteral("Start"));
  ASSERT_TRUE(server.Accept(30s));  // the poll is under way and waits for its answer

  // While the job runs, neither a normal nor an immediate Stop answers true. The second Start logs
  // no second "Started".
  EXPECT_FALSE(Stop(*object, false));
  object->Call(QStringLiteral("Start"));
  EXPECT_FALSE(Stop(*object, true));
  EXPECT_TRUE(Alive(pid_));
  EXPECT_EQ(Lines(Log(), "Service status set to Started"), 1);

  // Once the connection is closed, the hung poll ends, and the stop asked for earlier lets the
  // program end after "Stopping", without "Terminated".
  server.LetGo();
  EXPECT_TRUE(Ended());
  const std::string log = Log();
  EXPECT_NE(log.find("TfrmDataClient.QuitEvent : Service called for shutdown"), std::string::npos);
  EXPECT_EQ(Lines(log, "Service status set to Stopping"), 1);
  EXPECT_EQ(Lines(log, "Service status set to Terminated"), 0);
}

TEST_F(DataClientProgramTest, StopImmediatelyAnswersTrueAndTheProgramEndsWhenReleased) {
  auto object = Create();
  object->Call(QStringLiteral("Start"));
  // With no job running, an immediate Stop answers true and logs "Terminated", yet the program
  // lives on while the test still holds it.
  EXPECT_TRUE(Stop(*object, true));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Alive(pid_));
  EXPECT_NE(Log().find("Service status set to Terminated"), std::string::npos);
  object->Release();
  EXPECT_TRUE(Ended());
}

TEST_F(DataClientProgramTest, QuitFromTheDataServiceInComModeStopsTheGuardianUnit) {
  // Registered on the private bus under the systemd name, the fake receives the StopUnit call the
  // program makes on QUIT.
  FakeSystemdManager systemd(bus_.Connection());
  auto object = Create();
  // The QUIT is carried out at the first tick; the poll after it, which fails, lets the program end.
  WriteClient(1, 4, platform::Now() + 5.0 / 86400, closed_.Origin() + "/soap");
  Store(5, "QUIT");
  object->Call(QStringLiteral("Start"));
  EXPECT_TRUE(Ended());
  EXPECT_EQ(systemd.calls, QStringList{QStringLiteral("StopUnit Z5Client.service replace")});
  EXPECT_NE(Log().find("TfrmDataClient.QuitEvent : Service called for shutdown"), std::string::npos);
}

TEST_F(DataClientProgramTest, HelpAndVersionArePrintedAndNoOptionIsTakenForAPracticeCode) {
  struct Case {
    std::string option;
    int status;
    std::string output;  // the start of what it prints
  } cases[] = {
      {"--help", 0,
       "Usage: Z5DataClient [PRACTICECODE | -Embedding | /regserver | /unregserver | --show-window | --help | "
       "--version]\n"},
      {"--version", 0, "Z5DataClient 1."},
      {"--practice", 2, "Z5DataClient: unknown option --practice\n\nUsage: Z5DataClient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string output = temp_ / "output";
    std::filesystem::remove(output);
    EXPECT_EQ(Run({c.option}, output), c.status);
    // rfind with position 0 matches only at the start, so the output must begin with the expected
    // text.
    EXPECT_EQ(ReadWholeFile(output).rfind(c.output, 0), 0u) << ReadWholeFile(output);
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
  }
}

TEST_F(DataClientProgramTest, AMainLoopTimerOutOfRangeTicksAtTheDefaultAndIsLoggedOnce) {
  // A timer of 0 seconds is out of range, so the main loop falls back to 60 seconds. No tick
  // should then come within the 2 seconds waited.
  WriteClient(0, 3, platform::Now() + 1, closed_.Origin() + "/soap");
  ChildProcess client(Program(), {});
  ASSERT_TRUE(SpinUntil([&] { return Lines(Log(), "Shown status") == 1; }));
  std::this_thread::sleep_for(2s);  // an interval of 0 would tick hundreds of times
  const std::string log = Log();
  EXPECT_EQ(Lines(log, "TDataClientManager.Run"), 0);
  EXPECT_EQ(Lines(log, "MainLoopTimerSeconds=0 is out of range (1 to 86400): the main loop ticks every 60 seconds"), 1)
      << log;
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.Wait(), 0);
}

TEST_F(DataClientProgramTest, APracticeFolderThatCannotBeWrittenEndsTheStartWithOneClearLine) {
  // Root writes anywhere, so the folder is made unwritable by what stands in its way.
  struct Case {
    const char* name;
    std::string inTheWay;  // a folder where a file must be, or a file where a folder must be
    bool folder;
    bool logged;           // the client log and a crash log can still be written
  } cases[] = {
      {"ClientFileIsAFolder", z5_ + "Practice1/Z5DataClient.INI", true, true},
      {"PracticeFolderIsAFile", z5_ + "Practice1", false, false},
  };
  // Each case removes Practice1 and puts in its way either a folder, holding "sub", where the
  // client file belongs, or a file where the practice folder belongs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(z5_ + "Practice1");
    if (c.folder) {
      std::filesystem::create_directories(c.inTheWay + "/sub");
    } else {
      std::ofstream(c.inTheWay) << "not a folder\n";
    }
    const std::string output = temp_ / "output";
    std::filesystem::remove(output);
    EXPECT_EQ(Run({}, output), 1);
    const std::string printed = ReadWholeFile(output);
    // One line end means a single line printed. Without "terminate called", no uncaught exception
    // reached the C++ runtime.
    EXPECT_EQ(Lines(printed, "\n"), 1) << printed;
    EXPECT_EQ(Lines(printed, "Z5DataClient could not start: "), 1) << printed;
    EXPECT_EQ(Lines(printed, "terminate called"), 0) << printed;
    // When Practice1 is a file, no log folder can be made under it, so neither the log line nor a
    // crash log appears.
    EXPECT_EQ(Lines(Log(), "Z5DataClient could not start: "), c.logged ? 1 : 0) << Log();
    EXPECT_EQ(HasCrashLog(), c.logged);
    EXPECT_FALSE(platform::IsSingleInstanceRunning());
  }
}

// Files another local user may change are refused before the client runs on them.
TEST_F(DataClientProgramTest, AFolderOrClientFileEveryUserMayWriteEndsTheStartWithOneClearLine) {
  // Each path is made writable by others on its own and its mode is restored afterwards, so every
  // run finds exactly one such path.
  for (const std::string& path : {z5_, z5_ + "Practice1/", ClientFile()}) {
    SCOPED_TRACE(path);
    const auto mode = std::filesystem::status(path).permissions();
    std::filesystem::permissions(path, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const std::string output = temp_ / "output";
    std::filesystem::remove(output);
    EXPECT_EQ(Run({}, output), 1);
    const std::string printed = ReadWholeFile(output);
    EXPECT_EQ(Lines(printed, "\n"), 1) << printed;
    EXPECT_EQ(Lines(printed, "Z5DataClient could not start: EZ5ClientError: "), 1) << printed;
    // The message names the path as given, including the trailing slash on the practice folder.
    EXPECT_EQ(Lines(printed, path + " may be written by every user"), 1) << printed;
    EXPECT_FALSE(platform::IsSingleInstanceRunning());
    std::filesystem::permissions(path, mode);
  }
}

TEST_F(DataClientProgramTest, WithoutASessionBusTheLogSaysWhatToDo) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("QT_QPA_PLATFORM");
  ChildProcess client(Program(), {});
  // Without a bus address, the program still starts and says in its log how to run it with a user
  // bus.
  ASSERT_TRUE(SpinUntil([&] { return Lines(Log(), "The automation object is not on the session bus") == 1; })) << Log();
  EXPECT_EQ(Lines(Log(), "(run Z5DataClient in a login session with a user bus, or under dbus-run-session)"), 1)
      << Log();
  ::kill(client.pid(), SIGTERM);
  // SIGTERM still ends it with exit code 0.
  EXPECT_EQ(client.Wait(), 0);
}

}  // namespace
}  // namespace z5::testing
