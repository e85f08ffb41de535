/*
 * Implements TSignalPipe. The constructor makes a non-blocking pipe, claims the one global write
 * end in g_writeFd, and installs OnSignal for each requested signal while saving the previous
 * action. OnSignal writes the signal's number as one byte, and TakePending drains the read end
 * until read fails. The destructor restores the saved actions before releasing g_writeFd and
 * closing both ends.
 */
#include "platform/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace z5::platform {
namespace {

// -1 means no pipe is installed; the compare-exchange in the constructor lets only one object
// claim it.
std::atomic<int> g_writeFd{-1};
// A signal's number must fit the byte the handler writes.
static_assert(NSIG <= 256);

void OnSignal(int signal) {
  // errno is restored because write may change it under the code the signal interrupted.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(g_writeFd.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

}  // namespace

struct TSignalPipe::Previous {
  int signal;
  struct sigaction action;
};

TSignalPipe::TSignalPipe(std::initializer_list<int> numbers) {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "no pipe for signals");
  }
  int expected = -1;
  if (!g_writeFd.compare_exchange_strong(expected, fds_[1])) {
    ::close(fds_[0]);
    ::close(fds_[1]);
    throw std::system_error(EBUSY, std::generic_category(), "signals are already taken by another pipe");
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : numbers) {
    Previous previous{signal, {}};
    // A signal that sigaction rejects is skipped, and only installed signals are restored later.
    if (::sigaction(signal, &action, &previous.action) == 0) previous_.push_back(previous);
  }
}

TSignalPipe::~TSignalPipe() {
  for (const auto& previous : previous_) ::sigaction(previous.signal, &previous.action, nullptr);
  g_writeFd.store(-1);
  ::close(fds_[0]);
  ::close(fds_[1]);
}

std::vector<int> TSignalPipe::TakePending() {
  std::vector<int> arrived;
  unsigned char buffer[64];
  ssize_t n;
  while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) arrived.insert(arrived.end(), buffer, buffer + n);
  return arrived;
}

}  // namespace z5::platform
