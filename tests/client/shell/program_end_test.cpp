// The program ends whatever a window says: the Active periods dialog open with a day whose end is
// before its start (its "Time clash" box on screen), then each way the program ends. The program's
// parts as it puts them together, in this process on the offscreen platform, with its automation
// object on a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "client/service/service_event.h"
#include "client/settings/data_client_config.h"
#include "client/shell/data_client_window.h"
#include "client/shell/event_loop_end.h"
#include "client/shell/frm_active_periods.h"
#include "client/shell/frm_data_client.h"
#include "client/shell/qt_main_thread_dispatcher.h"
#include "client/shell/termination_signals.h"
#include "client/shell/z5_data_client_auto.h"
#include "dbus/local_server_host.h"
#include "dbus/z5_data_client_ids.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "tests/support/closed_port.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

// Each case is named for the test listing by its name field, and its end function is run by the
// fixture's timer 300 ms after the dialog has been rejected, while the clash box is still up.
struct EndCase {
  const char* name;
  // Ends the program as it happens in use; runs while the dialog and its clash box are open.
  std::function<void(class ProgramEndTest&)> end;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

// The constructor lays out one practice in a temporary folder and points the environment at it and
// at a private bus. It then builds config, form and window in that order, because the form takes
// the config and the window takes both. The destructor detaches the view from the form before the
// window is destroyed.
class ProgramEndTest : public ::testing::TestWithParam<EndCase> {
 public:
  ProgramEndTest() : win_(temp_ / "win/"), z5_(temp_ / "z5/"), run_(temp_ / "run") {
    for (const auto& folder : {win_, z5_ + "Practice1", run_}) std::filesystem::create_directories(folder);
    // XDG_RUNTIME_DIR must be reachable only by its owner, so it gets owner permissions alone.
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
    ::setenv("windir", win_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    // z5_ ends in a slash, so both this Z5Dir and ClientFile's concatenation land inside the z5
    // folder.
    std::ofstream(win_ + "QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" << z5_
                                        << "\nPractice_Code=P1\nPracticeName=Practice 1\n";
    std::ofstream client(ClientFile());
    // Every day is active from 01:00 to 23:00. The test later checks that Monday still reads this
    // way after the dialog is refused.
    client << "[Main]\nLoggingLevel=4\nMainLoopTimerSeconds=3600\n[ActivePeriods]\n";
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
      client << day << " start=01:00:00\n" << day << " end=23:00:00\n";
    }
    // The service URL points at a closed port, so a poll here cannot reach any service.
    client << "[Service]\nServerURL=" << closed_.Origin() << "/soap\nNextConnection="
           << SettingsDateTimeText(platform::Now() + 1) << "\n";
    client.close();
    // This queued event is what the final check looks for as the saved queue.
    Store(7, TEventCategory::Report, "Diabetes audit");

    config_ = std::make_unique<TDataClientConfig>();
    form_ = std::make_unique<TfrmDataClient>(*config_, dispatcher_, reporter_, [] { EndEventLoops(); });
    window_ = std::make_unique<TDataClientWindow>(*form_, *config_);
    form_->SetView(window_.get());
  }
  ~ProgramEndTest() override {
    form_->SetView(nullptr);
    window_.reset();
    for (const char* name : {"windir", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) ::unsetenv(name);
  }

  void Store(int id, TEventCategory category, const std::string& title) {
    TServiceEvent event;
    event.EventTime = platform::Now();
    event.Category = category;
    event.ID = id;
    event.Title = title;
    // Pending events are kept under [PendingEvents], keyed by ID, in the event's text form.
    platform::IniFile(ClientFile()).WriteString("PendingEvents", std::to_string(id), event.AsText());
  }
  // Runs a bus client that calls `member` of the data client's object (and waits for its answer).
  void BusCall(const std::string& calls) { callers_.push_back(std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", calls})); }
  // With --print-reply, dbus-send waits for the method's answer and prints it before exiting.
  static std::string Send(const std::string& member) {
    return "/usr/bin/dbus-send --session --print-reply --dest=" + std::string(kZ5DataClientBusName) + " " +
           kZ5DataClientObjectPath + " " + member;
  }

  std::string ClientFile() const { return z5_ + "Practice1/Z5DataClient.INI"; }
  std::string Client() const { return ReadWholeFile(ClientFile()); }
  TfrmDataClient& Form() { return *form_; }

 protected:
  TempFolder temp_;
  std::string win_, z5_, run_;
  PrivateBus bus_;
  ClosedPort closed_;
  std::shared_ptr<TQtMainThreadDispatcher> dispatcher_ = std::make_shared<TQtMainThreadDispatcher>();
  platform::TCrashReporter reporter_{"test_shell_program"};
  std::unique_ptr<TDataClientConfig> config_;
  std::unique_ptr<TfrmDataClient> form_;
  std::unique_ptr<TDataClientWindow> window_;
  std::vector<std::unique_ptr<ChildProcess>> callers_;
};

// A 20 ms watch looks for the Active periods dialog. The first time it sees the dialog, it gives
// Monday an end before its start, schedules the end case, and rejects the dialog so the clash box
// appears. If nothing ends the loop within 20 s, the lost timer exits it with 99.
TEST_P(ProgramEndTest, EndsWithTheDialogRefusingToCloseAndKeepsTheQueue) {
  ASSERT_TRUE(form_->FormCreate({}, 0));
  TZ5DataClientAuto automation(*form_);
  localserver::TLocalServerHost host(bus_.Connection(), QString::fromLatin1(kZ5DataClientBusName),
                                     QString::fromLatin1(kZ5DataClientObjectPath));
  ASSERT_TRUE(host.Serve(&automation)) << host.Error().toStdString();
  QObject::connect(&host, &localserver::TLocalServerHost::LastHolderGone, form_.get(), [this] { form_->Terminate(); });
  TTerminationSignals stops([this] { form_->Terminate(); });

  QString shownWhenEnded;
  bool dialogSeen = false;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TfrmActivePeriods*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialogSeen) return;
    dialogSeen = true;
    dialog->StartEdit(2).setTime(QTime(22, 0));  // Monday 22:00 to 02:00
    dialog->EndEdit(2).setTime(QTime(2, 0));
    QTimer::singleShot(300, [&] {
      // This captures what is modal at the moment of ending; the test expects the clash box's
      // text.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) shownWhenEnded = box->text();
      GetParam().end(*this);
    });
    dialog->reject();  // refused: the clash box stays open until the program ends
  });
  watch.start();
  // Opening the menu from a zero timer runs it inside the event loop started below, so the
  // dialog's and the box's loops nest within it.
  QTimer::singleShot(0, [this] { form_->mnuActivePeriodsClick(); });
  QTimer lost;  // the end was lost
  lost.setSingleShot(true);
  QObject::connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  lost.start(20000);
  const int status = QApplication::exec();
  watch.stop();
  lost.stop();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(shownWhenEnded.startsWith(QStringLiteral("Time clash"))) << shownWhenEnded.toStdString();
  // The end has closed both the box and the dialog.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The client file is read only after the dispatcher is shut down and FormDestroy has run.
  dispatcher_->Shutdown();
  form_->FormDestroy();
  const std::string client = Client();
  EXPECT_NE(client.find("Diabetes audit"), std::string::npos) << client;  // the queue, saved
  // The 22:00 start typed into the rejected dialog must appear nowhere in the file.
  EXPECT_NE(client.find("Monday start=01:00:00"), std::string::npos) << client;  // nothing of the dialog stored
  EXPECT_EQ(client.find("22:00:00"), std::string::npos) << client;
}

const EndCase kEnds[] = {
    {"Exit", [](ProgramEndTest& t) { t.Form().mnuExitClick(); }},
    {"QuitFromTheDataService",
     [](ProgramEndTest& t) {
       // Carried out at a tick; the program ends once the poll after it is over.
       t.Store(9, TEventCategory::Command, "QUIT");
       // QUIT is written as pending command 9 and read in by the manager, so the tick that follows
       // has it to act on.
       t.Form().Manager()->ReadEvents();
       t.Form().TimerTimer();
       t.Form().mnuPollServiceClick();
     }},
    {"StopFromTheGuardian",
     [](ProgramEndTest& t) {
       // The && makes Stop go out only after Start has been answered successfully.
       t.BusCall(ProgramEndTest::Send("com.corvidsoft.Z5DataClient.IZ5DataClientAuto.Start") + " && " +
                 ProgramEndTest::Send("com.corvidsoft.Z5DataClient.IZ5DataClientAuto.Stop boolean:false"));
     }},
    {"LastHolderLeaves",
     [](ProgramEndTest& t) { t.BusCall(ProgramEndTest::Send("com.corvidsoft.LocalServer.Hold")); }},
    {"Sigterm", [](ProgramEndTest&) { ::kill(::getpid(), SIGTERM); }},
};

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(EachWay, ProgramEndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::testing
