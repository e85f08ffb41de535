#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace w6 {

// Base64 with the standard alphabet and "=" padding.

// One text, no line breaks.
std::string Base64Encode(std::span<const uint8_t> data);

// Reads a text that holds nothing but Base64: any other character (a blank, CR or LF included)
// raises EBase64Error "Invalid Base64 Character". The first "=" ends the data.
std::vector<uint8_t> Base64DecodeStrict(std::string_view text);

// Reads a text that may carry anything between the Base64 characters: every character outside the
// alphabet and "=" is skipped; "=" closes the current group.
std::vector<uint8_t> Base64DecodeLenient(std::string_view text);

// Encodes a stream piece by piece into lines of 76 characters, each followed by CR LF (the last
// line too when it is full). Output is appended to the caller's buffer.
class TBase64LineEncoder {
 public:
  static constexpr size_t kLineLength = 76;

  void Feed(std::span<const uint8_t> data, std::string& out);
  void Finish(std::string& out);

 private:
  void Put(char c, std::string& out);

  uint8_t pending_[3] = {};
  size_t pendingCount_ = 0;
  size_t column_ = 0;
};

// Decodes a stream piece by piece with the lenient rules above.
class TBase64StreamDecoder {
 public:
  void Feed(std::string_view text, std::vector<uint8_t>& out);
  void Finish(std::vector<uint8_t>& out);

 private:
  void Flush(std::vector<uint8_t>& out);

  uint32_t bits_ = 0;
  int sextets_ = 0;
};

}  // namespace w6
