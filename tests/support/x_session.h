#pragma once
// A desktop for tests: a real X server (Xvfb) on a display number of its own, a real XEmbed
// notification area (trayer) on it, pictures of its screen, and xdotool to click and type on it as a
// person would. Programs started with DISPLAY set to Display() show up there.
//
//   XvfbDisplay x;                 // :N, gone with the object
//   TrayHost tray(x);              // the panel with the notification area at the top right
//   ::setenv("DISPLAY", x.Display().c_str(), 1);
//   Screenshot(x, "tray.png");  Xdotool(x, "key Down Return");

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell_run.h"

namespace z5::testing {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    // A number no other server here uses; the test's process id keeps parallel tests apart.
    for (int number = 100 + ::getpid() % 800, tries = 0; tries < 50; ++number, ++tries) {
      const std::string n = std::to_string(number);
      if (std::filesystem::exists("/tmp/.X" + n + "-lock") || std::filesystem::exists("/tmp/.X11-unix/X" + n)) {
        continue;
      }
      display_ = ":" + n;
      server_ = std::make_unique<ChildProcess>(
          "/usr/bin/Xvfb", std::vector<std::string>{display_, "-screen", "0", "640x400x24", "-nolisten", "tcp"},
          "/dev/null");
      if (WaitUntil([&] { return Opens() || !Running(); }) && Running()) return;
      server_.reset();
    }
    throw std::runtime_error("no Xvfb display could be started");
  }
  ~XvfbDisplay() { Stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& Display() const { return display_; }
  // The desktop session ends: its X server goes.
  void Stop() {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM);
    server_->Wait();
    server_.reset();
  }

  bool Opens() const {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
  }

 private:
  bool Running() {
    int status = 0;
    return server_ && !server_->TryWait(status);
  }

  std::string display_;
  std::unique_ptr<ChildProcess> server_;
};

// Runs xdotool on the display; answers its exit status and collects its output.
inline int Xdotool(const XvfbDisplay& x, const std::string& arguments, std::string* output = nullptr) {
  return RunShell("DISPLAY=" + x.Display() + " /usr/bin/xdotool " + arguments + " 2>/dev/null", output);
}

// The geometry of a window xdotool knows by its id.
inline QRect WindowGeometry(const XvfbDisplay& x, const std::string& window) {
  std::string text;
  if (Xdotool(x, "getwindowgeometry --shell " + window, &text) != 0) return {};
  auto value = [&](const std::string& name) {
    const auto at = text.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + name.size() + 1));
  };
  return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

// The first visible window whose name matches `pattern` (a regular expression), or "".
inline std::string FindWindow(const XvfbDisplay& x, const std::string& how, const std::string& pattern) {
  std::string ids;
  Xdotool(x, "search --onlyvisible " + how + " " + ShellQuote(pattern), &ids);
  return ids.substr(0, ids.find('\n'));
}

// The panel with a notification area (XEmbed system tray) across the top right of the screen.
class TrayHost {
 public:
  explicit TrayHost(const XvfbDisplay& x) : x_(x) {
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    trayer_ = std::make_unique<ChildProcess>(
        "/usr/bin/trayer",
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                 "--heighttype", "pixel", "--height", "28", "--SetDockType", "true",
                                 "--transparent", "false", "--tint", "0xd8d8d8", "--iconspacing", "4"},
        "/dev/null");
    ::unsetenv("DISPLAY");
    if (!WaitUntil([&] { return !Window().empty(); })) throw std::runtime_error("trayer did not come up");
  }
  ~TrayHost() {
    if (trayer_) ::kill(trayer_->pid(), SIGTERM);
  }

  // The panel's window id for xdotool.
  std::string Window() const { return FindWindow(x_, "--class", "^trayer$"); }
  QRect Geometry() const { return WindowGeometry(x_, Window()); }

 private:
  const XvfbDisplay& x_;
  std::unique_ptr<ChildProcess> trayer_;
};

// A picture of the whole screen, or of `area` of it.
inline QImage Screenshot(const XvfbDisplay& x, QRect area = {}) {
  xcb_connection_t* connection = xcb_connect(x.Display().c_str(), nullptr);
  QImage picture;
  if (xcb_connection_has_error(connection) == 0) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (area.isEmpty()) area = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    auto* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr);
    if (reply != nullptr) {
      // 24-bit depth comes as 32 bits a pixel, blue first: Qt's RGB32 on this machine.
      picture = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
      free(reply);
    }
  }
  xcb_disconnect(connection);
  return picture;
}

}  // namespace z5::testing
