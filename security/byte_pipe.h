#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace w6 {

// Raised inside a stage when the pipeline it belongs to was cancelled; never reaches a caller.
class EPipeCancelled : public std::runtime_error {
 public:
  EPipeCancelled() : std::runtime_error("cancelled") {}
};

// A bounded queue of byte chunks from one producer thread to one consumer thread, so that two
// stages of a stream run at once while at most `capacity` chunks lie between them.
//
// Life cycle: the producer pushes, then closes; the consumer pops until Pop answers false. Either
// side, or a third thread, may cancel at any time: every waiting or later Push and Pop then raises
// EPipeCancelled, which unwinds both stages. All methods are thread-safe.
class TBytePipe {
 public:
  explicit TBytePipe(size_t capacity = 4) : capacity_(capacity) {}
  TBytePipe(const TBytePipe&) = delete;
  TBytePipe& operator=(const TBytePipe&) = delete;

  // Blocks while the pipe is full. An empty chunk is not passed on.
  void Push(std::vector<uint8_t> chunk);
  // No more chunks will come.
  void Close();
  // Blocks while the pipe is empty and open; false once it is closed and drained.
  bool Pop(std::vector<uint8_t>& chunk);
  void Cancel();

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> chunks_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace w6
