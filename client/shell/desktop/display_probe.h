#pragma once

#include <string>
#include <vector>

namespace z5 {

// The variables that put a program on a graphical session.
struct TDisplayEnvironment {
  std::string Display;         // DISPLAY (X11)
  std::string XAuthority;      // XAUTHORITY
  std::string WaylandDisplay;  // WAYLAND_DISPLAY
  std::string SessionType;     // XDG_SESSION_TYPE

  bool Empty() const { return Display.empty() && WaylandDisplay.empty(); }
  bool operator==(const TDisplayEnvironment&) const = default;
  // "DISPLAY=:1" and/or "WAYLAND_DISPLAY=wayland-0", for the log.
  std::string Describe() const;

  // Taken from this process's environment, or from "NAME=value" lines (the user manager's).
  static TDisplayEnvironment OfProcess();
  static TDisplayEnvironment OfAssignments(const std::vector<std::string>& assignments);
};

// What the program's application object runs on, decided before it is made: Qt ends the process when
// the display it is told to use cannot be opened, so a display left behind by an ended session must
// be found out here.
struct TDisplayChoice {
  bool Desktop = false;
  std::string Platform;  // the Qt platform to ask for ("xcb", "wayland"), empty: Qt's own choice
  std::string Reason;    // why the program runs headless although a display was named
  // Headless only because Qt's Wayland plugin is missing beside a compositor that is up: the display
  // is taken as soon as the plugin is installed, not set aside as one that failed.
  bool MissingPlugin = false;
};

// The log line of a headless start although `environment` names a display: which of its displays
// failed and how (an X server that does not open; no Wayland compositor, or no Qt plugin for one).
std::string HeadlessReason(const TDisplayEnvironment& environment, bool compositorUp, bool waylandPlugin);

// Whether Qt's Wayland platform plugin is installed (package qt6-wayland).
bool WaylandPluginInstalled();

// Opens (and closes again) the displays this process's environment names; a platform named in
// QT_QPA_PLATFORM other than xcb or wayland (offscreen, vnc) is taken as it stands. X11 through
// libxcb: this one is the desktop program's (display_choice.cpp), the headless one links no X
// library.
TDisplayChoice ChooseDisplay();

// Whether a Wayland compositor takes a connection on the socket `name` (WAYLAND_DISPLAY).
bool WaylandDisplayOpens(const std::string& name);

// The Qt platform QT_QPA_PLATFORM asks for first ("xcb", "offscreen"), empty when none.
std::string QtPlatform();

// Whether the desktop program would have something to run on: a display server listening where the
// environment points, or a Qt platform that needs none (offscreen). Cheap, no X library; the
// headless program hands over on it and the desktop program makes the full check.
bool DesktopWanted();

// Whether a display server the program can use listens where `display` points; cheap, without
// talking to it. A Wayland compositor counts only while Qt's Wayland plugin is installed
// (`waylandPlugin`). The full check (authorisation and all) is the one ChooseDisplay makes.
bool DisplayServerListens(const TDisplayEnvironment& display, bool waylandPlugin = WaylandPluginInstalled());

}  // namespace z5
