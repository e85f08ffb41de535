// The RSA key-file layout. Whatever the bytes, a key that reads writes out a file that reads back to
// the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "security/rsa_key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  w6::TRSAKeyNumbers numbers;
  try {
    numbers = w6::ParseKeyFileData(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const w6::TRSAKeyNumbers again = w6::ParseKeyFileData(w6::FormatKeyFileData(numbers));
  if (again.modulus != numbers.modulus || again.exponent != numbers.exponent) std::abort();
  return 0;
}
