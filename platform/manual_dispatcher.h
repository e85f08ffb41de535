#pragma once

#include <chrono>
#include <functional>

#include "platform/main_thread_queue.h"

namespace z5::platform {

// The main thread of a test: nothing runs until the test pumps, so every hand-over from a worker
// can be stepped through and checked.
class ManualDispatcher : public MainThreadQueue {
 public:
  ManualDispatcher() = default;

  // Waits up to `timeout` for a task and runs it; answers whether one ran.
  bool PumpOne(std::chrono::milliseconds timeout);
  // Runs tasks as they come until `done` holds (checked before each wait) or the timeout passes;
  // answers whether `done` holds.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
};

}  // namespace z5::platform
