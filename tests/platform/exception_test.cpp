/*
 * Checks that DescribeException puts the exception's class name before its message, and names a
 * standard exception from outside this hierarchy simply Exception.
 */
#include "platform/exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace z5::platform {
namespace {

Z5_DECLARE_EXCEPTION(ETestError, Exception);

TEST(Exception, DescribesOwnAndForeignExceptions) {
  EXPECT_EQ(DescribeException(ETestError("went wrong")), "ETestError: went wrong");
  EXPECT_EQ(DescribeException(Exception("plain")), "Exception: plain");
  EXPECT_EQ(DescribeException(std::runtime_error("foreign")), "Exception: foreign");
}

}  // namespace
}  // namespace z5::platform
