/*
 * Runs each stage on its own thread, records the first exception any stage throws, and cancels the
 * shared pipes so the remaining stages unwind.
 */
#include "security/stage_threads.h"

namespace w6 {

TStageThreads::~TStageThreads() { Cancel(); }

void TStageThreads::Start(std::function<void()> stage) {
  // The thread uses this object's mutex, failure and pipes, so it has to be joined before they are
  // destroyed.
  threads_.emplace_back([this, stage = std::move(stage)] {
    try {
      stage();
    } catch (const EPipeCancelled&) {
      // Another stage failed first, or the job was cancelled.
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        // Later failures are dropped; an EPipeCancelled caused by cancellation never reaches this
        // point.
        if (!failure_) failure_ = std::current_exception();
      }
      CancelPipes();
    }
  });
}

bool TStageThreads::Failed() {
  std::lock_guard lock(mutex_);
  return failure_ != nullptr;
}

void TStageThreads::Join() {
  JoinAll();
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

void TStageThreads::Cancel() {
  CancelPipes();
  JoinAll();
}

void TStageThreads::CancelPipes() {
  for (TBytePipe* pipe : pipes_) pipe->Cancel();
}

void TStageThreads::JoinAll() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace w6
