#pragma once

#include <QDBusConnection>
#include <chrono>
#include <functional>
#include <string>

#include "client/shell/desktop/desktop_notices.h"
#include "client/shell/desktop/tray_presence.h"

namespace z5 {

class TDataClientWindow;
class TQtMessageBoxService;

// How the data client on a desktop reaches the person (not to be confused with the desktop presence,
// IDesktopPresence in desktop_presence.h, the seam between the headless and the desktop program,
// whose Qt Widgets side TQtDesktopPresence owns one of these): the tray icon where the desktop has a
// notification area, desktop notifications where it has none (or while its panel is gone). It
// follows the notification area as it comes and goes, logs each change as it is, and hands the
// window's status and each opened box to the notices while they speak.
//
// Ownership: made after the window and the boxes, which it points at, and gone before them (it
// unhooks itself). Main thread only.
//
//   TDesktopReach reach(bus, window, *boxes, [](const std::string& line) { Info(line); });
//   reach.Start();
class TDesktopReach {
 public:
  using LogHandler = std::function<void(const std::string&)>;

  TDesktopReach(QDBusConnection bus, TDataClientWindow& window, TQtMessageBoxService& boxes, LogHandler log);
  ~TDesktopReach();
  TDesktopReach(const TDesktopReach&) = delete;
  TDesktopReach& operator=(const TDesktopReach&) = delete;

  void Start() { tray_.Start(); }

  // How often the notification area is looked for, and how long a session's panel may take to come
  // up before the client says there is none (tint2 takes a few seconds on a busy machine).
  static constexpr std::chrono::seconds kLookInterval{2};
  static constexpr std::chrono::seconds kGrace{10};

 private:
  TDataClientWindow& window_;
  TQtMessageBoxService& boxes_;
  LogHandler log_;
  TDesktopNotices notices_;
  TTrayPresence tray_;
};

}  // namespace z5
