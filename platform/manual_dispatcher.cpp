#include "platform/manual_dispatcher.h"

#include <algorithm>

namespace z5::platform {

bool ManualDispatcher::PumpOne(std::chrono::milliseconds timeout) {
  return WaitForTask(timeout) && RunOne();
}

bool ManualDispatcher::PumpUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    // Short slices, so that a condition set by another thread without posting is noticed too.
    if (WaitForTask(std::min(left, std::chrono::milliseconds(10)))) RunOne();
  }
  return true;
}

}  // namespace z5::platform
