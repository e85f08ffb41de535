/*
 * Checks XMLAllowedText, which keeps well-formed UTF-8 for characters XML allows and turns
 * everything else into blanks. A well-formed but disallowed character, such as an ASCII control or
 * U+FFFE, becomes one blank. Each byte of a malformed sequence becomes its own blank, so the
 * output keeps the input's length in those cases.
 */
#include "client/service/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace z5 {
namespace {

TEST(XMLAllowedText, KeepsWhatXMLAllowsAndBlanksTheRest) {
  struct Case {
    const char* name;
    std::string given;
    std::string written;
  };
  const Case cases[] = {
      {"plain, tab and line ends", "a b\tc\r\nd", "a b\tc\r\nd"},
      {"control characters", std::string("\x01x\x1f\x0b", 4), " x  "},
      {"NUL", std::string("a\0b", 3), "a b"},
      {"DEL and C1 controls are allowed", "\x7f\xc2\x85", "\x7f\xc2\x85"},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"last allowed characters", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"U+FFFE and U+FFFF", "\xef\xbf\xbe|\xef\xbf\xbf", " | "},
      {"a Latin-1 byte", "caf\xe9!", "caf !"},
      {"a surrogate", "\xed\xa0\x80", "   "},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "     "},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "    "},
      {"cut short at the end", "ab\xe2\x82", "ab  "},
      {"a lone continuation byte", "\x80x", " x"},
  };
  // Each case's name is printed on failure to identify it.
  for (const Case& c : cases) EXPECT_EQ(XMLAllowedText(c.given), c.written) << c.name;
}

}  // namespace
}  // namespace z5
