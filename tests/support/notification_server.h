#pragma once
// A real freedesktop notification server from Debian (dunst) on the test's display and session bus.
// Its notifications open at the top right; a left click on one invokes its default action and closes
// it, as a person answers a notification.
//
//   NotificationServer server(x);           // owns org.freedesktop.Notifications once made
//   std::string id = server.Window();       // the shown notification, for xdotool and pictures

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x_session.h"

namespace z5::testing {

class NotificationServer {
 public:
  explicit NotificationServer(const XvfbDisplay& x) : x_(x) {
    std::ofstream(config_ / "dunstrc") << kConfig;
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"DISPLAY=" + x.Display(), "XDG_CONFIG_HOME=" + config_.path(), "/usr/bin/dunst",
                                 "-config", config_ / "dunstrc"},
        config_ / "dunst.out");
    // dunst takes the bus name once its display is open.
    if (!WaitUntil([] { return SessionBusNameOwned("org.freedesktop.Notifications"); }, std::chrono::seconds(30))) {
      throw std::runtime_error("dunst did not take the notification service's name");
    }
  }
  ~NotificationServer() {
    ::kill(server_->pid(), SIGTERM);
    server_->Wait();
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // The window of the notifications on screen, or "" while none is shown.
  std::string Window() const { return FindWindow(x_, "--class", "^Dunst$"); }

 private:
  static constexpr const char* kConfig =
      "[global]\n"
      "    origin = top-right\n    offset = 8x8\n    width = 300\n    font = DejaVu Sans 9\n"
      "    frame_width = 1\n    frame_color = \"#5a5a5a\"\n    separator_height = 2\n    padding = 8\n"
      "    horizontal_padding = 8\n    icon_position = off\n    markup = full\n    format = \"<b>%s</b>\\n%b\"\n"
      "    mouse_left_click = do_action, close_current\n    show_indicators = no\n"
      "[urgency_low]\n    background = \"#f4f4f4\"\n    foreground = \"#202020\"\n    timeout = 0\n"
      "[urgency_normal]\n    background = \"#f4f4f4\"\n    foreground = \"#202020\"\n    timeout = 0\n"
      "[urgency_critical]\n    background = \"#fff3e0\"\n    foreground = \"#202020\"\n    frame_color = \"#c05000\"\n"
      "    timeout = 0\n";

  const XvfbDisplay& x_;
  TempFolder config_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace z5::testing
