/*
 * Checks DelimitedText, which joins items with '|' and quotes an item holding a space, tab, quote
 * or bar, doubling inner quotes. ParseDelimitedText splits such text back, and the round-trip test
 * shows each listed list, one with a NUL byte among them, comes back unchanged.
 */
#include "client/service/delimited_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5 {
namespace {

using Items = std::vector<std::string>;

TEST(DelimitedText, Writing) {
  // A lone empty item is quoted, since empty text reads back as no items at all. With two or more
  // items, the bars alone carry the empty ones.
  const std::pair<Items, std::string> cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, "|"},
      {{"a"}, "a"},
      {{"a", "b"}, "a|b"},
      {{"a b"}, "\"a b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a|b", "c"}, "\"a|b\"|c"},
      {{"x", ""}, "x|"},
      {{"", "x"}, "|x"},
      {{"caf\xC3\xA9=1"}, "caf\xC3\xA9=1"},
  };
  for (const auto& [items, text] : cases) EXPECT_EQ(DelimitedText(items), text) << text;
}

TEST(DelimitedText, Reading) {
  // Outside quotes, spaces split items and are trimmed, so "a| " gives one item while "a|" gives a
  // trailing empty one. An unclosed quote takes the rest of the text, and text right after a
  // closing quote starts a new item.
  const std::pair<std::string, Items> cases[] = {
      {"", {}},
      {"   ", {}},
      {"\"\"", {""}},
      {"a b", {"a", "b"}},
      {"a|", {"a", ""}},
      {"a| ", {"a"}},
      {"a||b", {"a", "", "b"}},
      {"|x", {"", "x"}},
      {"  a |  b  ", {"a", "b"}},
      {"\"a b\"|c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"unterminated rest", {"unterminated rest"}},
      {"\"a\"b", {"a", "b"}},
      {"x=1|pwd=a~b", {"x=1", "pwd=a~b"}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(ParseDelimitedText(text), items) << text;
}

TEST(DelimitedText, RoundTrips) {
  const Items lists[] = {
      {}, {""}, {"", ""}, {"a", "", "b"}, {" lead", "trail ", "\"", "|", "||", "a\"b|c d"},
      {"x", ""}, {std::string("nul\0byte", 8)},
  };
  for (const Items& items : lists) EXPECT_EQ(ParseDelimitedText(DelimitedText(items)), items);
}

}  // namespace
}  // namespace z5
