#pragma once
// The desktop program's side of the seam IDesktopPresence (Qt Widgets): QApplication (the program
// lives in the tray, so closing the last window does not end it), the tray icon and window
// (TDataClientWindow), the message boxes (TQtMessageBoxService) and, from StartReach on, the
// TDesktopReach (desktop/desktop_reach.h) that picks tray or desktop notifications; it owns them
// all. See desktop_presence.h for the life cycle.
//
//   TQtDesktopPresence presence;
//   return RunDataClient(argc, argv, &presence);

#include <memory>

#include "client/shell/data_client_window.h"
#include "client/shell/desktop/desktop_reach.h"
#include "client/shell/desktop_presence.h"
#include "client/shell/qt_message_box_service.h"

namespace z5 {

class TQtDesktopPresence : public IDesktopPresence {
 public:
  TDisplayChoice ChooseDisplay() const override;
  std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, platform::TCrashReporter& reporter) override;
  void Attach(TfrmDataClient& form, TDataClientConfig& config,
              std::shared_ptr<platform::IMainThreadDispatcher> dispatcher) override;
  void StartReach(QDBusConnection bus, std::function<void(const std::string&)> log) override;
  bool ShowWindow() override;
  void CloseBoxes() override;
  void Detach(TfrmDataClient& form) override;

 private:
  std::shared_ptr<TQtMessageBoxService> boxes_;
  std::unique_ptr<TDataClientWindow> window_;
  std::unique_ptr<TDesktopReach> reach_;  // points at the window and the boxes: gone before them
};

}  // namespace z5
