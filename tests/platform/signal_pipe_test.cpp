#include "platform/signal_pipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <system_error>

namespace z5::platform {
namespace {

bool Readable(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  return ::poll(&wanted, 1, 0) == 1;
}

TEST(SignalPipeTest, SignalsArriveAsBytesInOrderAndTheOldHandlersComeBack) {
  struct sigaction before {};
  ::sigaction(SIGUSR1, nullptr, &before);
  {
    TSignalPipe pipe({SIGUSR1, SIGUSR2});
    EXPECT_FALSE(Readable(pipe.ReadFd()));
    EXPECT_TRUE(pipe.TakePending().empty());

    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    ::raise(SIGUSR1);
    EXPECT_TRUE(Readable(pipe.ReadFd()));
    EXPECT_EQ(pipe.TakePending(), (std::vector<int>{SIGUSR2, SIGUSR1, SIGUSR1}));
    EXPECT_FALSE(Readable(pipe.ReadFd()));

    // One process, one pipe: a second would steal the first one's signals.
    EXPECT_THROW(TSignalPipe({SIGTERM}), std::system_error);
  }
  struct sigaction after {};
  ::sigaction(SIGUSR1, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  // Once the first has gone, another may take over.
  TSignalPipe again({SIGUSR1});
  ::raise(SIGUSR1);
  EXPECT_EQ(again.TakePending(), std::vector<int>{SIGUSR1});
}

}  // namespace
}  // namespace z5::platform
