#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_thread_dispatcher.h"
#include "platform/owner_token.h"

namespace z5::platform {

class TWorkerThread;

// A view of a started worker that stays valid after the worker has freed itself.
class WorkerHandle {
 public:
  WorkerHandle() = default;

  explicit operator bool() const { return state_ != nullptr; }

  void Terminate() const;
  bool Terminated() const;
  // The worker has run its end handler (or dropped it) and freed itself.
  bool Finished() const;
  // Waits until Finished; answers whether it is. Throws std::logic_error on the main thread of a
  // dispatcher that is not shut down: the worker may be waiting for that very thread (a Synchronize
  // or its end handler), so the main thread shuts the dispatcher down before it waits.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  friend class TWorkerThread;
  struct State;
  explicit WorkerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// A thread with one job. Life cycle: created suspended (constructed; its owner sets its inputs as
// copies, its owner token and its end handler) -> Start -> Execute on its own thread, which polls
// Terminated -> the end handler on the main thread, while the worker waits -> the object frees
// itself. Nothing reaches an owner that is gone: its end handler and synchronized calls are then
// dropped, and the worker still frees itself.
class TWorkerThread {
 public:
  using EndHandler = std::function<void(TWorkerThread& sender)>;

  explicit TWorkerThread(std::shared_ptr<IMainThreadDispatcher> dispatcher);
  virtual ~TWorkerThread();

  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Before Start: whose handlers this thread calls.
  void SetOwner(const OwnerToken& owner) { owner_ = owner.Watch(); }
  // Before Start: runs on the main thread once Execute has returned; may read the results.
  void SetOnTerminate(EndHandler handler) { onTerminate_ = std::move(handler); }

  // Starts the thread, which from then on owns itself. Throws std::system_error when no thread can
  // be created (the object is then freed).
  static WorkerHandle Start(std::unique_ptr<TWorkerThread> thread);

  // Any thread: asks the body to stop at its next check.
  void Terminate();
  bool Terminated() const;
  WorkerHandle Handle() const { return WorkerHandle(state_); }

  // Set when Execute let an exception escape: "<class name>: <message>".
  const std::string& FatalError() const { return fatalError_; }

 protected:
  // The body. Exceptions that escape are caught and kept in FatalError.
  virtual void Execute() = 0;

  // Runs `task` on the main thread while this thread waits. Answers false, without running it, when
  // the owner is gone or the dispatcher has shut down. An exception thrown by the task is rethrown
  // here.
  bool Synchronize(std::function<void()> task);
  // Queues `task` on the main thread without waiting (dropped when the owner is gone by then). The
  // task must not touch this object, which may have freed itself before it runs.
  bool Queue(std::function<void()> task);

 private:
  static void Run(std::unique_ptr<TWorkerThread> self);
  void DeliverEnd();

  std::shared_ptr<IMainThreadDispatcher> dispatcher_;
  std::shared_ptr<WorkerHandle::State> state_;
  OwnerWatch owner_;
  EndHandler onTerminate_;
  std::string fatalError_;
};

}  // namespace z5::platform
