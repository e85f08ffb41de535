#pragma once
// What the data client needs of a desktop, kept out of the headless program so that it links no GUI
// library: the desktop's application object, and the tray, window and message boxes put on the
// form. The headless program `Z5DataClient` has none; the desktop program `Z5DataClientDesktop`
// (its own package) passes its Qt Widgets presence, and the headless program hands a start or a
// move onto a display to it (desktop_program.h).
//
// Life cycle, main thread only: ChooseDisplay, then (with a display) MakeApplication before anything
// else of Qt; Attach once the form exists; StartReach once the form is created and the log is open;
// CloseBoxes and Detach on the way out.
//
//   TQtDesktopPresence presence;
//   return RunDataClient(argc, argv, &presence);

#include <QCoreApplication>
#include <QDBusConnection>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/desktop/display_probe.h"

#include "platform/crash_reporter.h"
#include "platform/main_thread_dispatcher.h"

namespace z5 {

class TfrmDataClient;
class TDataClientConfig;

class IDesktopPresence {
 public:
  virtual ~IDesktopPresence() = default;

  // The display to run on, checked in full (ChooseDisplay); headless when none opens.
  virtual TDisplayChoice ChooseDisplay() const = 0;
  // The desktop's application object, with the reporter in its event loop; it must outlive neither.
  virtual std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv,
                                                            platform::TCrashReporter& reporter) = 0;
  // The tray icon, window and message boxes, on `form`.
  virtual void Attach(TfrmDataClient& form, TDataClientConfig& config,
                      std::shared_ptr<platform::IMainThreadDispatcher> dispatcher) = 0;
  // The tray icon where the display has a notification area, desktop notifications on `bus` where
  // it has none, followed as the area comes and goes; each change is told to `log` as it is.
  virtual void StartReach(QDBusConnection bus, std::function<void(const std::string&)> log) = 0;
  // Opens the queue window in front of the person (the application entry's way in, over the bus);
  // false when there is none to open.
  virtual bool ShowWindow() = 0;
  // Every open box answers None, so that no worker stays blocked.
  virtual void CloseBoxes() = 0;
  // The form's view cleared and the window gone.
  virtual void Detach(TfrmDataClient& form) = 0;
};

}  // namespace z5
