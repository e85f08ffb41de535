#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

#include "platform/signal_pipe.h"

namespace z5 {

// SIGTERM (a systemd stop, a logout) and SIGINT end the program the orderly way: the handler only
// writes a byte into a pipe, and `onSignal` runs later from the event loop of the thread that made
// this object. One per process; the previous handlers come back when it goes.
//
//   TTerminationSignals signals([&form] { form.Terminate(); });
class TTerminationSignals : public QObject {
 public:
  explicit TTerminationSignals(std::function<void()> onSignal);
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

 private:
  std::function<void()> onSignal_;
  platform::TSignalPipe pipe_;
  QSocketNotifier notifier_;
};

}  // namespace z5
