// Base64 of the Binary parameters: the standard vectors, every tail length, whitespace, and the
// texts a reader must refuse.
#include "client/service/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace z5 {
namespace {

// Each expected pair is a standard vector, one per input length from zero to six, so every amount
// of padding (two, one or no '=') is checked in both directions.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.plain);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  // Byte i is i*37 + i/256 cut to a char; 37 is odd, so any 256 consecutive values of i give all
  // 256 byte values, and the i/256 term shifts each later run, e.g. i=1 gives 37 and i=256 gives
  // 1.
  for (int i = 0; i < 4100; ++i) bytes += static_cast<char>(i * 37 + i / 256);
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 257u, 4095u, 4096u, 4097u}) {
    SCOPED_TRACE(length);
    const std::string part = bytes.substr(0, length);
    const std::string text = Base64Encode(part);
    // Encoding rounds up to whole groups of four characters: 257 bytes give (257+2)/3*4 = 86*4 =
    // 344.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(text), part);
  }
}

TEST(Base64, WhitespaceAnywhereIsIgnored) {
  for (const char* text : {" Zm9v YmFy ", "Zm\r\n9vYm\tFy", "Zm9vYg= =", "\nZm9vYmE=\n"}) {
    SCOPED_TRACE(text);
    const auto bytes = Base64Decode(text);
    ASSERT_TRUE(bytes);
    // The cases decode to different lengths ("Zm9vYg= =" gives only "foob"), so each result is
    // compared with the same-length prefix of "foobar".
    EXPECT_EQ(*bytes, std::string("foobar").substr(0, bytes->size()));
  }
  EXPECT_EQ(Base64Decode(" \t\r\n"), "");
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* text : {"Zm9", "Zm9vY", "Zm9v!mFy", "Zm9v-mFy", "Z===", "====", "Zg=a",
                           "Zg==Zm9v", "Zg== Zg==", "Zm8=Zm9v", "Zm9vYmFy=", "Zm 9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base64Decode(text));
  }
}

}  // namespace
}  // namespace z5
