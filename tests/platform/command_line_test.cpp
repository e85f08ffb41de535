/*
 * Checks that SplitCommandLine follows Windows quoting: blanks outside quotes split arguments,
 * quotes can open and close mid-argument, and backslashes count only before a quote.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5::platform {
namespace {

TEST(SplitCommandLine, WindowsQuotingRules) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  // 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give n
  // and a literal quote; "" inside quotes is a literal quote; an unclosed quote runs to the end.
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead   trail  ", {"lead", "trail"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(pre"quoted part"post x)", {"prequoted partpost", "x"}},
      {R"("" x)", {"", "x"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(a\b c:\dir\ d)", {R"(a\b)", R"(c:\dir\)", "d"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("c:\dir\\" next)", {R"(c:\dir\)", "next"}},
      {R"("unterminated and spaces)", {"unterminated and spaces"}},
      {"/S /D=\"C:\\Program Files\\App\"", {"/S", "/D=C:\\Program Files\\App"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

}  // namespace
}  // namespace z5::platform
