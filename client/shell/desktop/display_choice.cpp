#include <xcb/xcb.h>

#include <string>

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

}  // namespace

TDisplayChoice ChooseDisplay() {
  const std::string platform = QtPlatform();
  const bool xcbOnly = platform == "xcb", waylandOnly = platform.rfind("wayland", 0) == 0;
  // offscreen, vnc and the like need no display server.
  if (!platform.empty() && !xcbOnly && !waylandOnly) return {true, {}, {}};

  const TDisplayEnvironment environment = TDisplayEnvironment::OfProcess();
  const bool x = !waylandOnly && !environment.Display.empty() && XDisplayOpens(environment.Display);
  const bool compositor =
      !xcbOnly && !environment.WaylandDisplay.empty() && WaylandDisplayOpens(environment.WaylandDisplay);
  const bool plugin = compositor && WaylandPluginInstalled();
  const bool wayland = compositor && plugin;
  if (x && wayland) return {true, {}, {}};
  if (x) return {true, xcbOnly ? "" : "xcb", {}};
  if (wayland) return {true, waylandOnly ? "" : "wayland", {}};
  if (environment.Empty()) return {};
  // Only the displays the platform asked for count.
  TDisplayEnvironment named = environment;
  if (waylandOnly) named.Display.clear();
  if (xcbOnly) named.WaylandDisplay.clear();
  if (named.Empty()) named = environment;
  return {false, {}, HeadlessReason(named, compositor, plugin), compositor && !plugin};
}

}  // namespace z5
