/*
 * Scans text as UTF-8, one character at a time. CharacterAt decodes the character at a position
 * and judges whether it is well-formed and allowed in XML 1.0. XMLAllowedText copies allowed
 * characters and puts one blank for each disallowed character or stray byte.
 */
#include "client/service/xml_text.h"

#include <cstdint>

namespace z5 {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct Character {
  std::size_t length;  // 1 for a byte that starts no well-formed character
  bool allowed;
};

// The character that starts at `at`.
Character CharacterAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  // Controls below 0x20 other than tab, line feed and carriage return are refused; 0x7F passes.
  if (lead < 0x80) return {1, lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r'};
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    // Continuation bytes, C0 and C1 (which could only give overlong forms) and F5 upward start no
    // character.
    return {1, false};
  }
  // A sequence cut off by the end of the text yields one blank per byte.
  if (text.size() - at < length) return {1, false};
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return {1, false};
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Leads from C2 upward already rule out overlong two-byte forms. E0 80 80 decodes to 0, below
  // 0x800, and is refused.
  const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
  if (!shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {1, false};
  return {length, code != 0xFFFE && code != 0xFFFF};
}

}  // namespace

std::string XMLAllowedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Character c = CharacterAt(text, at);
    if (c.allowed) {
      out.append(text.substr(at, c.length));
    } else {
      out += ' ';
    }
    at += c.length;
  }
  return out;
}

}  // namespace z5
