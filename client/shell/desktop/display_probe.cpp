/*
 * Cheap probes of the display servers an environment names, made without a GUI library. X11 and
 * Wayland are checked by connecting a Unix stream socket and closing it at once, and the Qt plugin
 * by listing the plugin directory. Around them sit the parsing of QT_QPA_PLATFORM and of
 * environment assignments, and the log text of a headless start.
 */
#include "client/shell/desktop/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace z5 {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Connects a stream socket to `path`; a leading '@' names an abstract socket.
bool Connects(const std::string& path) {
  // The address is zero-filled, and the length passed to connect counts the family field plus the
  // path bytes but no terminator. This keeps trailing zeros out of an abstract name.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

std::string WaylandSocket(const std::string& name) {
  // An absolute name is the socket path itself, and a relative one lies in XDG_RUNTIME_DIR.
  // Without that variable the empty result makes Connects fail.
  if (!name.empty() && name[0] == '/') return name;
  const std::string runtime = Variable("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::string() : runtime + "/" + name;
}

}  // namespace

// Wayland has no handshake to pass: a socket that takes the connection is a compositor.
bool WaylandDisplayOpens(const std::string& name) { return Connects(WaylandSocket(name)); }

bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  // Any file whose name starts with libqwayland in the platforms directory of Qt's plugin path
  // counts.
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

std::string HeadlessReason(const TDisplayEnvironment& environment, bool compositorUp, bool waylandPlugin) {
  std::string text;
  if (!environment.Display.empty()) text = "The display DISPLAY=" + environment.Display + " cannot be opened";
  if (!environment.WaylandDisplay.empty()) {
    const std::string wayland = "WAYLAND_DISPLAY=" + environment.WaylandDisplay;
    text += text.empty() ? "The display " + wayland : " and " + wayland;
    if (!compositorUp) {
      // The prefix test tells whether the X display was already named. DISPLAY=:1 and
      // WAYLAND_DISPLAY=wayland-0 with no compositor give "The display DISPLAY=:1 cannot be opened
      // and WAYLAND_DISPLAY=wayland-0 cannot be opened either (no Wayland compositor answers
      // there)".
      text += text.rfind("The display WAYLAND", 0) == 0 ? " cannot be opened" : " cannot be opened either";
      text += " (no Wayland compositor answers there)";
    } else if (!waylandPlugin) {
      text += " has its compositor, but Qt's Wayland plugin is not installed (package qt6-wayland)";
    }
  }
  return text + ": the data client runs headless";
}

std::string QtPlatform() {
  const std::string platform = Variable("QT_QPA_PLATFORM");
  // Only the first entry of a list is kept: "wayland;xcb" gives "wayland", and a value with no
  // separator is returned whole.
  return platform.substr(0, platform.find_first_of(";:"));
}

bool DesktopWanted() {
  const std::string platform = QtPlatform();
  if (!platform.empty() && platform != "xcb" && platform.rfind("wayland", 0) != 0) return true;
  return DisplayServerListens(TDisplayEnvironment::OfProcess());
}

std::string TDisplayEnvironment::Describe() const {
  std::string text;
  if (!Display.empty()) text = "DISPLAY=" + Display;
  if (!WaylandDisplay.empty()) text += (text.empty() ? "" : " ") + std::string("WAYLAND_DISPLAY=") + WaylandDisplay;
  return text;
}

TDisplayEnvironment TDisplayEnvironment::OfProcess() {
  return {Variable("DISPLAY"), Variable("XAUTHORITY"), Variable("WAYLAND_DISPLAY"), Variable("XDG_SESSION_TYPE")};
}

TDisplayEnvironment TDisplayEnvironment::OfAssignments(const std::vector<std::string>& assignments) {
  TDisplayEnvironment environment;
  for (const auto& assignment : assignments) {
    const auto equals = assignment.find('=');
    // Lines without '=' are skipped. The split is at the first '=', so a value may contain more,
    // and a later line for the same name overrides an earlier one.
    if (equals == std::string::npos) continue;
    const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    if (name == "DISPLAY") environment.Display = value;
    if (name == "XAUTHORITY") environment.XAuthority = value;
    if (name == "WAYLAND_DISPLAY") environment.WaylandDisplay = value;
    if (name == "XDG_SESSION_TYPE") environment.SessionType = value;
  }
  return environment;
}

bool DisplayServerListens(const TDisplayEnvironment& display, bool waylandPlugin) {
  if (waylandPlugin && !display.WaylandDisplay.empty() && WaylandDisplayOpens(display.WaylandDisplay)) return true;
  if (display.Display.empty()) return false;
  const auto colon = display.Display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.Display.substr(0, colon);
  // Across the network: only the full check can tell.
  if (!host.empty() && host != "unix") return true;
  // The screen suffix is cut off: ":1.0" gives "1", and ":1" (no dot) gives "1" as well, while
  // "unix:1" counts as local. The abstract socket is tried before the file in /tmp/.X11-unix.
  const std::string number = display.Display.substr(colon + 1, display.Display.find('.', colon) - colon - 1);
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return Connects("@" + socket) || Connects(socket);
}

}  // namespace z5
