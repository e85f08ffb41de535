/*
 * Builds and owns the desktop side of the data client: a crash-guarded QApplication, message boxes
 * that show on the main thread, the tray window and the reach object. Attach hands the form its
 * boxes and view. StartReach needs both to exist, and Detach takes them back in reverse order.
 */
#include "client/shell/qt_desktop_presence.h"

#include <QApplication>

#include "client/shell/crash_guarded_application.h"
#include "client/shell/frm_data_client.h"

namespace z5 {

TDisplayChoice TQtDesktopPresence::ChooseDisplay() const { return z5::ChooseDisplay(); }

std::unique_ptr<QCoreApplication> TQtDesktopPresence::MakeApplication(int& argc, char** argv,
                                                                      platform::TCrashReporter& reporter) {
  auto gui = std::make_unique<TCrashGuardedApplication<QApplication>>(argc, argv, reporter);
  // The program lives in the tray: closing the last box or window does not end it.
  gui->setQuitOnLastWindowClosed(false);
  return gui;
}

void TQtDesktopPresence::Attach(TfrmDataClient& form, TDataClientConfig& config,
                                std::shared_ptr<platform::IMainThreadDispatcher> dispatcher) {
  boxes_ = std::make_shared<TQtMessageBoxService>(std::move(dispatcher));
  form.SetMessageBoxes(boxes_);
  window_ = std::make_unique<TDataClientWindow>(form, config);
  form.SetView(window_.get());
}

void TQtDesktopPresence::StartReach(QDBusConnection bus, std::function<void(const std::string&)> log) {
  // Does nothing before Attach.
  if (!window_ || !boxes_) return;
  reach_ = std::make_unique<TDesktopReach>(std::move(bus), *window_, *boxes_, std::move(log));
  reach_->Start();
}

bool TQtDesktopPresence::ShowWindow() {
  if (!window_) return false;
  window_->RzTrayIconRestoreApp();
  return true;
}

void TQtDesktopPresence::CloseBoxes() {
  if (boxes_) boxes_->CloseAll();
}

void TQtDesktopPresence::Detach(TfrmDataClient& form) {
  // The reach object goes first, since it refers to the window and the boxes. The form's view is
  // cleared before the window is freed, so the form never calls a freed view. The boxes stay,
  // shared with the form.
  reach_.reset();
  form.SetView(nullptr);
  window_.reset();
}

}  // namespace z5
