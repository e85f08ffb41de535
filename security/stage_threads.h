#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "security/byte_pipe.h"

namespace w6 {

// The threads of one streaming job, each running one stage between TBytePipes.
//
// Life cycle: Start each stage, then Join once. The first stage that fails cancels every pipe
// given to the constructor, so the others unwind at their next Push or Pop; Join waits for all
// and rethrows that first failure. Cancel stops a job whose result is no longer wanted. The
// destructor cancels and joins whatever still runs, so no thread outlives the object. The pipes
// are the caller's and must outlive this object.
class TStageThreads {
 public:
  explicit TStageThreads(std::vector<TBytePipe*> pipes) : pipes_(std::move(pipes)) {}
  ~TStageThreads();
  TStageThreads(const TStageThreads&) = delete;
  TStageThreads& operator=(const TStageThreads&) = delete;

  void Start(std::function<void()> stage);
  // True once a stage has failed (the job can no longer succeed).
  bool Failed();
  void Join();
  void Cancel();

 private:
  void CancelPipes();
  void JoinAll();

  std::vector<TBytePipe*> pipes_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace w6
