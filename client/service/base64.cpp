#include "client/service/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// Every block of a transfer goes through these, so whole groups take one lookup per 12 bits when
// encoding and one per character, already in place, when decoding.
constexpr std::array<char, 2 * 4096> MakePairTable() {
  std::array<char, 2 * 4096> table{};
  for (int i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}
constexpr auto kPairs = MakePairTable();

// A character outside the alphabet sets this bit, which no group of four valid ones reaches.
constexpr std::uint32_t kInvalid = 1u << 31;

constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = kDecode[c] < 0 ? kInvalid : static_cast<std::uint32_t>(kDecode[c]) << shift;
  }
  return table;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kShifted = {
    MakeShiftedTable(18), MakeShiftedTable(12), MakeShiftedTable(6), MakeShiftedTable(0)};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* dest = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, dest += 4) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(dest, &kPairs[2 * (n >> 12)], 2);
    std::memcpy(dest + 2, &kPairs[2 * (n & 0xFFF)], 2);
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
    while (!ended && filled == 0 && end - p >= 4) {
      const auto* q = reinterpret_cast<const unsigned char*>(p);
      const std::uint32_t n =
          kShifted[0][q[0]] | kShifted[1][q[1]] | kShifted[2][q[2]] | kShifted[3][q[3]];
      if ((n & kInvalid) != 0) break;
      dest[0] = static_cast<char>(n >> 16);
      dest[1] = static_cast<char>(n >> 8);
      dest[2] = static_cast<char>(n);
      dest += 3;
      p += 4;
    }
    if (p == end) break;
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
