#pragma once
// A desktop for tests: a real X server (Xvfb) on a display number of its own, a real notification
// area (trayer, tint2 or xfce4-panel) on it, pictures of its screen, and xdotool to click and type on it as a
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
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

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
      // The server that answers must be ours: another test's may have taken the number meanwhile.
      if (WaitUntil([&] { return (Opens() && Ours(n)) || !Running(); }) && Running()) return;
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
  // Its lock file names our server's process.
  bool Ours(const std::string& number) const {
    std::ifstream lock("/tmp/.X" + number + "-lock");
    long pid = 0;
    return lock >> pid && pid == server_->pid();
  }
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

// Whether a name has an owner on the session bus of this process's environment.
inline bool SessionBusNameOwned(const std::string& name) {
  std::string out;
  RunShell("/usr/bin/gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
           "--method org.freedesktop.DBus.NameHasOwner " + name + " 2>/dev/null",
           &out);
  return out.find("true") != std::string::npos;
}

// A panel with a notification area at the top right of the screen, as the desktops Debian ships
// bring it: trayer and tint2 (XEmbed system trays), xfce4-panel (its notification area hosts
// StatusNotifierItems over the session bus, beside XEmbed icons; its settings come from an xfconfd of
// its own).
class TrayHost {
 public:
  enum class Kind { Trayer, Tint2, XfcePanel };

  explicit TrayHost(const XvfbDisplay& x, Kind kind = Kind::Trayer) : x_(x), kind_(kind) {
    std::vector<std::string> environment = {"DISPLAY=" + x.Display(), "XDG_CONFIG_HOME=" + config_.path()};
    switch (kind) {
      case Kind::Trayer:
        Start("/usr/bin/trayer",
              {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--heighttype", "pixel",
               "--height", "28", "--SetDockType", "true", "--transparent", "false", "--tint", "0xd8d8d8",
               "--iconspacing", "4"},
              environment);
        break;
      case Kind::Tint2:
        WriteFile(config_ / "tint2rc", kTint2Config);
        Start("/usr/bin/tint2", {"-c", config_ / "tint2rc"}, environment);
        break;
      case Kind::XfcePanel:
        std::filesystem::create_directories(config_ / "xfce4/xfconf/xfce-perchannel-xml");
        WriteFile(config_ / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kXfcePanelConfig);
        settings_ = std::make_unique<ChildProcess>("/usr/bin/env", Arguments(environment, kXfconfd, {}), "/dev/null");
        // Else the panel has the bus start one that reads the user's own settings, or none at all.
        if (!WaitUntil([] { return SessionBusNameOwned("org.xfce.Xfconf"); }, std::chrono::seconds(30))) {
          throw std::runtime_error("xfconfd did not take its bus name");
        }
        Start("/usr/bin/xfce4-panel", {"--disable-wm-check"}, environment);
        break;
    }
    // tint2 and the panel take some seconds to come up on a busy machine. A panel that ended at once
    // (under load trayer was seen to find the new display unopenable) is started again, twice at most.
    int starts = 1;
    const auto up = [&] {
      int status = 0;
      if (panel_->TryWait(status) && starts < 3) {
        ++starts;
        Start(program_, arguments_, environment_);
      }
      return !Window().empty();
    };
    if (!WaitUntil(up, std::chrono::seconds(60))) {
      throw std::runtime_error(Name() + " did not come up: " + ReadWholeFile(config_ / "panel.out"));
    }
    // Its notification area hosts StatusNotifierItems once it has put the watcher on the bus.
    if (kind == Kind::XfcePanel &&
        !WaitUntil([] { return SessionBusNameOwned("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(30))) {
      throw std::runtime_error("xfce4-panel put no StatusNotifierWatcher on the bus");
    }
  }
  ~TrayHost() {
    for (auto* process : {panel_.get(), settings_.get()}) {
      if (process == nullptr) continue;
      ::kill(process->pid(), SIGTERM);
      process->Wait();
    }
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  Kind kind() const { return kind_; }
  std::string Name() const {
    return kind_ == Kind::Trayer ? "trayer" : kind_ == Kind::Tint2 ? "tint2" : "xfce4-panel";
  }
  // The panel's window id for xdotool.
  std::string Window() const {
    const char* pattern = kind_ == Kind::Trayer ? "^trayer$" : kind_ == Kind::Tint2 ? "^tint2$" : "^Xfce4-panel$";
    return FindWindow(x_, "--class", pattern);
  }
  QRect Geometry() const { return WindowGeometry(x_, Window()); }

 private:
  static constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
  static constexpr const char* kTint2Config =
      "rounded = 0\nborder_width = 0\nbackground_color = #d8d8d8 100\nborder_color = #d8d8d8 100\n"
      "panel_items = S\npanel_monitor = all\npanel_position = top right horizontal\npanel_size = 120 28\n"
      "panel_padding = 4 2 4\npanel_background_id = 1\npanel_layer = top\nwm_menu = 0\n"
      "systray_padding = 2 2 4\nsystray_background_id = 0\nsystray_icon_size = 22\nsystray_monitor = 1\n";
  // One small panel at the top right holding the notification area only.
  static constexpr const char* kXfcePanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=2;x=640;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

  static void WriteFile(const std::string& path, const char* text) { std::ofstream(path) << text; }
  static std::vector<std::string> Arguments(const std::vector<std::string>& environment, const std::string& program,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> all = environment;
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
  void Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
    program_ = program, arguments_ = arguments, environment_ = environment;
    panel_ = std::make_unique<ChildProcess>("/usr/bin/env", Arguments(environment, program, arguments),
                                            config_ / "panel.out");
  }

  const XvfbDisplay& x_;
  Kind kind_;
  TempFolder config_;
  std::unique_ptr<ChildProcess> settings_;
  std::unique_ptr<ChildProcess> panel_;
  std::string program_;  // how the panel was started, to start it again
  std::vector<std::string> arguments_, environment_;
};

// Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW); this bare server
// has no window manager to click.
inline void CloseWindow(const XvfbDisplay& x, const std::string& window) {
  xcb_connection_t* connection = xcb_connect(x.Display().c_str(), nullptr);
  if (xcb_connection_has_error(connection) == 0 && !window.empty()) {
    auto atom = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
      free(reply);
      return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(std::stoul(window));
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
}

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
