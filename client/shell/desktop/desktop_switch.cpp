#include "client/shell/desktop/desktop_switch.h"

#include "client/settings/data_client_log.h"
#include "client/shell/frm_data_client.h"

namespace z5 {
namespace {

void Info(const std::string& text) {
  if (auto* log = ClientLog()) log->Info(text);
}

}  // namespace

TDesktopSwitch::TDesktopSwitch(TfrmDataClient& form, std::function<void()> quit, QObject* parent)
    : QObject(parent), form_(form), quit_(std::move(quit)) {
  idle_.setInterval(200);
  connect(&idle_, &QTimer::timeout, this, [this] { CheckIdle(); });
}

bool TDesktopSwitch::Allowed() const {
  const TServiceStatus status = form_.ServiceStatus();
  return form_.Manager() != nullptr && !form_.Manager()->RunNextMode && status != TServiceStatus::Stopping &&
         status != TServiceStatus::Stopped && status != TServiceStatus::Terminated;
}

bool TDesktopSwitch::Request(const TDisplayEnvironment& display) {
  if (wanted_ || target_ || !Allowed()) return false;
  wanted_ = display;
  Info("A desktop session has appeared (" + display.Describe() + "): the data client moves onto it");
  CheckIdle();
  if (!target_) idle_.start();
  return true;
}

void TDesktopSwitch::CheckIdle() {
  if (!Allowed()) {
    // Stopped meanwhile: that end wins.
    idle_.stop();
    wanted_.reset();
    return;
  }
  // Whatever the guardian or a tick started since: no new work until the move.
  form_.SuspendTimer();
  TDataClientManager& manager = *form_.Manager();
  if (manager.IsBusy()) return;
  // While the disk refuses the queue, memory holds its only whole copy, which the exec would drop:
  // the move waits until the queue is saved, trying again at each look.
  if (manager.HasUnsavedWork()) {
    try {
      manager.WriteEvents();
    } catch (const std::exception&) {
      // Still refused: noted by the manager.
    }
  }
  if (manager.HasUnsavedWork()) {
    if (!waitingForSave_) Info("The queue is not saved yet: the move onto the desktop waits until it is");
    waitingForSave_ = true;
    return;
  }
  idle_.stop();
  target_ = std::move(wanted_);
  wanted_.reset();
  quit_();
}

}  // namespace z5
