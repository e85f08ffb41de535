// The pieces of the data client's move between headless and a desktop that need no desktop: the
// record that crosses the exec, and the watch's rules for which displays count.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <functional>
#include <vector>

#include "client/shell/desktop/desktop_hand_over.h"
#include "client/shell/desktop/desktop_watch.h"
#include "client/shell/desktop/display_probe.h"
#include "client/shell/desktop/tray_presence.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

TEST(HandOverState, CrossesAsWrittenAndAnythingElseCountsForNothing) {
  const THandOverState state{7, true, 1, {":1.4", ":1.12"}};
  const auto back = THandOverState::Decode(state.Encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->LockFd, 7);
  EXPECT_TRUE(back->COMMode);
  EXPECT_EQ(back->ServiceStatus, 1);
  EXPECT_EQ(back->Holders, (std::vector<std::string>{":1.4", ":1.12"}));
  EXPECT_FALSE(back->QuitRequest);
  EXPECT_TRUE(THandOverState::Decode("lock=3;com=0;status=0;holders="));
  // A quit that was asked for and not yet carried out crosses too.
  THandOverState quitting = state;
  quitting.QuitRequest = true;
  const auto quit = THandOverState::Decode(quitting.Encode());
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->QuitRequest);
  EXPECT_EQ(quit->Holders, state.Holders);
  // So does the retry after a failed login, to the millisecond and beyond.
  THandOverState retrying = state;
  retrying.RetryConnection = 46371.604166666664;
  const auto retry = THandOverState::Decode(retrying.Encode());
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->RetryConnection, retrying.RetryConnection);
  EXPECT_FALSE(retry->QuitRequest);

  for (const char* text : {"", "lock=3", "lock=x;com=0;status=0;holders=", "lock=3;com=0;status=9;holders=",
                           "lock=3;com=0;status=0;holders=;extra=1", "lock=3;com=0;status=0;holders=:1.2;status=1",
                           "lock=3;com=0;status=0;holders=;quit=yes", "lock=3;com=0;status=0;holders=;retry=-1",
                           "lock=3;com=0;status=0;holders=;retry=4x", "lock=3;com=0;status=0;holders=;retry=nan",
                           "garbage"}) {
    EXPECT_FALSE(THandOverState::Decode(text)) << text;
  }
}

TEST(DisplayEnvironment, TakesTheDisplayVariablesFromAnEnvironment) {
  const auto display = TDisplayEnvironment::OfAssignments(
      {"HOME=/home/a", "DISPLAY=:1", "XAUTHORITY=/run/user/1000/gdm/Xauthority", "WAYLAND_DISPLAY=wayland-0",
       "XDG_SESSION_TYPE=wayland", "broken", "DISPLAYX=:9"});
  EXPECT_EQ(display, (TDisplayEnvironment{":1", "/run/user/1000/gdm/Xauthority", "wayland-0", "wayland"}));
  EXPECT_EQ(display.Describe(), "DISPLAY=:1 WAYLAND_DISPLAY=wayland-0");
  EXPECT_TRUE(TDisplayEnvironment::OfAssignments({"HOME=/home/a"}).Empty());
}

// A compositor's socket in a runtime folder of the test's own.
class WaylandSocket {
 public:
  explicit WaylandSocket(const std::string& path) : path_(path) { Listen(); }
  ~WaylandSocket() { Close(); }
  void Listen() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd_, 8), 0);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Only a display with a server behind it is passed on; one that failed is not passed on again until
// its server has gone away in between.
TEST(DesktopWatch, PassesOnListeningDisplaysAndNotOneThatFailedUntilItsServerWentAway) {
  testing::TempFolder runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  int passed = 0;
  TDesktopWatch watch(QDBusConnection(QString()), std::chrono::seconds(2),
                      [&](const TDisplayEnvironment&) { ++passed; });
  const TDisplayEnvironment wayland{"", "", "wayland-7", "wayland"};
  const TDisplayEnvironment deadX{":4711", "", "", ""};

  EXPECT_FALSE(watch.Offer({}));
  EXPECT_FALSE(watch.Offer(deadX));
  EXPECT_FALSE(watch.Offer(wayland));  // nothing listens yet
  EXPECT_EQ(passed, 0);

  WaylandSocket compositor(runtime / "wayland-7");
  EXPECT_TRUE(watch.Offer(wayland));
  EXPECT_EQ(passed, 1);

  watch.Reject(wayland);  // the program started for it could not open it
  EXPECT_FALSE(watch.Offer(wayland));
  compositor.Close();
  EXPECT_FALSE(watch.Offer(wayland));
  compositor.Listen();  // a new session on the same socket
  EXPECT_TRUE(watch.Offer(wayland));
  EXPECT_EQ(passed, 2);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The headless start's log line says which display failed and how.
TEST(DisplayProbe, TheHeadlessLineSaysWhichDisplayFailedAndWhy) {
  struct Case {
    TDisplayEnvironment environment;
    bool compositorUp, waylandPlugin;
    std::string line;
  } cases[] = {
      {{":4711", "", "", ""}, false, true, "The display DISPLAY=:4711 cannot be opened: the data client runs headless"},
      {{"", "", "wayland-1", ""}, false, true,
       "The display WAYLAND_DISPLAY=wayland-1 cannot be opened (no Wayland compositor answers there): the data client "
       "runs headless"},
      {{"", "", "wayland-1", ""}, true, false,
       "The display WAYLAND_DISPLAY=wayland-1 has its compositor, but Qt's Wayland plugin is not installed (package "
       "qt6-wayland): the data client runs headless"},
      {{":1", "", "wayland-1", ""}, false, true,
       "The display DISPLAY=:1 cannot be opened and WAYLAND_DISPLAY=wayland-1 cannot be opened either (no Wayland "
       "compositor answers there): the data client runs headless"},
      {{":1", "", "wayland-1", ""}, true, false,
       "The display DISPLAY=:1 cannot be opened and WAYLAND_DISPLAY=wayland-1 has its compositor, but Qt's Wayland "
       "plugin is not installed (package qt6-wayland): the data client runs headless"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadlessReason(c.environment, c.compositorUp, c.waylandPlugin), c.line);
}

// A compositor without Qt's plugin is no display the client can move to, so the watch does not pass
// it on and set it aside: at its next look after the plugin's installation it does.
TEST(DesktopWatch, ACompositorCountsOnceQtsWaylandPluginIsThere) {
  testing::TempFolder runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  WaylandSocket compositor(runtime / "wayland-8");
  const TDisplayEnvironment wayland{"", "", "wayland-8", "wayland"};
  EXPECT_FALSE(DisplayServerListens(wayland, false));
  EXPECT_TRUE(DisplayServerListens(wayland, true));
  EXPECT_EQ(DisplayServerListens(wayland), WaylandPluginInstalled());
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Runs the event loop until `done` holds or a generous deadline passes.
bool SpinFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A panel that comes up with the session is waited for before the client says there is none; later
// changes are told as they happen, each once.
TEST(TrayPresence, TellsEachChangeOnceAndAMissingAreaOnlyAfterTheGrace) {
  bool area = false;
  std::vector<bool> told;
  {
    TTrayPresence tray(std::chrono::milliseconds(10), std::chrono::hours(1), [&](bool shown) { told.push_back(shown); },
                       [&] { return area; });
    tray.Start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(told.empty());  // still within the grace: the panel may be on its way
    EXPECT_FALSE(tray.Available().has_value());
    area = true;
    ASSERT_TRUE(SpinFor([&] { return told.size() == 1; }));
    area = false;  // the panel ends: no grace now
    ASSERT_TRUE(SpinFor([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
  }
  told.clear();
  TTrayPresence none(
      std::chrono::milliseconds(10), std::chrono::milliseconds(50), [&](bool shown) { told.push_back(shown); },
      [] { return false; });
  none.Start();
  ASSERT_TRUE(SpinFor([&] { return !told.empty(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(told, std::vector<bool>{false});
}

}  // namespace
}  // namespace z5
