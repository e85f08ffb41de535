#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace z5::platform {
namespace {

TEST(SystemInfo, DescribesThisMachine) {
  const auto memory = GetMemoryStatus();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->TotalPhys, 16u << 20);
  EXPECT_LE(memory->AvailPhys, memory->TotalPhys);
  EXPECT_LE(memory->MemoryLoad, 100u);

  std::string kernelName = z5::testing::ReadWholeFile("/proc/sys/kernel/hostname");
  kernelName.erase(kernelName.find_last_not_of('\n') + 1);
  EXPECT_EQ(GetHostName(), kernelName);

  const auto user = GetLoggedOnUserName();
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->empty());
}

}  // namespace
}  // namespace z5::platform
