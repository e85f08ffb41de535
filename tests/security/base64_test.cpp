/*
 * Checks the Base64 helpers: the encoder and both decoders against the standard vectors, the
 * strict decoder's refusal of any character outside the alphabet, the lenient decoder's skipping
 * of such characters, and the line encoder's CR LF breaks after 76 characters. The line encoder
 * must give the same text whether its input comes in one piece or in five-byte pieces.
 */
#include "security/base64.h"

#include <gtest/gtest.h>

#include "security/security_errors.h"

namespace w6 {
namespace {

// Both helpers copy byte by byte, so the non-ASCII bytes of the last vector keep their values.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+"},
  };
  // Each pair runs both ways and through both decoders, so the two decoders must agree on
  // well-formed input.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(Bytes(plain)), encoded);
    EXPECT_EQ(Text(Base64DecodeStrict(encoded)), plain);
    EXPECT_EQ(Text(Base64DecodeLenient(encoded)), plain);
  }
}

TEST(Base64, StrictReadingRefusesBlanksAndLineBreaks) {
  for (const char* text : {"Zm9v YmFy", "Zm9v\r\nYmFy", "Zm9v\nYmFy", "Zm9v*YmFy"}) {
    try {
      Base64DecodeStrict(text);
      ADD_FAILURE() << text;
    } catch (const EBase64Error& e) {
      EXPECT_STREQ(e.what(), "Invalid Base64 Character");
    }
  }
}

TEST(Base64, LenientReadingSkipsEverythingOutsideTheAlphabet) {
  EXPECT_EQ(Text(Base64DecodeLenient(" Zm9v\r\nYm\tFy \n")), "foobar");
  EXPECT_EQ(Text(Base64DecodeLenient("Zm8=Zm8=")), "fofo");
  EXPECT_EQ(Text(Base64DecodeLenient("Zm9vY")), "foo");  // a lone sextet holds no byte
}

TEST(Base64, LineEncoderBreaksAfterEvery76CharactersWhateverThePieces) {
  struct Case {
    size_t bytes;
    std::string shape;  // line lengths, "|" for CR LF
  };
  // 57 bytes make exactly 76 characters, so 56 and 57 bytes each give one full line ended by CR
  // LF. 58 bytes add four characters on a second line with no line end; 114 and 115 bytes repeat
  // this one line later.
  const Case cases[] = {{0, ""}, {56, "76|"}, {57, "76|"}, {58, "76|4"}, {114, "76|76|"}, {115, "76|76|4"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::string whole;
    TBase64LineEncoder one;
    one.Feed(data, whole);
    one.Finish(whole);
    std::string pieces;
    TBase64LineEncoder many;
    // Five-byte pieces do not line up with three-byte groups, so the encoder must carry leftover
    // bytes from one Feed call to the next.
    for (size_t i = 0; i < data.size(); i += 5) {
      many.Feed(std::span(data).subspan(i, std::min<size_t>(5, data.size() - i)), pieces);
    }
    many.Finish(pieces);
    EXPECT_EQ(whole, pieces);

    std::string shape;
    size_t run = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      if (whole.compare(i, 2, "\r\n") == 0) {
        shape += std::to_string(run) + "|";
        run = 0;
        ++i;
      } else {
        ++run;
      }
    }
    if (run > 0) shape += std::to_string(run);
    EXPECT_EQ(shape, c.shape) << c.bytes;
    EXPECT_EQ(Base64DecodeLenient(whole), data);
  }
}

}  // namespace
}  // namespace w6
