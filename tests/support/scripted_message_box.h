#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/workers/message_box_service.h"

namespace z5::testing {

// A message-box service that a test scripts: each box is recorded and closed with the next choice
// of the script (None once the script has run out). Held, a box stays open, blocking its worker,
// until the test releases it; with a failure set, showing a box throws that message.
class ScriptedMessageBoxService : public IMessageBoxService {
 public:
  explicit ScriptedMessageBoxService(std::deque<TMessageBoxChoice> script = {}) : script_(std::move(script)) {}

  TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest& request) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (!failure_.empty()) throw std::runtime_error(failure_);
    if (script_.empty()) return TMessageBoxChoice::None;
    const TMessageBoxChoice choice = script_.front();
    script_.pop_front();
    return choice;
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void FailWith(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

  // Waits until `count` boxes have been shown.
  bool WaitShown(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }
  std::vector<TMessageBoxRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TMessageBoxChoice> script_;
  std::vector<TMessageBoxRequest> requests_;
  bool held_ = false;
  std::string failure_;
};

}  // namespace z5::testing
