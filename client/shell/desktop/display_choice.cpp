#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>

#include "client/shell/desktop/display_probe.h"

namespace z5 {
namespace {

// X11 protocol, authorisation and all, as the application object would open it.
bool XDisplayOpens(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

}  // namespace

TDisplayChoice ChooseDisplay() {
  const std::string platform = QtPlatform();
  const bool xcbOnly = platform == "xcb", waylandOnly = platform.rfind("wayland", 0) == 0;
  // offscreen, vnc and the like need no display server.
  if (!platform.empty() && !xcbOnly && !waylandOnly) return {true, {}, {}};

  const TDisplayEnvironment environment = TDisplayEnvironment::OfProcess();
  const bool x = !waylandOnly && !environment.Display.empty() && XDisplayOpens(environment.Display);
  const bool wayland = !xcbOnly && !environment.WaylandDisplay.empty() &&
                       WaylandDisplayOpens(environment.WaylandDisplay) && WaylandPluginInstalled();
  if (x && wayland) return {true, {}, {}};
  if (x) return {true, xcbOnly ? "" : "xcb", {}};
  if (wayland) return {true, waylandOnly ? "" : "wayland", {}};
  if (environment.Empty()) return {};
  return {false, {}, "The display " + environment.Describe() + " cannot be opened: the data client runs headless"};
}

}  // namespace z5
