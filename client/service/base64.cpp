#include "client/service/base64.h"

#include <array>
#include <cstdint>

namespace z5 {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* dest = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, dest += 4) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    dest[0] = kAlphabet[n >> 18 & 63];
    dest[1] = kAlphabet[n >> 12 & 63];
    dest[2] = kAlphabet[n >> 6 & 63];
    dest[3] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (rest == 2) n |= std::uint32_t{in[i + 1]} << 8;
    dest[0] = kAlphabet[n >> 18 & 63];
    dest[1] = kAlphabet[n >> 12 & 63];
    dest[2] = rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    dest[3] = '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Four characters at a time straight from the text; whitespace is skipped one character at a
  // time, which costs nothing when there is none (the wire form has none).
  std::string out(text.size() / 4 * 3, '\0');
  char* dest = out.data();
  char quantum[4];
  int filled = 0;
  bool ended = false;  // a quantum with padding was read: only whitespace may follow
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (filled == 0 && end - p >= 4) {
      const int a = kDecode[static_cast<unsigned char>(p[0])];
      const int b = kDecode[static_cast<unsigned char>(p[1])];
      const int c = kDecode[static_cast<unsigned char>(p[2])];
      const int d = kDecode[static_cast<unsigned char>(p[3])];
      if ((a | b | c | d) >= 0) {
        if (ended) return std::nullopt;
        const std::uint32_t n = static_cast<std::uint32_t>(a) << 18 |
                                static_cast<std::uint32_t>(b) << 12 |
                                static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        dest[0] = static_cast<char>(n >> 16);
        dest[1] = static_cast<char>(n >> 8);
        dest[2] = static_cast<char>(n);
        dest += 3;
        p += 4;
        continue;
      }
    }
    const char ch = *p++;
    if (IsSpace(ch)) continue;
    if (ended) return std::nullopt;
    quantum[filled++] = ch;
    if (filled < 4) continue;
    filled = 0;
    // A quantum that needed the slow path: padding (only "xx==" or "xxx=") or a bad character.
    int padding = 0;
    std::uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      if (quantum[j] == '=') {
        if (j < 2) return std::nullopt;
        ++padding;
        n <<= 6;
        continue;
      }
      const int v = kDecode[static_cast<unsigned char>(quantum[j])];
      if (v < 0 || padding > 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    *dest++ = static_cast<char>(n >> 16);
    if (padding < 2) *dest++ = static_cast<char>(n >> 8);
    if (padding < 1) *dest++ = static_cast<char>(n);
    ended = padding > 0;
  }
  if (filled != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(dest - out.data()));
  return out;
}

}  // namespace z5
