/*
 * Makes random version-4 identifiers and writes any identifier in its braced upper-case form.
 */
#include "platform/guid.h"

#include <cstdio>
#include <random>

namespace z5::platform {

TGUID TGUID::Create() {
  std::random_device random;
  TGUID guid;
  guid.D1 = random();
  guid.D2 = static_cast<uint16_t>(random());
  // The top four bits of D3 hold the version: 0x4000 marks version 4, and the low twelve bits stay
  // random.
  guid.D3 = static_cast<uint16_t>((random() & 0x0FFF) | 0x4000);
  const uint32_t a = random();
  const uint32_t b = random();
  for (int i = 0; i < 4; ++i) {
    guid.D4[i] = static_cast<uint8_t>(a >> (8 * i));
    guid.D4[4 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  // The top two bits of D4[0] are set to 10 to mark the standard variant; for example, 0xFF
  // becomes 0xBF.
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
  return guid;
}

std::string TGUID::ToString() const {
  // 38 characters of braced form plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return text;
}

}  // namespace z5::platform
