#pragma once

#include <atomic>

#include "platform/unique_fd.h"

namespace z5::utility {

// A one-way stop request that a transfer can also wait on: a flag, and an event file descriptor
// that becomes readable when the flag is raised, so that a transfer blocked in poll() wakes at once.
// Raise is safe from any thread; the signal stays raised.
class TCancelSignal {
 public:
  TCancelSignal();  // throws std::system_error when no event descriptor can be had

  void Raise();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // Readable once raised.
  int Fd() const { return event_.get(); }

 private:
  std::atomic<bool> raised_{false};
  platform::UniqueFd event_;
};

}  // namespace z5::utility
