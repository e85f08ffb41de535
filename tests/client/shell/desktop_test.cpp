// The data client on a real desktop, tried as a person would: an X server (Xvfb) with a real XEmbed
// notification area (trayer), clicks and keys through xdotool, a real data service on loopback.
// The icon in the tray, its menu item by item, a question and a notice from the data service; and
// the client that the guardian started before any desktop existed moving onto the desktop when it
// appears, and off it again when it goes.
//
// Pictures of the screen are kept in the test's artefact folder; with Z5_SCREENSHOT_DIR set, those
// for the README go there too.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "client/service/deployment_settings.h"
#include "dbus/local_server_client.h"
#include "dbus/z5_data_client_ids.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "platform/single_instance.h"
#include "tests/support/closed_port.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/fake_systemd_manager.h"
#include "tests/support/notification_server.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_application_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_session.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// The tray menu as a person reads it from the top; separators are passed over by the keys.
enum MenuItem { kOpen = 1, kTestLogin, kViewLog, kActivePeriods, kPollNow, kExit };

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// One practice, a real data service with its account, a registered data client, and a desktop that
// the test brings up when it wants it.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : practice_(temp_.path()), store_(temp_ / "store"), opened_(temp_ / "opened") {
    ::unsetenv("QT_QPA_PLATFORM");
    // A tick every 200 ms; after the first poll the next is far off, so every later one was asked for.
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "200"}, {"PollServerMilliseconds", "600000"}});
    RunDataServiceTool({"account", "--store", store_, "--username", DataClientDeployment::kUsername, "--password",
                        TDeploymentSettings().ServicePasswordDefault});
    service_ = std::make_unique<DataServiceProcess>(store_, 0);
    practice_.WriteClient(service_->Url(), {{"LoggingLevel", "4"}});
    // "View log file" opens the log with the desktop's opener; this one notes what it was given.
    std::filesystem::create_directories(temp_ / "bin");
    std::ofstream(temp_ / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << opened_ << "\n";
    std::filesystem::permissions(temp_ / "bin/xdg-open", std::filesystem::perms::owner_all);
    path_ = std::getenv("PATH");
    ::setenv("PATH", (temp_ / "bin:" + path_).c_str(), 1);
    bus_ = QDBusConnection::connectToBus(QString::fromStdString(BusAddress()), QStringLiteral("desktop-test"));
    EXPECT_EQ(ChildProcess(Z5_DATA_CLIENT_PROGRAM, {"/regserver"}).Wait(), 0);
  }
  ~DesktopTest() override {
    if (pid_ > 0 && Alive(pid_)) ::kill(pid_, SIGKILL);
    object_.reset();
    client_.reset();
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop-test"));
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("DISPLAY");
  }

  static std::string BusAddress() { return std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

  void BringUpDesktop(TrayHost::Kind kind = TrayHost::Kind::Trayer) {
    x_ = std::make_unique<XvfbDisplay>();
    tray_ = std::make_unique<TrayHost>(*x_, kind);
  }
  // The client as the desktop session's autostart entry starts it.
  void StartOnDesktop() {
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{},
                                             temp_ / "client.out");
    ::unsetenv("DISPLAY");
    if (pid_ == 0) pid_ = client_->pid();  // else a second start, which offers its display and ends
  }
  // The client as the guardian starts it: by class identifier, on a bus where no desktop is known.
  void CreateAsTheGuardianDoes() {
    object_ = localserver::TLocalServerObject::Create(CLASS_Z5DataClientAuto,
                                                      QString::fromLatin1(kZ5DataClientInterface), bus_);
    pid_ = static_cast<pid_t>(bus_.interface()->servicePid(QString::fromLatin1(kZ5DataClientBusName)).value());
    object_->Call(QStringLiteral("Start"));
  }

  int Lines(const std::string& text) const { return CountLines(practice_.Log(), text); }

  // A call on the client's control interface, as z5ctl makes it.
  QDBusMessage Control(const char* method) {
    return bus_.call(QDBusMessage::createMethodCall(
        QString::fromLatin1(kZ5DataClientBusName), QString::fromLatin1(kZ5DataClientObjectPath),
        QString::fromLatin1(kZ5DataClientControlInterface), QString::fromLatin1(method)));
  }
  QString Status(const char* field) {
    return qdbus_cast<QVariantMap>(Control("Status").arguments().value(0)).value(QString::fromLatin1(field)).toString();
  }

  // The icon's window in the notification area, once the client has put it there.
  std::string Icon() const {
    const QRect panel = tray_->Geometry();
    std::string ids;
    // Embedded in the panel, the icon does not count as visible to xdotool.
    Xdotool(*x_, "search --classname '^Z5DataClient$'", &ids);
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      const QRect where = WindowGeometry(*x_, id);
      if (!where.isEmpty() && panel.contains(where.center())) return id;
    }
    return {};
  }
  bool IconShown() { return WaitUntil([&] { return !Icon().empty(); }, 10s); }
  // The picture the tray shows, the panel's corner of the screen.
  QImage TrayPicture() const { return Screenshot(*x_, tray_->Geometry()); }

  // Right-click on the icon: the menu opens.
  bool OpenMenu() {
    if (!Menu().empty()) return false;  // a box or dialog still open would be taken for the menu
    // Near its lower left corner: the menu opens below the panel and leaves the icon in sight.
    const QRect icon = WindowGeometry(*x_, Icon());
    Xdotool(*x_, "mousemove " + std::to_string(icon.left() + 3) + " " + std::to_string(icon.bottom() - 2) +
                     " click 3");
    if (!WaitUntil([&] { return !Menu().empty(); }, 5s)) return false;
    // The pointer rests where it opened the menu, on its edge: away with it, so that no item is
    // picked by hovering and the keys start from the top.
    Xdotool(*x_, "mousemove 10 390");
    std::this_thread::sleep_for(200ms);
    return true;
  }
  // Any visible window of the client but the icon and the queue window: the open menu (or a box, a
  // dialog).
  std::string Menu() const {
    std::string ids;
    Xdotool(*x_, "search --onlyvisible --classname '^Z5DataClient$'", &ids);
    const std::string icon = Icon();
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      std::string name;
      Xdotool(*x_, "getwindowname " + id, &name);
      if (id != icon && name.rfind("Practice 1", 0) != 0) return id;  // not the queue window
    }
    return {};
  }
  // Picks the item with the keys: Down as often as its place, then Return.
  void Choose(MenuItem item) {
    std::string keys;
    for (int i = 0; i < item; ++i) keys += " Down";
    Xdotool(*x_, "key --delay 60" + keys + " Return");
  }

  // The data service's box, once it is on the screen: its window and where it is.
  struct ShownBox {
    std::string window;
    QRect where;
  };
  ShownBox WaitForBox() const {
    ShownBox box;
    WaitUntil([&] {
      box.window = FindWindow(*x_, "--name", "^Corvid Z5 Client$");
      return !box.window.empty();
    });
    if (!box.window.empty()) box.where = WindowGeometry(*x_, box.window);
    return box;
  }
  // A click on Yes, which stands left of No at the foot of the box.
  void ClickYes(const ShownBox& box) const {
    // In front of any other window first: this bare server has no window manager to keep it there.
    Xdotool(*x_, "windowraise " + box.window + " windowfocus --sync " + box.window);
    Xdotool(*x_, "mousemove --window " + box.window + " " + std::to_string(box.where.width() - 150) + " " +
                     std::to_string(box.where.height() - 22) + " click 1");
  }

  // A click on Yes; the answer goes out with the next poll, which the menu asks for, and reaches the
  // service as the person's answer.
  void ExpectYesAtTheService(const ShownBox& box, int question) {
    ClickYes(box);
    ASSERT_TRUE(WaitUntil([&] { return Lines("Show Message complete") == 1; }, 10s)) << practice_.Log();
    ASSERT_TRUE(OpenMenu());
    Choose(kPollNow);
    ASSERT_TRUE(WaitUntil([&] { return Received().count(question) == 1; })) << practice_.Log();
    EXPECT_EQ(Received().at(question).first, "DISPLAYMESSAGE");
    EXPECT_EQ(Received().at(question).second, "Yes");
  }

  // Saves a picture as a test artefact (and for the README when asked).
  void Keep(const QImage& picture, const std::string& name, bool forReadme = false) const {
    std::filesystem::create_directories(Z5_TEST_ARTEFACT_DIR);
    EXPECT_TRUE(picture.save(QString::fromStdString(std::string(Z5_TEST_ARTEFACT_DIR) + "/" + name + ".png")));
    if (const char* readme = std::getenv("Z5_SCREENSHOT_DIR"); readme != nullptr && forReadme) {
      picture.save(QString::fromStdString(std::string(readme) + "/" + name + ".png"));
    }
  }

  // The events the practice delivered to the service: ID -> title and data.
  std::map<int, std::pair<std::string, std::string>> Received() const {
    std::map<int, std::pair<std::string, std::string>> events;
    std::istringstream lines(RunDataServiceTool({"received", "--store", store_}).out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() >= 6) events[std::stoi(fields[1])] = {fields[4], fields[5]};
    }
    return events;
  }
  int Enqueue(const std::string& title, const std::string& data, const std::vector<std::string>& params = {}) {
    std::vector<std::string> args = {"enqueue", "--store", store_, "--practice", DataClientDeployment::kPracticeCode,
                                     "--category", "2", "--title", title, "--data", data};
    for (const auto& param : params) args.insert(args.end(), {"--param", param});
    return std::stoi(RunDataServiceTool(args).out);
  }

  TempFolder temp_;
  DataClientDeployment practice_;
  std::string store_, opened_, path_;
  std::unique_ptr<DataServiceProcess> service_;
  QDBusConnection bus_{QString()};
  std::unique_ptr<XvfbDisplay> x_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<ChildProcess> client_;
  std::unique_ptr<localserver::TLocalServerObject> object_;
  pid_t pid_ = 0;
};

TEST_F(DesktopTest, TheIconAppearsInTheTrayAndItsMenuOffersItsItemsInOrder) {
  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(IconShown()) << practice_.Log();
  ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
  Keep(TrayPicture(), "tray");

  ASSERT_TRUE(OpenMenu());
  const QRect menu = WindowGeometry(*x_, Menu());
  const QRect panel = tray_->Geometry();
  // The panel's corner of the screen with the menu below it.
  const int left = std::min(menu.left(), panel.left()) - 8;
  Keep(Screenshot(*x_, QRect(left, 0, panel.right() + 1 - left, menu.bottom() + 9)), "tray_menu", true);
  Xdotool(*x_, "key Escape");
  ASSERT_TRUE(WaitUntil([&] { return Menu().empty(); }, 5s));

  // Each item, by its place in the menu, does what its caption says.
  ASSERT_TRUE(OpenMenu());
  Choose(kTestLogin);
  EXPECT_TRUE(WaitUntil([&] { return Lines("TDataClientManager.BeginTest: using threading") == 1; }, 5s))
      << practice_.Log();
  // Its outcome is told in a box (there is no query suite here), which the person closes.
  std::string outcome;
  ASSERT_TRUE(WaitUntil([&] { return !(outcome = Menu()).empty(); }, 10s));
  Xdotool(*x_, "windowfocus --sync " + outcome + " key Return");
  ASSERT_TRUE(WaitUntil([&] { return Menu().empty(); }, 5s));

  ASSERT_TRUE(OpenMenu());
  Choose(kViewLog);
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(opened_) == practice_.LogFile() + "\n"; }, 5s))
      << ReadWholeFile(opened_);

  ASSERT_TRUE(OpenMenu());
  Choose(kPollNow);
  EXPECT_TRUE(WaitUntil([&] { return Lines("User manually polled server") == 1; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 2; }, 10s)) << practice_.Log();

  // The window stays: this bare X server has no window manager to close it with. The orderly ends
  // (Exit, the guardian's Stop) are tried in the other tests.
  ASSERT_TRUE(OpenMenu());
  Choose(kOpen);
  EXPECT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); }, 5s));

  // Last: here the menu does not open again after this modal dialog.
  ASSERT_TRUE(OpenMenu());
  Choose(kActivePeriods);
  EXPECT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Z5 SQL Schedule$").empty(); }, 5s));
  Xdotool(*x_, "search --onlyvisible --name '^Z5 SQL Schedule$' windowfocus --sync key Escape");
  EXPECT_TRUE(WaitUntil([&] { return FindWindow(*x_, "--name", "^Z5 SQL Schedule$").empty(); }, 5s));
}

TEST_F(DesktopTest, AQuestionFromTheServiceIsAnsweredYesByAClickAndANoticeByItsClose) {
  const int question = Enqueue("DISPLAYMESSAGE", "Shall the audit run tonight?", {"Y"});
  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(IconShown()) << practice_.Log();

  ShownBox box = WaitForBox();
  ASSERT_FALSE(box.window.empty()) << practice_.Log();
  Xdotool(*x_, "windowfocus --sync " + box.window);
  Keep(Screenshot(*x_, box.where.adjusted(-4, -4, 4, 4)), "question", true);
  ASSERT_NO_FATAL_FAILURE(ExpectYesAtTheService(box, question));

  const int notice = Enqueue("DISPLAYMESSAGE", "The service will be down on Sunday.");
  ASSERT_TRUE(OpenMenu());
  Choose(kPollNow);
  box = WaitForBox();
  ASSERT_FALSE(box.window.empty()) << practice_.Log();
  Keep(Screenshot(*x_, box.where.adjusted(-4, -4, 4, 4)), "notice");
  Xdotool(*x_, "windowfocus --sync " + box.window + " key Return");
  ASSERT_TRUE(WaitUntil([&] { return Lines("Show Message complete") == 2; }, 10s)) << practice_.Log();
  ASSERT_TRUE(OpenMenu());
  Choose(kPollNow);
  ASSERT_TRUE(WaitUntil([&] { return Received().count(notice) == 1; })) << practice_.Log();
  EXPECT_EQ(Received().at(notice).second, "The service will be down on Sunday.");

  // Started by the person (not the guardian): Exit ends it.
  ASSERT_TRUE(OpenMenu());
  Choose(kExit);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return client_->TryWait(status); }, 10s)) << practice_.Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Lines("User closing application"), 1);
}

// The guardian starts the client at login, before the desktop session exists.
TEST_F(DesktopTest, TheClientStartedHeadlessMovesOntoTheDesktopWhenItAppearsAndOffItWhenItGoes) {
  // An answer waiting to go, which must come along.
  TServiceEvent waiting;
  waiting.EventTime = platform::Now();
  waiting.ID = 77;
  waiting.Category = TEventCategory::Response;
  waiting.Title = "Answer 77";
  waiting.Outbound = true;
  practice_.QueueAnswer(waiting);
  CreateAsTheGuardianDoes();
  object_->Call(QStringLiteral("Pause"));  // before the first tick: nothing goes out
  ASSERT_TRUE(WaitUntil([&] { return Lines("Service status set to Paused") == 1; }));

  // The desktop session starts; its autostart entry finds the client running and offers its display.
  BringUpDesktop();
  const auto offered = std::chrono::steady_clock::now();
  StartOnDesktop();
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return client_->TryWait(status); }, 10s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(IconShown()) << practice_.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - offered, 10s);
  Keep(TrayPicture(), "tray_after_hand_over");

  // The same process, still the single instance, still paused for the guardian, still its holder.
  const pid_t desktopPid =
      static_cast<pid_t>(bus_.interface()->servicePid(QString::fromLatin1(kZ5DataClientBusName)).value());
  EXPECT_EQ(desktopPid, pid_);
  EXPECT_TRUE(platform::IsSingleInstanceRunning());
  EXPECT_EQ(Lines("The data client runs on the desktop now"), 1) << practice_.Log();
  EXPECT_EQ(Lines("Service status set to Paused"), 2) << practice_.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Lines("Connected to service as"), 0);
  object_->Call(QStringLiteral("Continue"));
  ASSERT_TRUE(WaitUntil([&] { return Received().count(77) == 1; })) << practice_.Log();
  EXPECT_EQ(Received().at(77).first, "Answer 77");

  // Exit is refused while the guardian runs the client.
  ASSERT_TRUE(OpenMenu());
  Choose(kExit);
  EXPECT_TRUE(WaitUntil([&] { return Lines("User prevented from closing application in COM mode") == 1; }, 5s));
  Xdotool(*x_, "key Return");

  // The session ends: the client goes on headless, and the guardian still reaches it.
  tray_.reset();
  x_->Stop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("The data client runs headless now") == 1; })) << practice_.Log();
  EXPECT_TRUE(Alive(pid_));
  EXPECT_TRUE(platform::IsSingleInstanceRunning());
  EXPECT_TRUE(object_->Call(QStringLiteral("Stop"), {false}).arguments().value(0).toBool());
  EXPECT_TRUE(WaitUntil([&] { return !Alive(pid_); }));
  EXPECT_FALSE(platform::IsSingleInstanceRunning());
}

// The guardian's client, once on the desktop, shows the data service's question to the person there,
// and their click reaches the service as their answer.
TEST_F(DesktopTest, UnderTheGuardianAQuestionIsShownOnTheDesktopAndItsYesReachesTheService) {
  CreateAsTheGuardianDoes();
  ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(IconShown()) << practice_.Log();
  ASSERT_EQ(Lines("The data client runs on the desktop now"), 1) << practice_.Log();

  const int question = Enqueue("DISPLAYMESSAGE", "May the audit run tonight?", {"Y"});
  ASSERT_TRUE(OpenMenu());
  Choose(kPollNow);
  const ShownBox box = WaitForBox();
  ASSERT_FALSE(box.window.empty()) << practice_.Log();
  Keep(Screenshot(*x_), "question_under_guardian");
  ASSERT_NO_FATAL_FAILURE(ExpectYesAtTheService(box, question));
  EXPECT_TRUE(object_->Call(QStringLiteral("Stop"), {false}).arguments().value(0).toBool());
  EXPECT_TRUE(WaitUntil([&] { return !Alive(pid_); }));
}

// A QUIT the client has answered as done, not yet carried out when a desktop appears: the program
// moves onto the desktop and still ends after the next poll (which delivers the answer), and stops
// the guardian's service, as it would have done headless.
TEST_F(DesktopTest, AQuitAnsweredBeforeTheMoveOntoTheDesktopStillEndsTheProgram) {
  FakeSystemdManager systemd(bus_);
  const int quit = Enqueue("QUIT", "");
  CreateAsTheGuardianDoes();
  const auto answered = [&] {
    return !platform::IniFile(practice_.ClientFile()).ReadString("PendingOutputs", std::to_string(quit), "").empty();
  };
  ASSERT_TRUE(SpinUntil(answered)) << practice_.Log();

  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(SpinUntil([&] { return Lines("The data client runs on the desktop now") == 1; })) << practice_.Log();
  EXPECT_TRUE(Alive(pid_));  // the quit waits for the poll, as it did headless
  const QDBusMessage poll = Control("PollNow");
  EXPECT_EQ(poll.type(), QDBusMessage::ReplyMessage) << poll.errorMessage().toStdString();
  EXPECT_TRUE(SpinUntil([&] { return !Alive(pid_); })) << practice_.Log();
  EXPECT_EQ(Received().count(quit), 1u) << practice_.Log();
  EXPECT_TRUE(systemd.calls.contains(QStringLiteral("StopUnit Z5Client.service replace"))) << practice_.Log();
}

// A failed login sets a retry half an hour on, held in memory only: the move onto the desktop keeps
// it, or the next call would wait for the regular schedule.
TEST_F(DesktopTest, TheRetryAfterAFailedLoginOutlivesTheMoveOntoTheDesktop) {
  ClosedPort closed;
  practice_.WriteClient(closed.Origin() + "/soap", {{"LoggingLevel", "4"}});
  CreateAsTheGuardianDoes();
  const auto retry = [&] { return Status("RetryConnection"); };
  ASSERT_TRUE(WaitUntil([&] { return !retry().isEmpty(); })) << practice_.Log();
  const QString before = retry();

  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("The data client runs on the desktop now") == 1; })) << practice_.Log();
  EXPECT_EQ(retry().toStdString(), before.toStdString());
  EXPECT_TRUE(object_->Call(QStringLiteral("Stop"), {false}).arguments().value(0).toBool());
  EXPECT_TRUE(WaitUntil([&] { return !Alive(pid_); }));
}

// Each notification area Debian's desktops bring, coming up with the session at the moment the
// client starts (tint2 takes seconds): the icon docks there, and the log says so, not the opposite.
class EachTrayHostTest : public DesktopTest, public ::testing::WithParamInterface<TrayHost::Kind> {};

TEST_P(EachTrayHostTest, TheIconDocksInAPanelThatComesUpWithTheSessionAndTheLogSaysSo) {
  x_ = std::make_unique<XvfbDisplay>();
  StartOnDesktop();
  tray_ = std::make_unique<TrayHost>(*x_, GetParam());
  ASSERT_TRUE(IconShown()) << practice_.Log();
  ASSERT_TRUE(WaitUntil([&] { return Lines("The tray icon is in the notification area of this display") == 1; }))
      << practice_.Log();
  // Said only while it was so: a panel slower than the client's patience is first missed, then found.
  const std::string log = practice_.Log();
  const auto missing = log.rfind("No notification area on this display");
  EXPECT_TRUE(missing == std::string::npos || missing < log.rfind("The tray icon is in the notification area"))
      << log;
  Keep(TrayPicture(), "tray_" + tray_->Name());

  ASSERT_TRUE(OpenMenu());
  const QRect menu = WindowGeometry(*x_, Menu());
  Keep(Screenshot(*x_, menu.united(tray_->Geometry()).adjusted(-8, 0, 0, 8)), "tray_menu_" + tray_->Name());
  Choose(kOpen);
  EXPECT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Hosts, EachTrayHostTest,
                         ::testing::Values(TrayHost::Kind::Trayer, TrayHost::Kind::Tint2, TrayHost::Kind::XfcePanel),
                         [](const auto& info) {
                           return std::string(info.param == TrayHost::Kind::Trayer  ? "Trayer"
                                              : info.param == TrayHost::Kind::Tint2 ? "Tint2"
                                                                                    : "XfcePanel");
                         });

// xfce4-panel running before the client: the icon is a StatusNotifierItem, its menu goes over the bus
// (dbusmenu) and the panel draws it, the default item marked with the client's picture; a pick from
// that menu reaches the client.
TEST_F(DesktopTest, InXfcePanelTheIconIsAStatusNotifierItemWithItsMenu) {
  BringUpDesktop(TrayHost::Kind::XfcePanel);
  StartOnDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("The tray icon is in the notification area of this display") == 1; }))
      << practice_.Log();
  std::string items;
  ASSERT_TRUE(WaitUntil([&] {
    RunShell("/usr/bin/gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
             "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems",
             &items);
    return items.find("/StatusNotifierItem") != std::string::npos;
  })) << items;
  // The menu as the panel reads it: the default item first, with a picture.
  const auto name = items.find(":1.");
  ASSERT_NE(name, std::string::npos) << items;
  const std::string item = items.substr(name, items.find('/', name) - name);
  std::string layout;
  RunShell("/usr/bin/gdbus call --session --dest " + item +
               " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 '@as []' 2>&1",
           &layout);
  const auto open = layout.find("'Z5 Data Client'"), next = layout.find("'Test host login'");
  ASSERT_TRUE(open != std::string::npos && next != std::string::npos && open < next) << layout;
  const auto picture = layout.find("'icon-data'");
  EXPECT_TRUE(picture != std::string::npos && picture < next) << layout;

  // The panel draws the icon once it has read it.
  const QRect panel = tray_->Geometry();
  QImage shown;
  ASSERT_TRUE(WaitUntil([&] {
    shown = TrayPicture();
    return !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 2).green() > 100;
  }, 10s));
  Keep(shown, "sni_tray");
  Xdotool(*x_,
          "mousemove " + std::to_string(panel.center().x()) + " " + std::to_string(panel.center().y()) + " click 3");
  // The panel's menu: a window of its own right under the panel.
  QRect menu;
  ASSERT_TRUE(WaitUntil([&] {
    std::string ids;
    Xdotool(*x_, "search --onlyvisible --maxdepth 1 --name ''", &ids);
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      const QRect where = WindowGeometry(*x_, id);
      if (id != tray_->Window() && where.height() > 100 && where.top() < panel.bottom() + 8) menu = where;
    }
    return !menu.isEmpty();
  }, 10s));
  Xdotool(*x_, "mousemove 10 390");
  std::this_thread::sleep_for(300ms);  // the menu drawn
  // A screenshot taken while the machine is busy may come back empty: taken again until it is not.
  QImage drawnMenu;
  ASSERT_TRUE(WaitUntil([&] { return !(drawnMenu = Screenshot(*x_, menu.united(panel).adjusted(-8, 0, 0, 8))).isNull(); },
                        10s));
  Keep(drawnMenu, "tray_menu_sni", true);
  Xdotool(*x_, "key --delay 60 Down Return");
  EXPECT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); }, 10s));
}

// A desktop without a notification area (GNOME's default) but with a notification server: the
// client says that it runs and that a question waits, and a click on a notification opens its window.
TEST_F(DesktopTest, WithoutANotificationAreaTheClientSpeaksThroughDesktopNotifications) {
  const int question = Enqueue("DISPLAYMESSAGE", "May the audit run tonight?", {"Y"});
  x_ = std::make_unique<XvfbDisplay>();
  NotificationServer notifications(*x_);
  StartOnDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("No notification area on this display") == 1; })) << practice_.Log();
  const ShownBox box = WaitForBox();
  ASSERT_FALSE(box.window.empty()) << practice_.Log();
  std::string shown;
  ASSERT_TRUE(WaitUntil([&] { return !(shown = notifications.Window()).empty(); })) << practice_.Log();
  // Both notices stacked: that the client runs, and the question.
  const bool both = WaitUntil([&] { return WindowGeometry(*x_, notifications.Window()).height() > 100; }, 10s);
  Keep(Screenshot(*x_), "notifications_screen");
  ASSERT_TRUE(both) << practice_.Log();
  shown = notifications.Window();
  const QRect where = WindowGeometry(*x_, shown);
  Keep(Screenshot(*x_, where), "desktop_notification", true);

  // A click on the notification opens the queue window; the question is answered in its box.
  Xdotool(*x_, "mousemove " + std::to_string(where.center().x()) + " " + std::to_string(where.top() + 20) +
                   " click 1");
  ASSERT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); }, 10s));
  Keep(Screenshot(*x_), "window_from_notification");
  ClickYes(WaitForBox());
  ASSERT_TRUE(WaitUntil([&] { return Lines("Show Message complete") == 1; }, 10s)) << practice_.Log();
  EXPECT_EQ(Lines("The tray icon is in the notification area"), 0);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return client_->TryWait(status); }));
  (void)question;
}

// "Z5 Data Client" in the applications menu: its command opens the running client's window, or
// starts the client with its window open when none runs.
TEST_F(DesktopTest, TheApplicationEntryOpensTheRunningClientsWindowOrStartsTheClient) {
  // The entry's command, with the program of this build in place of the installed one.
  std::string command;
  std::istringstream entry(ReadWholeFile(Z5_APPLICATION_ENTRY));
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind("Exec=", 0) == 0) command = line.substr(5);
  }
  const auto program = command.find("/Z5DataClient");
  ASSERT_NE(program, std::string::npos) << command;
  command = std::string(Z5_DATA_CLIENT_PROGRAM) + command.substr(command.find(' ', program));

  BringUpDesktop();
  ::setenv("DISPLAY", x_->Display().c_str(), 1);
  // exec: the shell's pid is the client's, so that the fixture ends the client, not only the shell.
  client_ =
      std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", "exec " + command}, temp_ / "client.out");
  ::unsetenv("DISPLAY");
  pid_ = client_->pid();
  ASSERT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); })) << practice_.Log();
  ASSERT_TRUE(IconShown()) << practice_.Log();
  // The window closed (hidden); the entry again: the running client shows it, and the start ends.
  // Asked again while it stays: a busy client may not have taken the first request in yet.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string window = FindWindow(*x_, "--name", "^Practice 1");
    if (!window.empty()) CloseWindow(*x_, window);
    return window.empty();
  }));
  const int started = Lines("Log started");
  std::string out;
  EXPECT_EQ(RunShell("DISPLAY=" + x_->Display() + " " + command + " 2>&1", &out), 0) << out;
  EXPECT_TRUE(WaitUntil([&] { return !FindWindow(*x_, "--name", "^Practice 1").empty(); }, 10s));
  Keep(Screenshot(*x_), "window_from_application_entry");
  EXPECT_EQ(Lines("Log started"), started);  // the second start touched nothing
  EXPECT_TRUE(Alive(pid_));
}

// A light box on weston's dark patterned background, wherever its shell put it: a good share of the
// screen is lighter than anything in the background.
bool BoxIsDrawn(const QImage& screen) {
  if (screen.isNull()) return false;
  int light = 0, all = 0;
  for (int y = 40; y < screen.height(); y += 4) {
    for (int x = 0; x < screen.width(); x += 4, ++all) light += screen.pixelColor(x, y).lightness() > 200;
  }
  return light * 20 > all;  // above 5%
}

// A Wayland-only session (weston): the client comes up on the compositor, not headless, and the data
// service's box shows there.
TEST_F(DesktopTest, OnAWaylandOnlyDesktopTheClientComesUpAndItsBoxShows) {
  Enqueue("DISPLAYMESSAGE", "The service will be down on Sunday.");
  WestonDisplay weston(std::getenv("XDG_RUNTIME_DIR"));
  ::setenv("WAYLAND_DISPLAY", weston.Socket().c_str(), 1);
  client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{}, temp_ / "client.out");
  ::unsetenv("WAYLAND_DISPLAY");
  pid_ = client_->pid();
  ASSERT_TRUE(WaitUntil([&] { return Lines("TDataClientManager.StartShowMessageBox") == 1; })) << practice_.Log();
  EXPECT_EQ(Lines("runs headless"), 0) << practice_.Log();
  // The box is drawn a moment after it opens.
  QImage picture;
  const bool drawn = WaitUntil([&] {
    picture = QImage(QString::fromStdString(weston.Screenshot(temp_.path())));
    return BoxIsDrawn(picture);
  });
  Keep(picture, "wayland_box");
  ASSERT_TRUE(drawn) << ReadWholeFile(temp_ / "client.out");
  ::kill(pid_, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return client_->TryWait(status); }));
}

// The disk refuses the queue when a desktop appears: memory holds its only whole copy, so the move
// waits until the queue is saved, and the work comes along.
TEST_F(DesktopTest, TheMoveOntoTheDesktopWaitsForAQueueTheDiskRefused) {
  CreateAsTheGuardianDoes();
  ASSERT_TRUE(WaitUntil([&] { return Lines("TDataClientManager.ServiceThreadFinished") == 1; })) << practice_.Log();
  // A folder in the client file's place: the file cannot be replaced. Every tick saves the queue,
  // so the ticks wait (a pause by z5ctl) while the folder takes the file's place.
  ASSERT_EQ(Control("Pause").type(), QDBusMessage::ReplyMessage);
  const std::string file = practice_.ClientFile();
  const std::string kept = ReadWholeFile(file);
  std::filesystem::remove(file);
  std::filesystem::create_directories(file + "/in the way");
  const std::filesystem::path incoming =
      std::filesystem::path(practice_.PracticeFolder()).parent_path().parent_path() / "incoming";
  std::filesystem::create_directories(incoming);
  std::ofstream(incoming / "sibling.log") << "p1,sibling data,sibling title\n";
  ASSERT_EQ(Control("Continue").type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(WaitUntil([&] { return Lines("Unable to write to " + file) >= 1; })) << practice_.Log();

  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("the move onto the desktop waits until it is") == 1; })) << practice_.Log();
  EXPECT_EQ(Lines("The data client runs on the desktop now"), 0);

  // Back in one step (the file and the folder change places), so that no save falls in between.
  const std::string back = file + ".back";
  std::ofstream(back) << kept;
  if (::renameat2(AT_FDCWD, back.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    std::filesystem::rename(file, back + ".gone");
    std::filesystem::rename(back, file);
  }
  ASSERT_TRUE(WaitUntil([&] { return Lines("The data client runs on the desktop now") == 1; })) << practice_.Log();
  EXPECT_EQ(Control("PollNow").type(), QDBusMessage::ReplyMessage);
  const auto delivered = [&] {
    for (const auto& [id, event] : Received()) {
      if (event == std::pair<std::string, std::string>{"sibling title", "sibling data"}) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil(delivered)) << practice_.Log();
  EXPECT_TRUE(WaitUntil([&] { return Status("Polling") == QLatin1String("false"); }));
  EXPECT_TRUE(object_->Call(QStringLiteral("Stop"), {false}).arguments().value(0).toBool());
  EXPECT_TRUE(WaitUntil([&] { return !Alive(pid_); }));
}

// A client the person started headless and paused with z5ctl stays paused on the desktop.
TEST_F(DesktopTest, APauseByZ5ctlOutlivesTheMoveOntoTheDesktop) {
  ChildProcess headless(Z5_DATA_CLIENT_PROGRAM, {}, temp_ / "headless.out");
  pid_ = headless.pid();
  ASSERT_TRUE(WaitUntil([&] { return Control("Pause").type() == QDBusMessage::ReplyMessage; })) << practice_.Log();
  ASSERT_EQ(Status("ServiceStatus").toStdString(), "Paused");

  BringUpDesktop();
  StartOnDesktop();
  ASSERT_TRUE(WaitUntil([&] { return Lines("The data client runs on the desktop now") == 1; })) << practice_.Log();
  EXPECT_EQ(Status("ServiceStatus").toStdString(), "Paused");
  EXPECT_EQ(Status("StartedByGuardian").toStdString(), "false");
}

// The desktop session puts its display into the user manager's environment; the client sees it there
// without any start of its own program on the desktop. One left behind by an ended session (no
// server behind it) leaves it headless.
TEST_F(DesktopTest, TheUserManagersEnvironmentBringsTheClientOntoTheDesktop) {
  // The stand-in manager answers from this process's event loop, which must run meanwhile.
  FakeSystemdManager systemd(bus_);
  systemd.environment = {QStringLiteral("HOME=/home/someone"), QStringLiteral("DISPLAY=:7")};
  CreateAsTheGuardianDoes();
  ASSERT_TRUE(SpinUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
  const auto later = std::chrono::steady_clock::now() + 5s;  // more than two looks at the environment
  SpinUntil([&] { return std::chrono::steady_clock::now() > later; });
  EXPECT_EQ(Lines("moves onto it"), 0) << practice_.Log();

  BringUpDesktop();
  const auto appeared = std::chrono::steady_clock::now();
  systemd.environment = {QStringLiteral("HOME=/home/someone"), QString::fromStdString("DISPLAY=" + x_->Display())};
  ASSERT_TRUE(SpinUntil([&] { return !Icon().empty(); })) << practice_.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - appeared, 10s);
  EXPECT_EQ(Lines("The data client runs on the desktop now"), 1) << practice_.Log();
  EXPECT_TRUE(object_->Call(QStringLiteral("Stop"), {false}).arguments().value(0).toBool());
  EXPECT_TRUE(WaitUntil([&] { return !Alive(pid_); }));
}

}  // namespace
}  // namespace z5::testing
