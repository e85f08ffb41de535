#pragma once

#include <initializer_list>
#include <vector>

namespace z5::platform {

// Turns asynchronous signals into bytes on a pipe, so that a program's event loop handles them as
// ordinary input: the handler only writes the signal's number into the pipe (async-signal-safe),
// and the owner watches ReadFd() and calls TakePending() when it is readable. Every signal that
// arrives is counted once; a burst beyond the pipe's capacity (several kilobytes) is dropped.
//
// Life cycle: the handlers are installed by the constructor and the previous ones put back by the
// destructor. One object per process at a time; the main thread owns it. Child processes inherit
// neither the handlers' pipe (close-on-exec) nor a blocked signal mask.
//
//   TSignalPipe pipe({SIGTERM, SIGUSR1});
//   QSocketNotifier notifier(pipe.ReadFd(), QSocketNotifier::Read);
//   for (int signal : pipe.TakePending()) Handle(signal);
class TSignalPipe {
 public:
  // Throws std::system_error when the pipe cannot be made or another TSignalPipe is alive.
  explicit TSignalPipe(std::initializer_list<int> numbers);
  ~TSignalPipe();
  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;

  int ReadFd() const { return fds_[0]; }
  // The signals that arrived since the last call, in order of arrival; never blocks.
  std::vector<int> TakePending();

 private:
  struct Previous;
  int fds_[2] = {-1, -1};
  std::vector<Previous> previous_;
};

}  // namespace z5::platform
