// A short soak of the data client program: a couple of hundred polls with work both ways leave its
// threads, descriptors, memory and files about where they were. The long run is bench/client/soak.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "tests/support/data_client_soak.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

TEST(DataClientSoak, TwoHundredPollsLeaveTheClientAsItWas) {
  TempFolder temp;
  DataClientSoak soak(temp.path(), 10, 50);
  std::optional<SoakSample> settled;  // after the first fifty polls, once every cache is warm
  const SoakSample last = soak.Run(200, 50, [&](const SoakSample& s) {
    PrintSoakSample(stdout, s);
    if (!settled && s.polls >= 50) settled = s;
  });
  ASSERT_TRUE(soak.Alive());
  ASSERT_TRUE(settled.has_value());
  EXPECT_GE(last.polls, 200);
  EXPECT_GE(last.answers, 3 * last.batches);
  EXPECT_GE(last.batches, 20);
  EXPECT_LE(last.threads, settled->threads + 1);
  EXPECT_LE(last.fds, settled->fds + 2);
#if !defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer freed memory waits in its quarantine, so resident memory grows by design.
  EXPECT_LE(last.rssKb, settled->rssKb * 3 / 2);
#endif
  // The log rotates at 256 KiB: it and its backup stay within twice that and a line.
  EXPECT_LE(last.logBytes, 2u * 257 * 1024);
  EXPECT_LE(last.clientFileBytes, settled->clientFileBytes + 4096);
}

}  // namespace
}  // namespace z5::testing
