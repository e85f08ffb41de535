#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>

namespace z5::platform {
namespace {

TEST(TGUID, ParsesAndWritesTheBracedForm) {
  // Built at compile time from the braced lower-case form; the static_assert checks the fields
  // without running anything.
  constexpr TGUID iid = TGUID::FromLiteral("{cf28e871-b709-4b64-8f27-407c7b0fbd64}");
  static_assert(iid.D1 == 0xCF28E871 && iid.D2 == 0xB709 && iid.D3 == 0x4B64 && iid.D4[0] == 0x8F && iid.D4[7] == 0x64);
  // ToString writes upper-case hex in braces, and Parse of that text gives back an equal value.
  EXPECT_EQ(iid.ToString(), "{CF28E871-B709-4B64-8F27-407C7B0FBD64}");
  EXPECT_EQ(TGUID::Parse(iid.ToString()), iid);

  // Refused: empty text, no braces, a digit short, a non-hex digit, a wrong separator and trailing
  // text.
  for (const char* bad : {"", "CF28E871-B709-4B64-8F27-407C7B0FBD64", "{CF28E871-B709-4B64-8F27-407C7B0FBD6}",
                          "{CF28E871-B709-4B64-8F27-407C7B0FBD6G}", "{CF28E871+B709-4B64-8F27-407C7B0FBD64}",
                          "{CF28E871-B709-4B64-8F27-407C7B0FBD64}x"}) {
    EXPECT_FALSE(TGUID::Parse(bad)) << bad;
  }
}

TEST(TGUID, CreatesDistinctVersionFourIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const TGUID guid = TGUID::Create();
    // The top four bits of D3 hold the version (4) and the top two bits of D4[0] hold the variant
    // (binary 10); 100 calls must also give 100 distinct strings.
    EXPECT_EQ(guid.D3 >> 12, 4);
    EXPECT_EQ(guid.D4[0] >> 6, 2);
    seen.insert(guid.ToString());
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(TGUID{}.IsNull());
}

}  // namespace
}  // namespace z5::platform
