/*
 * Runs a worker object that owns itself on a detached thread, and lets callers watch it through
 * handles that share one State with it. Start moves the object into Run, which calls Execute and
 * keeps any escaped exception. Run then posts the end handler to the main thread and waits until
 * that task is destroyed, frees the object, and only then marks the State finished. Synchronize
 * and Queue send work through the dispatcher and drop it once the owner is gone.
 */
#include "platform/worker_thread.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/exception.h"

namespace z5::platform {

struct WorkerHandle::State {
  std::weak_ptr<IMainThreadDispatcher> dispatcher;
  std::atomic<bool> terminated{false};
  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool finished = false;

  void MarkFinished() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    finishedChanged.notify_all();
  }
};

void WorkerHandle::Terminate() const {
  if (state_) state_->terminated = true;
}

bool WorkerHandle::Terminated() const { return state_ && state_->terminated; }

bool WorkerHandle::Finished() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool WorkerHandle::WaitFor(std::chrono::milliseconds timeout) const {
  if (!state_) return false;
  // The weak pointer fails to lock only after every shared owner, this worker included, has
  // released the dispatcher, so no check is needed then.
  if (auto dispatcher = state_->dispatcher.lock()) {
    if (dispatcher->IsMainThread() && !dispatcher->IsShutDown()) {
      throw std::logic_error("waiting for a worker on the main thread of a live dispatcher");
    }
  }
  std::unique_lock lock(state_->mutex);
  return state_->finishedChanged.wait_for(lock, timeout, [&] { return state_->finished; });
}

TWorkerThread::TWorkerThread(std::shared_ptr<IMainThreadDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), state_(std::make_shared<WorkerHandle::State>()) {
  if (!dispatcher_) throw std::invalid_argument("TWorkerThread needs a main-thread dispatcher");
  state_->dispatcher = dispatcher_;
}

TWorkerThread::~TWorkerThread() = default;

WorkerHandle TWorkerThread::Start(std::unique_ptr<TWorkerThread> thread) {
  WorkerHandle handle = thread->Handle();
  std::thread(&TWorkerThread::Run, std::move(thread)).detach();
  return handle;
}

void TWorkerThread::Terminate() { state_->terminated = true; }

bool TWorkerThread::Terminated() const { return state_->terminated; }

bool TWorkerThread::Synchronize(std::function<void()> task) {
  bool ran = false;
  // `ran` is captured by reference, which holds only because the dispatcher's Synchronize returns
  // after the task is done. It stays false when the owner died before the task came up.
  const bool delivered = dispatcher_->Synchronize([&] {
    if (!owner_.Alive()) return;
    task();
    ran = true;
  });
  return delivered && ran;
}

bool TWorkerThread::Queue(std::function<void()> task) {
  // The owner watch is copied into the task because this object may be freed before the task runs.
  return dispatcher_->Post([owner = owner_, task = std::move(task)] {
    if (owner.Alive()) task();
  });
}

void TWorkerThread::Run(std::unique_ptr<TWorkerThread> self) {
  try {
    self->Execute();
  } catch (const std::exception& e) {
    self->fatalError_ = DescribeException(e);
  } catch (...) {
    self->fatalError_ = "Exception: unknown exception";
  }
  self->DeliverEnd();
  // The State is kept apart so it outlives the object: Finished turns true only after the
  // destructor has run, so a waiter never sees a worker that is half freed.
  auto state = self->state_;
  self.reset();
  state->MarkFinished();
}

namespace {

// Released when the task that holds it is destroyed: after it ran, or when it was dropped unrun.
class EndLatch {
 public:
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

struct ReleaseOnDestroy {
  std::shared_ptr<EndLatch> latch;
  ~ReleaseOnDestroy() { latch->Release(); }
};

}  // namespace

void TWorkerThread::DeliverEnd() {
  if (!onTerminate_) return;
  // Posted rather than synchronized: an exception from the handler belongs to the main loop, like
  // any other handler's, and the worker only needs to know that the handler is over.
  auto latch = std::make_shared<EndLatch>();
  std::shared_ptr<ReleaseOnDestroy> release(new ReleaseOnDestroy{latch});
  dispatcher_->Post([this, release = std::move(release)] {
    if (owner_.Alive()) onTerminate_(*this);
  });
  // Blocks until the handler task is gone, so onTerminate_ can still read this object's results
  // before Run frees it.
  latch->Wait();
}

}  // namespace z5::platform
