/*
 * Writes and reads the '|'-delimited item list. DelimitedText quotes only the items that need it
 * and doubles the quotes inside them. ParseDelimitedText undoes that: a quoted item runs to its
 * closing quote, and a bare item runs to a blank, a control character or a '|'.
 */
#include "client/service/delimited_text.h"

namespace z5 {
namespace {

constexpr char kDelimiter = '|';
constexpr char kQuote = '"';

// Characters 1..32; the text's end is not one of them.
bool IsBlank(unsigned char c) { return c >= 1 && c <= ' '; }

bool NeedsQuotes(const std::string& item) {
  for (unsigned char c : item) {
    if (c <= ' ' || c == kQuote || c == kDelimiter) return true;
  }
  return false;
}

}  // namespace

std::string DelimitedText(const std::vector<std::string>& items) {
  // Written bare, a lone empty item would be empty text, which reads back as no items; "" reads
  // back as one empty item.
  if (items.size() == 1 && items.front().empty()) return std::string(2, kQuote);
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += kDelimiter;
    const std::string& item = items[i];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += kQuote;
    for (char c : item) {
      // Each inner quote is doubled: a"b is written "a""b".
      if (c == kQuote) out += kQuote;
      out += c;
    }
    out += kQuote;
  }
  return out;
}

std::vector<std::string> ParseDelimitedText(const std::string& text) {
  std::vector<std::string> items;
  const size_t n = text.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
  size_t p = 0;
  while (p < n && IsBlank(at(p))) ++p;
  while (p < n) {
    std::string item;
    if (at(p) == kQuote) {
      ++p;
      while (p < n) {
        if (at(p) == kQuote) {
          // A doubled quote stands for one quote. at() answers 0 past the end, so a quote that is
          // the last character closes the item, and an item that is never closed runs to the end
          // of the text.
          if (at(p + 1) == kQuote) {
            item += kQuote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && at(p) > ' ' && at(p) != kDelimiter) ++p;
      item.assign(text, start, p - start);
    }
    items.push_back(std::move(item));
    while (p < n && IsBlank(at(p))) ++p;
    if (p < n && at(p) == kDelimiter) {
      // A '|' that is the last character adds the empty item after it: "a|" reads as {"a", ""}.
      if (p + 1 == n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlank(at(p)));
    } else if (p < n && at(p) == '\0') {
      ++p;  // an embedded NUL separates items like a blank instead of stalling the reader
    }
  }
  return items;
}

}  // namespace z5
