// The reference data service with many practices at once: no failed call, and every block, event
// and answer where it belongs afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/dataservice_process.h"
#include "tests/tools/dataservice/practice_load.h"

namespace z5 {
namespace {

using ::testing::IsEmpty;
using testing::DataServiceProcess;

TEST(DataServiceLoad, PracticesAtOnceLoseNothing) {
  const struct {
    const char* what;
    std::vector<std::string> serverArgs;
    int practices;
  } cases[] = {
      {"a worker for every practice", {}, 40},
      // Connections beyond the bound wait for a worker and are then served in full.
      {"fewer workers than practices", {"--workers", "3"}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataServiceProcess server(c.serverArgs);
    const std::vector<int> ids = testing::PreparePractices(server.Store(), c.practices);
    const testing::TPracticeLoad load = testing::RunPractices(server.Url(), c.practices, 3);
    EXPECT_THAT(load.failures, IsEmpty());
    // Login, GetEvents, four blocks, PutEvents, Logout.
    EXPECT_EQ(load.calls, c.practices * 8L);
    EXPECT_THAT(testing::VerifyPractices(server.Store(), ids, load), IsEmpty());
  }
}

}  // namespace
}  // namespace z5
