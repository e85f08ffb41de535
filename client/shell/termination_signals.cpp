/*
 * Feeds SIGTERM and SIGINT through a pipe whose read end a socket notifier watches, so the
 * callback runs from the event loop.
 */
#include "client/shell/termination_signals.h"

#include <signal.h>

namespace z5 {

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)), pipe_({SIGTERM, SIGINT}), notifier_(pipe_.ReadFd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] {
    // The callback runs once per batch taken from the pipe, however many signals it holds; an
    // empty batch or a missing callback does nothing.
    if (!pipe_.TakePending().empty() && onSignal_) onSignal_();
  });
}

}  // namespace z5
