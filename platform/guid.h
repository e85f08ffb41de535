#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace z5::platform {

// A 128-bit globally unique identifier, laid out as Windows lays out GUID/CLSID/IID, written as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  // Reads the braced form (either case); nullopt when the text is anything else.
  static constexpr std::optional<TGUID> Parse(std::string_view text);
  // For identifiers fixed in the code: a malformed literal fails to compile when constant-evaluated.
  static constexpr TGUID FromLiteral(std::string_view text) {
    const auto guid = Parse(text);
    if (!guid) throw std::invalid_argument("malformed GUID literal");
    return *guid;
  }
  // A new random (version 4) identifier.
  static TGUID Create();

  std::string ToString() const;
  bool IsNull() const { return *this == TGUID{}; }

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;
  friend constexpr auto operator<=>(const TGUID&, const TGUID&) = default;
};

constexpr std::optional<TGUID> TGUID::Parse(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  bool ok = true;
  auto hex = [&](size_t pos, size_t digits) {
    uint64_t value = 0;
    for (size_t i = pos; i < pos + digits; ++i) {
      const char c = text[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) ok = false;
      value = value * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
    }
    return value;
  };
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(hex(1, 8));
  guid.D2 = static_cast<uint16_t>(hex(10, 4));
  guid.D3 = static_cast<uint16_t>(hex(15, 4));
  guid.D4[0] = static_cast<uint8_t>(hex(20, 2));
  guid.D4[1] = static_cast<uint8_t>(hex(22, 2));
  for (size_t i = 0; i < 6; ++i) guid.D4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
  if (!ok) return std::nullopt;
  return guid;
}

}  // namespace z5::platform
