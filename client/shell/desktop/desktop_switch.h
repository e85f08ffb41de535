#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

#include "client/shell/desktop/display_probe.h"

namespace z5 {

class TfrmDataClient;

// The headless data client's move onto a desktop that has appeared. Asked to move, it stops the
// timer so that no new work starts, waits for the poll or job in flight to end (it is never cut
// off) and for a queue that the disk refused to be saved, and then ends the event loop through
// `quit`; the program's way out saves the queue and runs the program again on the display (see
// desktop_hand_over.h). A stop of the program while it waits wins: the program then simply ends.
//
// Refused in run-next mode and once the guardian has stopped the client (Stopping, Terminated).
// Main thread only.
//
//   TDesktopSwitch desktopSwitch(form, [] { QCoreApplication::quit(); });
//   desktopSwitch.Request(display);            // from the desktop watch
//   app.exec();  ... if (desktopSwitch.Target()) hand over
class TDesktopSwitch : public QObject {
 public:
  TDesktopSwitch(TfrmDataClient& form, std::function<void()> quit, QObject* parent = nullptr);

  // Answers whether the move is under way.
  bool Request(const TDisplayEnvironment& display);
  // The display to move to, once the event loop has ended for it; empty otherwise.
  const std::optional<TDisplayEnvironment>& Target() const { return target_; }

 private:
  bool Allowed() const;
  void CheckIdle();

  TfrmDataClient& form_;
  std::function<void()> quit_;
  QTimer idle_;
  std::optional<TDisplayEnvironment> wanted_;
  std::optional<TDisplayEnvironment> target_;
  bool waitingForSave_ = false;
};

}  // namespace z5
