#include "client/workers/version_is_older.h"

#include <gtest/gtest.h>

#include <string>

#include "client/service/xml_errors.h"

namespace z5 {
namespace {

TEST(VersionIsOlder, ComparesFourNumericPartsInOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  const Case cases[] = {
      {"5.2.0.118", "5.2.1.3", true},
      {"5.2.1.3", "5.2.0.118", false},
      {"5.2.0.118", "5.2.0.118", false},  // equal is not older
      {"1.0.0.9", "1.0.0.10", true},      // numbers, not texts
      {"2.0.0.0", "10.0.0.0", true},
      {"010.0.0.0", "9.0.0.0", false},  // leading zeros read as the number
      // Not four parts: never older.
      {"5.2.0", "5.2.0.1", false},
      {"5.2.0.1", "5.2.0", false},
      {"5.2.0.1.7", "5.2.0.2", false},
      {"", "1.0.0.0", false},
      {"1.0.0.0.", "1.0.0.1", true},  // a trailing dot adds no part
      {"1..0.0", "1..0.1", true},     // an empty part counts, and is skipped
      {".1.0.0", ".1.0.1", true},
      // Positions that are not numbers on either side are skipped.
      {"5.x.0.1", "5.y.0.2", true},
      {"5.9.0.1", "5.beta.0.2", true},
      {"5.2.0.1", "5.2.0.x", false},
      // Text up to the first "-" is not looked at when deciding whether a part is a number.
      {"1.0.0.-3", "1.0.0.2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionIsOlder(c.a, c.b), c.older) << c.a << " < " << c.b;
  }
}

TEST(VersionIsOlder, APartThatLooksNumericButIsNoIntegerRaisesAConversionError) {
  const char* cases[][2] = {
      {"1.0.0.1-5", "1.0.0.2"}, {"1.0.0.2", "1.0.0.a-3"}, {"1.0.0.99999999999", "1.0.0.1"},  // beyond a 32-bit integer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " < " + c[1]);
    EXPECT_THROW(VersionIsOlder(c[0], c[1]), EConvertError);
  }
  try {
    VersionIsOlder("1-5.0.0.0", "2.0.0.0");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1-5' is not a valid integer value");
  }
}

}  // namespace
}  // namespace z5
