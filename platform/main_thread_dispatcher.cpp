#include "platform/main_thread_dispatcher.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace z5::platform {
namespace {

// What a waiting thread learns about its task. The task's wrapper holds a Completion and signals it
// when it is destroyed, so a task that is dropped instead of run still releases its waiter.
struct SyncState {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
  std::exception_ptr error;
};

class Completion {
 public:
  explicit Completion(std::shared_ptr<SyncState> state) : state_(std::move(state)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    {
      std::lock_guard lock(state_->mutex);
      state_->finished = true;
    }
    state_->done.notify_all();
  }

 private:
  std::shared_ptr<SyncState> state_;
};

}  // namespace

bool IMainThreadDispatcher::Synchronize(Task task) {
  if (IsMainThread()) {
    if (IsShutDown()) return false;
    task();
    return true;
  }

  auto state = std::make_shared<SyncState>();
  auto completion = std::make_shared<Completion>(state);
  Post([state, completion = std::move(completion), task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      state->error = std::current_exception();
    }
    state->ran = true;
    completion.reset();
  });

  std::unique_lock lock(state->mutex);
  state->done.wait(lock, [&] { return state->finished; });
  if (state->error) std::rethrow_exception(state->error);
  return state->ran;
}

}  // namespace z5::platform
